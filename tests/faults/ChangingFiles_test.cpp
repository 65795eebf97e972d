// Files that another program cuts, removes, grows or replaces while their CRC-32 is being
// computed. The reading process is a child that is stopped (SIGSTOP) once it has read part
// of a large file on tmpfs, changed under, and let go on, so the change lands mid-read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/CRC32.h"
#include "faults/FaultKit.h"
#include "runs/Export.h"
#include "runs/IdentifyFiles.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using faults::DigestOf;
using test::TempDir;

constexpr std::size_t kFirstLength = std::size_t{64} << 20;
constexpr std::size_t kLastLength = std::size_t{1} << 30;
const std::string kTail(std::size_t{1} << 20, 'g');  // what a growing file gains

// Contents of each length tried, and their CRC-32, made once.
const std::string& ContentOf(std::size_t length) {
  static std::map<std::size_t, std::string> contents;
  auto it = contents.find(length);
  if (it == contents.end()) it = contents.emplace(length, faults::PatternBytes(length, 7)).first;
  return it->second;
}

void WriteWhole(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void Append(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A change another program makes to a file of the given length while it is being read.
struct Change {
  const char* name;
  std::function<void(const std::string& path, std::size_t length)> apply;
  bool read_error;  // the read falls short of the length taken at opening
  bool grows;       // the file keeps its bytes and gains kTail
  bool removed;     // the name is gone afterwards
};

const Change kChanges[] = {
    {"cut to half", [](const std::string& p, std::size_t n) { ::truncate(p.c_str(), n / 2); }, true,
     false, false},
    {"cut by its last byte",
     [](const std::string& p, std::size_t n) { ::truncate(p.c_str(), n - 1); }, true, false, false},
    {"emptied", [](const std::string& p, std::size_t) { ::truncate(p.c_str(), 0); }, true, false,
     false},
    // An open file keeps its content after its name is removed or given to another file.
    {"removed", [](const std::string& p, std::size_t) { ::unlink(p.c_str()); }, false, false, true},
    {"replaced under its name",
     [](const std::string& p, std::size_t) {
       const std::string other = p + ".new";
       WriteWhole(other, "a different, short file");
       ::rename(other.c_str(), p.c_str());
     },
     false, false, false},
    {"grown", [](const std::string& p, std::size_t) { Append(p, kTail); }, false, true, false},
};

// Runs body in a child that reads path of the given length, and applies change while the
// child stands stopped early in that read (one chunk to an eighth of the file read).
// nullopt when the read could not be caught there; the file is then as the child left it.
std::optional<faults::ChildOutcome> RunChangedMidRead(const std::string& path, std::size_t length,
                                                      const std::function<std::string()>& body,
                                                      const Change& change) {
  bool stopped = false;
  auto outcome = faults::RunInChild(body, false, [&](pid_t pid) {
    stopped = faults::StopEarlyInRead(pid, path, std::size_t{128} << 10, length / 8);
    if (stopped) {
      change.apply(path, length);
      ::kill(pid, SIGCONT);
    }
  });
  if (!stopped) return std::nullopt;
  return outcome;
}

// Tries lengths from 64 MiB up until the change lands mid-read. setup writes the fixture
// for a length; returns the length used, or 0 when every try missed.
std::size_t TryLengths(const std::function<void(std::size_t)>& setup, const std::string& path,
                       const std::function<std::string()>& body, const Change& change,
                       faults::ChildOutcome& outcome) {
  for (std::size_t length = kFirstLength; length <= kLastLength; length *= 4) {
    setup(length);
    if (auto got = RunChangedMidRead(path, length, body, change)) {
      outcome = *got;
      return length;
    }
  }
  return 0;
}

TEST(ChangingFiles, FileCrc32ReadsExactlyTheBytesThereWereWhenItOpenedOrReportsAReadError) {
  faults::Tally tally;
  TempDir shm("/dev/shm");
  const std::string path = shm / "big.bin";
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    faults::ChildOutcome outcome;
    const std::size_t length = TryLengths(
        [&](std::size_t n) {
          ::unlink(path.c_str());
          WriteWhole(path, ContentOf(n));
        },
        path,
        [&] {
          const FileCrc crc = FileCrc32(path);
          return std::to_string(crc.crc) + " " + std::to_string(crc.error);
        },
        change, outcome);
    if (length == 0) GTEST_SKIP() << "every read ended before it could be stopped";
    ++tally.faults;
    ASSERT_EQ(outcome.exit_code, 0) << outcome.text;
    if (change.read_error) {
      EXPECT_EQ(outcome.text, "0 1");
    } else {
      EXPECT_EQ(outcome.text, std::to_string(faults::ReferenceCrc32(ContentOf(length))) + " 0");
    }
  }
}

// The identification run: a cut file is reported and left; a removed one was identified
// from what it held, and its move is reported as failed; a grown one is placed whole.
// Either way the run goes on to the next file.
TEST(ChangingFiles, TheIdentificationRunReportsOrPlacesAFileChangedWhileRead) {
  faults::Tally tally;
  const std::string small = "a small known file, placed after the big one";
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    TempDir shm("/dev/shm");
    const std::string big = shm / "in/big.bin";
    IdentifySettings settings;
    settings.input_folder = shm / "in";
    settings.include_subfolders = true;  // in/sub comes after every file of in/ itself
    settings.destination_root = shm / "lib";
    settings.database_files = {shm / "db.txt"};
    faults::ChildOutcome outcome;
    const std::size_t length = TryLengths(
        [&](std::size_t n) {
          faults::EmptyFolder(shm.Path());
          shm.Write("in/sub/small.pdf", small);
          WriteWhole(big, ContentOf(n));
          shm.Write("db.txt", faults::DbLine(ContentOf(n), "Big") + faults::DbLine(small, "Small"));
        },
        big,
        [&] {
          return faults::Encode(
              faults::Capture([&](test::RecordingHost& host) { IdentifyFiles(settings, host); }));
        },
        change, outcome);
    if (length == 0) GTEST_SKIP() << "every read ended before it could be stopped";
    ++tally.faults;
    ASSERT_EQ(outcome.exit_code, 0);
    const faults::RunReport report = faults::Decode(outcome.text);
    EXPECT_EQ(report.error, "");
    EXPECT_EQ(report.last_status, "Операция завершена... ");

    const std::string target = shm / "lib/Big/big.bin";
    if (change.read_error) {
      EXPECT_EQ(report.messages,
                std::vector<std::string>{"ошибка при вычислении CRC32, файл " + big});
      EXPECT_FALSE(test::PathExists(target));
      EXPECT_TRUE(test::PathExists(big));
    } else if (change.removed) {
      EXPECT_EQ(report.messages, std::vector<std::string>{"Ошибка переноса файла!(Error) " + big});
      EXPECT_FALSE(test::PathExists(target));
    } else if (change.grows) {
      EXPECT_TRUE(report.messages.empty());
      ++tally.checked;
      const auto placed = faults::DigestOfFile(target);
      EXPECT_EQ(placed.value_or(faults::Digest{}), DigestOf(ContentOf(length) + kTail));
      if (!placed) ++tally.lost;
      EXPECT_FALSE(test::PathExists(big));
    } else {
      // Replaced under its name: what was read is the old file, and the other program's
      // file now under that name may be moved in its stead. It must exist once, intact.
      faults::ExpectOnceAt(tally, DigestOf("a different, short file"), {big, target});
    }
    // The file after it is handled as ever.
    ++tally.checked;
    const int where = faults::ExpectOnceAt(tally, DigestOf(small),
                                           {shm / "in/sub/small.pdf", shm / "lib/Small/small.pdf"});
    EXPECT_EQ(where, 1);
  }
}

