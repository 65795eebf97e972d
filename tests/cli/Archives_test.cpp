// morvelin-cli identify --archives: the same run whatever the jobs, the report's archive and
// member columns, the closing counts and the exit status of a run that could not read an
// archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "cli/Commands.h"
#include "core/MemberNames.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/Mounts.h"
#include "support/ReferenceCrc.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::CliRun;
using test::DbLine;
using test::Lines;
using test::ReadFileBytes;
using test::RunCliHere;
using test::Snapshot;
using test::TempDir;

// Plain files and archives side by side, members and files recorded, in folders below in/.
std::string MakeFixture(const std::string& root) {
  std::string db = "// h\r\n";
  for (int i = 0; i < 12; ++i) {
    const std::string member = test::RandomBytes(1000 + 37 * i, 100 + i);
    test::WriteFile(root + "/src/set" + std::to_string(i % 3) + "/m" + std::to_string(i) + ".pdf",
                    member);
    if (i % 4 != 3) db += DbLine(member, "Set\\" + std::to_string(i % 3));
    const std::string plain = test::RandomBytes(500 + 11 * i, 200 + i);
    test::WriteFile(root + "/in/sub" + std::to_string(i % 2) + "/p" + std::to_string(i) + ".bin",
                    plain);
    if (i % 2 == 0) db += DbLine(plain, "Plain");
  }
  test::ShellIn(root + "/src", "zip -q -r ../in/sub0/a.zip set0 set1");
  test::ShellIn(root + "/src", "tar czf ../in/sub1/b.tgz set1 set2");
  test::ShellIn(root + "/src", "7zz a -bd ../in/c.7z set2 || 7z a -bd ../in/c.7z set2");
  return test::WriteFile(root + "/db.txt", db);
}

TEST(IdentifyArchives, JobsEightGivesExactlyWhatJobsOneGives) {
  TempDir base;
  const std::string root = base / "run";

  // One fixture, copied for each run: the archives hold times of their own.
  const std::string fixture = base / "fixture";
  (void)MakeFixture(fixture);
  const auto run = [&](const char* jobs) {
    std::filesystem::remove_all(root);
    std::filesystem::copy(fixture, root, std::filesystem::copy_options::recursive);
    const std::string db = root + "/db.txt";
    const std::string report = base / "report.csv";
    test::RunLeft result;
    result.cli =
        RunCliHere({"identify", "--in", root + "/in", "--subdirs", "--archives", "--db", db, "--to",
                    root + "/lib", "--quiet", "--report", report, "--jobs", jobs});
    result.report = ReadFileBytes(report);
    result.tree = Snapshot(root);
    return result;
  };
  const test::RunLeft one = run("1");
  const test::RunLeft eight = run("8");
  EXPECT_EQ(one.cli.code, 0) << one.cli.err;
  test::ExpectSameRun(one, eight);
  const std::vector<std::string> err = Lines(one.cli.err);
  ASSERT_FALSE(err.empty());
  EXPECT_NE(err.back().find("extracted 9, archive problems 0"), std::string::npos) << err.back();

  const std::vector<std::string> report = Lines(one.report);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], "source,target,outcome,reason,archive,member");
  const std::string zip = root + "/in/sub0/a.zip";
  const std::string line = MemberDisplayName(zip, "set0/m0.pdf") + "," + root +
                           "/lib/Set/0/m0.pdf,extracted,," + zip + ",set0/m0.pdf";
  EXPECT_NE(std::find(report.begin(), report.end(), line), report.end()) << one.report;
  // The archives stay where they were, and so do the files no record names.
  EXPECT_EQ(one.tree.count("in/sub0/a.zip"), 1u);
  EXPECT_EQ(one.tree.count("in/sub1/b.tgz"), 1u);
  EXPECT_EQ(one.tree.count("in/c.7z"), 1u);
  EXPECT_EQ(one.tree.count("lib/Plain/p0.bin"), 1u);
  EXPECT_EQ(one.tree.count("in/sub1/p1.bin"), 1u);
}

