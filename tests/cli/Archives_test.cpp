// morvelin-cli identify --archives: the same run whatever the jobs, the report's archive and
// member columns, the closing counts and the exit status of a run that could not read an
// archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "cli/Commands.h"
#include "core/MemberNames.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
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

}  // namespace
}  // namespace morvelin