// The export: a file cut while read is left out without a word; a removed, replaced or
// grown one is written with the CRC-32 of the bytes it had when it was opened and the
// length it was listed with, which is one consistent record of that file.
TEST(ChangingFiles, TheExportLeavesOutACutFileAndRecordsTheOthersAsTheyWere) {
  faults::Tally tally;
  const std::string small = "written after the big one";
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    TempDir shm("/dev/shm");
    const std::string big = shm / "lib/big.bin";
    ExportSettings settings;
    settings.output_path = shm / "out.txt";
    settings.mask_text = "*.*";
    settings.library_roots = {shm / "lib"};
    faults::ChildOutcome outcome;
    const std::size_t length = TryLengths(
        [&](std::size_t n) {
          faults::EmptyFolder(shm.Path());
          shm.Write("lib/sub/small.pdf", small);
          WriteWhole(big, ContentOf(n));
        },
        big,
        [&] {
          return faults::Encode(
              faults::Capture([&](test::RecordingHost& host) { ExportAllFiles(settings, host); }));
        },
        change, outcome);
    if (length == 0) GTEST_SKIP() << "every read ended before it could be stopped";
    ++tally.faults;
    ASSERT_EQ(outcome.exit_code, 0);
    const faults::RunReport report = faults::Decode(outcome.text);
    EXPECT_EQ(report.error, "");
    EXPECT_TRUE(report.messages.empty());
    const std::string db = test::ReadFileBytes(settings.output_path);
    const std::string body = db.substr(db.find("\r\n") + 2);
    const std::string small_line = faults::DbLine(small, "sub");
    if (change.read_error) {
      EXPECT_EQ(body, small_line);
    } else {
      EXPECT_EQ(body, faults::DbLine(ContentOf(length), "") + small_line);
    }
    // The export changes no library file: whatever the other program left is as it left it.
    ++tally.checked;
    EXPECT_EQ(test::ReadFileBytes(shm / "lib/sub/small.pdf"), small);
  }
}

}  // namespace
}  // namespace morvelin
