// A library whose deepest files lie below paths far longer than PATH_MAX, as deep archives
// unpack: every file is listed, read, exported and audited, on every file system, with a
// handful of descriptors whatever the depth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/PathAt.h"
#include "runs/audit/Audit.h"
#include "runs/export/Export.h"
#include "support/ChildProcess.h"
#include "support/EachFileSystem.h"
#include "support/FileTrees.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::DigestOf;
using test::RecordingHost;
using test::TempDir;

struct DeepFile {
  std::string path;  // full
  std::string content;
  std::string record_name;  // ASCII, levels joined by "\"
};

// Below folder: levels of 200-byte names down to a path of at least 5,000 bytes, made relative
// to folder descriptors, with a file at the top, one at the 10th level (below 4,096 bytes of
// path, it is as deep as a plain path reaches) and one at the bottom.
std::vector<DeepFile> MakeDeepLibrary(const std::string& folder) {
  std::vector<DeepFile> files;
  std::filesystem::create_directories(folder);
  files.push_back({test::WriteFile(folder + "/top.pdf", "at the top"), "at the top", ""});
  std::string path = folder, name;
  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; dir >= 0 && path.size() < 5000; ++level) {
    std::string piece = "level" + std::to_string(level) + "-";
    piece.resize(200, 'x');
    if (::mkdirat(dir, piece.c_str(), 0755) != 0) break;
    const int next = ::openat(dir, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    path += "/" + piece;
    name += (name.empty() ? "" : "\\") + piece;
    if (level == 9) {
      const std::string content = "ten levels down";
      files.push_back({test::WriteFile(path + "/mid.pdf", content), content, name});
    }
  }
  if (dir >= 0) ::close(dir);
  EXPECT_GE(path.size(), 5000u);
  const std::string content = "below a path of 5,000 bytes";
  files.push_back({test::WriteFile(path + "/far.pdf", content), content, name});
  return files;
}

std::vector<std::string> ExpectedLines(const std::vector<DeepFile>& files) {
  std::vector<std::string> lines;
  for (const DeepFile& f : files) lines.push_back(test::DbLine(f.content, f.record_name));
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> SortedRecordLines(const std::string& db_path) {
  std::vector<std::string> lines = test::RecordLines(test::ReadFileBytes(db_path));
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool LimitDescriptors(rlim_t count) {
  const rlimit limit{count, count};
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(DeepPaths, FilesBelowAPathOfFiveThousandBytesAreExportedAndAudited) {
  test::Tally tally;
  std::vector<DeepFile> files;
  test::OnEachFileSystem(
      [&](const std::string& top) { files = MakeDeepLibrary(top + "/lib"); },
      [&](const std::string& top) {
        const std::string lib = top + "/lib";
        // The files as they are now (on overlayfs the paths lead through the mount).
        std::vector<DeepFile> here = files;
        for (DeepFile& f : here) f.path = lib + f.path.substr(f.path.find("/lib/") + 4);
        TempDir out_dir;
        const std::string out = out_dir / "out.txt";
        for (const unsigned listing_threads : {0u, 4u}) {
          SCOPED_TRACE(std::to_string(listing_threads) + " listing threads");
          RecordingHost host;
          host.record_statuses = false;
          ExportOptions options;
          options.listing_threads = listing_threads;
          ++tally.faults;
          ASSERT_NO_THROW(ExportAllFiles({out, "*.pdf", {lib}, {}}, host, options));
          EXPECT_TRUE(host.Unreadable().empty()) << host.Unreadable().front().first;
          EXPECT_TRUE(host.Messages().empty()) << host.Messages().front();
          EXPECT_EQ(SortedRecordLines(out), ExpectedLines(here));
        }
        RecordingHost host;
        const AuditCounts counts = AuditLibrary({{lib}, {out}, "*.pdf"}, host);
        // The file in the root has no name, so no record: always new.
        EXPECT_EQ(counts.ok, here.size() - 1);
        EXPECT_EQ(counts.added, 1u);
        EXPECT_TRUE(host.Unreadable().empty());

        // The terminal, with a few descriptors for a tree of 25 levels: one job, and four
        // listing ahead (each holds one more).
        for (const auto& [jobs, limit] : {std::pair{"1", 16}, std::pair{"4", 24}}) {
          SCOPED_TRACE(std::string("--jobs ") + jobs);
          ::unlink(out.c_str());
          const test::ProgramRun cli = test::RunProgramInChild(
              {MORVELIN_CLI_PATH, "export", "--root", lib, "--masks", "*.pdf", "--out", out,
               "--no-cache", "--jobs", jobs, "--quiet"},
              out_dir.Path(), {.prepare = [limit = limit] { return LimitDescriptors(limit); }});
          EXPECT_EQ(cli.code, 0) << cli.err;
          EXPECT_EQ(SortedRecordLines(out), ExpectedLines(here));
          const test::ProgramRun audit = test::RunProgramInChild(
              {MORVELIN_CLI_PATH, "audit", "--root", lib, "--masks", "*.pdf", "--db", out,
               "--no-cache", "--jobs", jobs, "--quiet"},
              out_dir.Path(), {.prepare = [limit = limit] { return LimitDescriptors(limit); }});
          // Exit 3 only for the root's file, which is new.
          EXPECT_EQ(audit.code, 3) << audit.err;
          EXPECT_EQ(audit.out, "new " + lib + "/top.pdf\n");
        }
        for (const DeepFile& f : here) {
          const PathAt at(f.path);
          ASSERT_TRUE(at.Ok());
          ++tally.checked;
          EXPECT_EQ(test::ReadAt(at.Dir(), at.Name()).value_or("(gone)"), f.content);
        }
      });
}

}  // namespace
}  // namespace morvelin