TEST(IdentifyArchives, AnArchiveNotReadLeavesTheRunFinishedButExitsThree) {
  TempDir dir;
  const std::string db = MakeFixture(dir.Path());
  const std::string zip = ReadFileBytes(dir / "in/sub0/a.zip");
  dir.Write("in/sub0/a.zip", zip.substr(0, zip.size() / 2));
  const CliRun o = RunCliHere({"identify", "--in", dir / "in", "--subdirs", "--archives", "--db",
                               db, "--to", dir / "lib", "--quiet"});
  EXPECT_EQ(o.code, 3) << o.err;
  EXPECT_NE(o.err.find("Архив не прочитан, файлы в нём не просмотрены!(Error) " +
                       (dir / "in/sub0/a.zip") + ": no zip end record"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("archive problems 1"), std::string::npos) << o.err;
}

TEST(IdentifyArchives, WithoutTheOptionTheReportAndTheCountsAreAsBefore) {
  TempDir dir;
  const std::string db = MakeFixture(dir.Path());
  const CliRun o = RunCliHere({"identify", "--in", dir / "in", "--subdirs", "--db", db, "--to",
                               dir / "lib", "--quiet", "--report", dir / "r.csv"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Lines(ReadFileBytes(dir / "r.csv"))[0], "source,target,outcome,reason");
  EXPECT_EQ(o.err.find("extracted"), std::string::npos) << o.err;
  EXPECT_EQ(Snapshot(dir.Path()).count("lib/Set/0/m0.pdf"), 0u);
}

// The CRC-32 Info-ZIP's zip computed for a member, as its zipinfo tells it.
std::uint32_t ZipinfoCrc(const std::string& zip, const std::string& member) {
  const test::ProgramRun run = test::RunProgramInChild({"unzip", "-Z", "-v", zip});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::size_t at = run.out.find("\n  " + member + "\n");
  const std::string key = "32-bit CRC value (hex):";
  const std::size_t crc = run.out.find(key, at);
  EXPECT_NE(at, std::string::npos) << run.out;
  EXPECT_NE(crc, std::string::npos) << run.out;
  if (at == std::string::npos || crc == std::string::npos) return 0;
  return static_cast<std::uint32_t>(std::stoul(run.out.substr(crc + key.size()), nullptr, 16));
}

// A stored zip64 member over 4 GiB, zipped by Info-ZIP from a sparse file whose last bytes
// are not zeros, then a small member whose local header lies past 4 GiB: both extracted
// whole and checked against their sources byte for byte, then undone. The zip's zeros are
// given back to the file system once zip has written them (where it can take them), and
// everything lives on a tmpfs of the test's own where one can be mounted (as root): about
// 4 GiB of memory for a few seconds and no disk. Otherwise it goes below $TMPDIR.
TEST(IdentifyArchives, AZip64MemberOverFourGibibytesIsExtractedWholeAndUndone) {
  TempDir base;
  const std::string root = base / "big";
  const test::TmpfsMount tmpfs(root, "size=10g");
  ::setenv("XDG_STATE_HOME", (base / "state").c_str(), 1);
  const std::string tail = "the last bytes, past 4 GiB";
  const std::uint64_t huge_length = (std::uint64_t{4} << 30) + tail.size();
  const std::string huge = test::WriteFile(root + "/src/huge.bin", "");
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(huge_length - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ASSERT_EQ(::close(fd), 0);
  }
  const std::string small = test::WriteFile(root + "/src/small.txt", "after the big one");
  std::filesystem::create_directories(root + "/in");
  test::ShellIn(root + "/src",
                "zip -q -0 ../in/pack.zip huge.bin small.txt && "
                "{ fallocate --dig-holes ../in/pack.zip || true; }");
  const std::string zip = root + "/in/pack.zip";
  char db[128];
  std::snprintf(db, sizeof db, "// h\r\n%011" PRIu32 ";%012" PRIu64 ";Big\r\n",
                ZipinfoCrc(zip, "huge.bin"), huge_length);
  const std::string db_path =
      test::WriteFile(base / "db.txt", db + DbLine(ReadFileBytes(small), "Small"));
  struct stat before {};
  ASSERT_EQ(::stat(zip.c_str(), &before), 0);

  const CliRun run = RunCliHere({"identify", "--in", root + "/in", "--archives", "--db", db_path,
                                 "--to", root + "/lib", "--quiet"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("extracted 2, archive problems 0"), std::string::npos) << run.err;
  const std::string placed = root + "/lib/Big/huge.bin";
  struct stat st {};
  ASSERT_EQ(::stat(placed.c_str(), &st), 0) << run.err;
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), huge_length);
  struct stat source {};
  ASSERT_EQ(::stat(huge.c_str(), &source), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, source.st_mtim.tv_sec);
  const test::ProgramRun cmp = test::RunProgramInChild({"cmp", placed, huge});
  EXPECT_EQ(cmp.code, 0) << cmp.out << cmp.err;
  EXPECT_EQ(ReadFileBytes(root + "/lib/Small/small.txt"), ReadFileBytes(small));
  struct stat after {};
  ASSERT_EQ(::stat(zip.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  const CliRun undo = RunCliHere({"undo", "--last", "--quiet"});
  EXPECT_EQ(undo.code, 0) << undo.err;
  EXPECT_FALSE(test::PathExists(root + "/lib")) << undo.err;
  EXPECT_TRUE(test::PathExists(zip));
}

}  // namespace
}  // namespace morvelin
