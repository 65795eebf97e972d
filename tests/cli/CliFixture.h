#pragma once

// A small input folder and database that together meet every outcome of an identification
// run, shared by the library tests and the end-to-end tests of the executable.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/CliRun.h"
#include "support/TempDir.h"

namespace morvelin::test {

// CRC-32 texts of the contents below (zlib's crc32, the published algorithm; "123456789" is
// the check value 0xCBF43926 and "abc" 0x352441C2).
inline constexpr const char* kDatabase =
    "// a hand-made database\r\n"
    "03421780262;000000000009;\xCA\xED\xE8\xE3\xE8\\\xCA\xED\xF3\xF2\r\n"  // Книги\Кнут
    "00891568578;000000000003;X\r\n"
    "00891568578;000000000003;Y\r\n"
    "00891568578;000000000003;Z\r\n"
    "02744162713;000000000009;First\r\n"
    "02744162713;000000000009;Second\r\n"
    "00337408446;000000000010;\xC4\xF3\xE1\xEB\xE8\r\n"  // Дубли
    "02488187204;000000000007;..\\up\r\n"
    "00000000001;000000004096;Sys\r\n"
    "03890181337;000000000009;Gone\r\n";

// The sysfs file a link in the input points at: it reports 4096 bytes and gives fewer, so
// reading it for its CRC-32 is a read error. Empty when this machine has none.
inline std::string UnreadableTarget() {
  const char* path = "/sys/devices/system/cpu/online";
  return ::access(path, R_OK) == 0 ? path : "";
}

// The exit status of an identification of the fixture below that finishes: 3 (a file left
// out) where it holds the unreadable file, 0 where this machine has none.
inline int FixtureFinishedExit() { return UnreadableTarget().empty() ? 0 : 3; }

// in/: a.pdf (one name), b.txt (three names), dup.dat (one name), unknown.bin (no record),
// samesize.bin (a recorded length, no recorded CRC), escape.bin (a name leading out of the
// destination), unreadable (read error, when possible); in/sub/: dup.dat (same content as
// the top one: its target will exist), two.dat (two names); in/sub/deeper/vanished.bin
// (listed last; the tests delete it after the listing). Returns the database path.
inline std::string MakeIdentifyFixture(const std::string& root) {
  WriteFile(root + "/in/a.pdf", "123456789");
  WriteFile(root + "/in/b.txt", "abc");
  WriteFile(root + "/in/dup.dat", "duplicate!");
  WriteFile(root + "/in/unknown.bin", "nobody knows me");
  WriteFile(root + "/in/samesize.bin", "987654321");
  WriteFile(root + "/in/escape.bin", "escape!");
  if (const std::string target = UnreadableTarget(); !target.empty())
    std::filesystem::create_symlink(target, root + "/in/unreadable");
  WriteFile(root + "/in/sub/dup.dat", "duplicate!");
  WriteFile(root + "/in/sub/two.dat", "two names");
  WriteFile(root + "/in/sub/deeper/vanished.bin", "gone soon");
  return WriteFile(root + "/db.txt", kDatabase);
}

// Every entry below root: relative path -> content ("<dir>" for folders).
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  namespace fs = std::filesystem;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      out[rel] = "<link>";
    } else if (entry.is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = ReadFileBytes(entry.path().string());
    }
  }
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a run through RunCliHere left: its exit status and messages, every entry below the
// folder it worked in, and its report.
struct RunLeft {
  CliRun cli;
  std::map<std::string, std::string> tree;
  std::string report;
};

// Two runs of one command line that differ only in their jobs did the same: the same exit
// status, tree and report, the same messages in the same order, and the same counts in the
// closing line (whose time differs).
inline void ExpectSameRun(const RunLeft& one, const RunLeft& other) {
  EXPECT_EQ(one.cli.code, other.cli.code) << one.cli.err << "\n---\n" << other.cli.err;
  EXPECT_EQ(one.tree, other.tree);
  EXPECT_EQ(one.report, other.report);
  std::vector<std::string> err_one = Lines(one.cli.err), err_other = Lines(other.cli.err);
  ASSERT_FALSE(err_one.empty());
  ASSERT_FALSE(err_other.empty());
  const auto counts = [](const std::string& line) { return line.substr(0, line.rfind(" in ")); };
  EXPECT_EQ(counts(err_one.back()), counts(err_other.back()));
  err_one.pop_back();
  err_other.pop_back();
  EXPECT_EQ(err_one, err_other);
}

// The name the chooser offered as entry `number` (from 1) for the file at path, read from
// what it printed.
inline std::string OfferedName(const std::string& err, const std::string& path, int number) {
  const auto at = err.find("Several names for " + path + ":\n");
  if (at == std::string::npos) return "<not asked>";
  const std::string mark = "  " + std::to_string(number) + ") ";
  const auto entry = err.find(mark, at);
  if (entry == std::string::npos) return "<no entry>";
  const auto start = entry + mark.size();
  return err.substr(start, err.find('\n', start) - start);
}

}  // namespace morvelin::test
