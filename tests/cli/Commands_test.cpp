#include "cli/Commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/CliFixture.h"
#include "platform/Steps.h"
#include "support/CliRun.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::CliRun;
using test::Lines;
using test::OfferedName;
using test::PathExists;
using test::ReadFileBytes;
using test::RunCliHere;
using test::Snapshot;
using test::TempDir;

constexpr const char* kDone = "Операция завершена... ";
constexpr const char* kLoading = "загружаем базу в списки...";

// A set-up that deletes the file at path once the listing is complete (when the databases
// start loading).
std::function<void(Console&)> VanishWhenLoading(const std::string& path) {
  return [path](Console& console) {
    console.status_tap = [path](std::string_view text) {
      if (text == kLoading) ::unlink(path.c_str());
    };
  };
}

std::vector<std::string> IdentifyArgs(const TempDir& dir, const std::string& db,
                                      std::vector<std::string> more) {
  std::vector<std::string> args = {"identify", "--in", dir / "in",  "--subdirs", "--db",
                                   db,         "--to", dir / "lib", "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(RunIdentify, PlacesFilesShowsMessagesAndReportsEveryIdentifiedFile) {
  TempDir dir;
  const std::string db = test::MakeIdentifyFixture(dir.Path());
  ::unlink((dir / "in/sub/deeper/vanished.bin").c_str());  // not needed here
  const std::string report = dir / "report.csv";
  const CliRun r = RunCliHere(
      IdentifyArgs(dir, db, {"--choose", "ask", "--report", report, "--jobs", "4"}), "3\n2\n");
  // A file that cannot be read is left out, which the exit status says; an existing target
  // is not.
  const bool sysfs = !test::UnreadableTarget().empty();
  ASSERT_EQ(r.code, sysfs ? kExitLeftOut : kExitFinished) << r.err;
  const std::string in = dir / "in", lib = dir / "lib";

  // Where every file ended up.
  const std::string b_name = OfferedName(r.err, in + "/b.txt", 3);
  const std::string two_name = OfferedName(r.err, in + "/sub/two.dat", 2);
  EXPECT_TRUE(b_name == "X" || b_name == "Y" || b_name == "Z") << r.err;
  EXPECT_TRUE(two_name == "First" || two_name == "Second") << r.err;
  EXPECT_EQ(ReadFileBytes(lib + "/Книги/Кнут/a.pdf"), "123456789");
  EXPECT_EQ(ReadFileBytes(lib + "/" + b_name + "/b.txt"), "abc");
  EXPECT_EQ(ReadFileBytes(lib + "/" + two_name + "/two.dat"), "two names");
  EXPECT_EQ(ReadFileBytes(lib + "/Дубли/dup.dat"), "duplicate!");
  for (const char* stays : {"sub/dup.dat", "unknown.bin", "samesize.bin", "escape.bin"})
    EXPECT_TRUE(PathExists(in + "/" + stays)) << stays;
  EXPECT_FALSE(PathExists(in + "/a.pdf"));

  // Messages as they happened, then the closing counts.
  const std::vector<std::string> lines = Lines(r.err);
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("Ошибка! файл уже существует !(Error) " + lib + "/Дубли/dup.dat")) << r.err;
  if (sysfs) {
    EXPECT_TRUE(has("ошибка при вычислении CRC32, файл " + in +
                    "/unreadable: the file is shorter than its length when it was opened"))
        << r.err;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("identify: listed ", 0), 0u) << lines.back();
  EXPECT_NE(
      lines.back().find(
          std::string("listed ") + (sysfs ? "9" : "8") + ", fingerprinted 7, unreadable " +
          (sysfs ? "1" : "0") +
          ", identified 6, moved 4, existing 1, failed 0, no target 1, folders not read 0 in "),
      std::string::npos)
      << lines.back();

  // The report: a header, then one line per identified file, in the run's order.
  const std::vector<std::string> rows = Lines(ReadFileBytes(report));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "source,target,outcome,reason");
  const std::set<std::string> got(rows.begin() + 1, rows.end());
  const std::set<std::string> want = {
      in + "/a.pdf," + lib + "/Книги/Кнут/a.pdf,moved,",
      in + "/b.txt," + lib + "/" + b_name + "/b.txt,moved,",
      in + "/dup.dat," + lib + "/Дубли/dup.dat,moved,",
      in + "/escape.bin,,no-target,",
      in + "/sub/dup.dat," + lib + "/Дубли/dup.dat,exists,",
      in + "/sub/two.dat," + lib + "/" + two_name + "/two.dat,moved,",
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(rows.size(), want.size() + 1);
}

// The same run twice on the same fixture at the same path: everything but the time must be
// identical, however many threads read ahead. The fixture has collisions, a chooser script,
// an unreadable file, and a file that vanishes after the listing, which ends both runs.
TEST(RunIdentify, JobsEightGivesExactlyWhatJobsOneGives) {
  TempDir base;
  const std::string root = base / "run";
  const auto run = [&](const char* jobs, const char* format) {
    std::filesystem::remove_all(root);
    const std::string db = test::MakeIdentifyFixture(root);
    const std::string report = base / "report";
    test::RunLeft result;
    result.cli = RunCliHere({"identify", "--in", root + "/in", "--subdirs", "--db", db, "--to",
                             root + "/lib", "--quiet", "--choose", "ask", "--report", report,
                             "--report-format", format, "--jobs", jobs},
                            "3\n2\n", VanishWhenLoading(root + "/in/sub/deeper/vanished.bin"));
    result.report = ReadFileBytes(report);
    result.tree = Snapshot(root);
    return result;
  };
  for (const char* format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    const test::RunLeft one = run("1", format);
    const test::RunLeft eight = run("8", format);
    EXPECT_EQ(one.cli.code, 1) << one.cli.err;
    // Messages, prompts and the error in the same order.
    test::ExpectSameRun(one, eight);
    // The vanished file ended the run at its turn, after every file before it was placed.
    std::vector<std::string> err_eight = Lines(eight.cli.err);
    ASSERT_GE(err_eight.size(), 2u);
    EXPECT_NE(err_eight[err_eight.size() - 2].find(root + "/in/sub/deeper/vanished.bin"),
              std::string::npos)
        << eight.cli.err;
    EXPECT_EQ(one.tree.count("lib/Дубли/dup.dat"), 1u);
    EXPECT_EQ(one.tree.count("in/sub/dup.dat"), 1u);
  }
}

TEST(RunIdentify, DryRunMovesNothingAndNamesTheTargetsTheRealRunThenUses) {
  TempDir dir;
  const std::string db = test::MakeIdentifyFixture(dir.Path());
  ::unlink((dir / "in/sub/deeper/vanished.bin").c_str());
  const auto before = Snapshot(dir.Path());
  const std::string plan = dir / "plan.jsonl";
  const CliRun dry = RunCliHere(IdentifyArgs(
      dir, db, {"--dry-run", "--choose", "first", "--report", plan, "--report-format", "jsonl"}));
  const int finished = test::FixtureFinishedExit();
  ASSERT_EQ(dry.code, finished) << dry.err;
  const std::string plan_text = ReadFileBytes(plan);
  std::filesystem::remove(plan);
  EXPECT_EQ(Snapshot(dir.Path()), before);  // nothing moved, no folder made
  EXPECT_FALSE(PathExists(dir / "lib"));

  const CliRun real = RunCliHere(
      IdentifyArgs(dir, db, {"--choose", "first", "--report", plan, "--report-format", "jsonl"}));
  ASSERT_EQ(real.code, finished) << real.err;
  const std::string done_text = ReadFileBytes(plan);

  // Every line of the plan is the real run's line, with would-move where it moved; the file
  // whose target another file takes first is refused in both.
  std::string expected = plan_text;
  for (std::size_t pos; (pos = expected.find("\"would-move\"")) != std::string::npos;)
    expected.replace(pos, 12, "\"moved\"");
  EXPECT_EQ(expected, done_text);
  EXPECT_NE(plan_text.find("\"outcome\":\"exists\""), std::string::npos) << plan_text;

  // What the dry run printed is what moved.
  std::set<std::string> printed;
  for (const std::string& line : Lines(dry.out)) printed.insert(line);
  const std::string in = dir / "in", lib = dir / "lib";
  const std::set<std::string> want = {
      "would move " + in + "/a.pdf -> " + lib + "/Книги/Кнут/a.pdf",
      "would move " + in + "/dup.dat -> " + lib + "/Дубли/dup.dat",
  };
  for (const std::string& line : want) EXPECT_EQ(printed.count(line), 1u) << dry.out;
  EXPECT_EQ(printed.size(), 4u) << dry.out;  // and b.txt, two.dat under their first names
  for (const std::string& line : printed) {
    const auto arrow = line.find(" -> ");
    ASSERT_NE(arrow, std::string::npos);
    EXPECT_FALSE(PathExists(line.substr(11, arrow - 11))) << "still in place: " << line;
    EXPECT_TRUE(PathExists(line.substr(arrow + 4))) << "not at its target: " << line;
  }
  // The collision's message appears in both runs.
  const std::string exists = "Ошибка! файл уже существует !(Error) " + lib + "/Дубли/dup.dat";
  EXPECT_NE(dry.err.find(exists), std::string::npos) << dry.err;
  EXPECT_NE(real.err.find(exists), std::string::npos) << real.err;
  EXPECT_NE(dry.err.find("identify (dry run): "), std::string::npos);
}

// The dry run against the real run, file by file, where what a file meets depends on the
// destination as it stands and on the moves before it: each line of the plan, each message and
// the exit status are the real run's, with would-move where that run moves.
TEST(RunIdentify, TheDryRunForeseesWhatTheRealRunMeetsFileByFile) {
  struct File {
    const char* rel;  // below in/; the top folder's files are listed before any subfolder's
    const char* content;
    const char* name;  // its record's name
  };
  struct Case {
    const char* name;
    int mode;
    const char* root;  // relative to the test folder
    std::vector<File> files;
    std::vector<const char*> in_the_way;  // files made below the test folder first
  };
  const Case cases[] = {
      {"two files for one target",
       1,
       "lib",
       {{"f.bin", "first file", "Same"}, {"sub/g.bin", "second file", "Same"}},
       {}},
      {"a file where the root must be made",
       1,
       "taken/lib",
       {{"f.bin", "first file", "One"}, {"sub/g.bin", "second file", "One"}},
       {"taken"}},
      {"a file the run puts where a later file's folder goes",
       0,
       "lib",
       {{"f.bin", "first file", "A"}, {"sub/g.bin", "second file", "A\\f.bin"}},
       {}},
      {"a folder the run makes where a later file goes",
       0,
       "lib",
       {{"f.bin", "first file", "A\\B"}, {"sub/B", "second file", "A"}},
       {}},
      {"a target a move before it frees",
       1,
       "in",
       {{"X.bin", "first file", "Y"}, {"sub/Z.bin", "second file", "X"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string db_text;
    for (const File& f : c.files) {
      dir.Write(std::string("in/") + f.rel, f.content);
      db_text += test::DbLine(f.content, f.name);
    }
    for (const char* rel : c.in_the_way) dir.Write(rel, "in the way");
    const std::string db = dir.Write("db.txt", db_text);
    const auto run = [&](bool dry) {
      std::vector<std::string> args = {
          "identify", "--in",  dir / "in",   "--subdirs", "--db",
          db,         "--to",  dir / c.root, "--mode",    std::to_string(c.mode),
          "--choose", "first", "--quiet",    "--report",  dir / "plan.csv"};
      if (dry) args.push_back("--dry-run");
      CliRun outcome = RunCliHere(args);
      std::vector<std::string> lines = Lines(outcome.err);
      if (!lines.empty()) lines.pop_back();  // the counts
      return std::make_tuple(outcome, lines, ReadFileBytes(dir / "plan.csv"));
    };
    const auto before = Snapshot(dir.Path());
    auto [dry, dry_err, plan] = run(true);
    std::filesystem::remove(dir / "plan.csv");
    EXPECT_EQ(Snapshot(dir.Path()), before);
    const auto [real, real_err, done] = run(false);
    for (std::size_t at; (at = plan.find(",would-move,")) != std::string::npos;)
      plan.replace(at, 12, ",moved,");
    EXPECT_EQ(plan, done);
    EXPECT_EQ(dry_err, real_err);
    EXPECT_EQ(dry.code, real.code) << dry.err << real.err;
  }
}

TEST(RunIdentify, AnErrorThatEndsTheRunIsPrintedAfterTheCleanUpAndExitsOne) {
  TempDir dir;
  const std::string db = test::MakeIdentifyFixture(dir.Path());
  const auto before = Snapshot(dir.Path());
  const CliRun r = RunCliHere(IdentifyArgs(dir, db, {"--db", dir / "missing.txt"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Snapshot(dir.Path()), before);  // no file touched
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0].rfind("morvelin-cli: ", 0), 0u);
  EXPECT_NE(lines[0].find(dir / "missing.txt"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("identify: listed ", 0), 0u) << lines[1];

  // A report that cannot be created stops the run before it starts.
  const CliRun no_report = RunCliHere(IdentifyArgs(dir, db, {"--report", dir / "no/such/r.csv"}));
  EXPECT_EQ(no_report.code, 1);
  EXPECT_NE(no_report.err.find(dir / "no/such/r.csv"), std::string::npos) << no_report.err;
  EXPECT_EQ(Snapshot(dir.Path()), before);
}

std::string Cp1251Db(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(RunExport, WritesTheDatabaseTheSameWayWithAnyNumberOfJobs) {
  TempDir dir;
  dir.Write("lib/Книги/Кнут/t1.djvu", "123456789");
  dir.Write("lib/Книги/a.pdf", "abc");
  dir.Write("lib/top.pdf", "The quick brown fox jumps over the lazy dog");
  dir.Write("lib/empty.pdf", "");
  std::string one, eight;
  for (const char* jobs : {"1", "8"}) {
    const std::string out = dir / (std::string("out") + jobs + ".txt");
    const CliRun r = RunCliHere({"export", "--root", dir / "lib", "--masks", "*.djvu; *.PDF;",
                                 "--out", out, "--jobs", jobs, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("export: listed 4, fingerprinted 4, unreadable 0, written 4, "),
              std::string::npos)
        << r.err;
    (jobs[0] == '1' ? one : eight) = ReadFileBytes(out);
  }
  EXPECT_EQ(one, eight);
  // Header, then per mask the files in scan order: the root's own files first.
  const std::vector<std::string> lines = Lines(one);
  ASSERT_EQ(lines.size(), 5u) << one;
  EXPECT_EQ(lines[0].rfind("// CRC32-", 0), 0u);
  EXPECT_EQ(lines[1], "03421780262;000000000009;\xCA\xED\xE8\xE3\xE8\\\xCA\xED\xF3\xF2\r");
  const std::set<std::string> pdfs(lines.begin() + 2, lines.end());
  const std::set<std::string> want = {"01095738169;000000000043;\r", "00000000000;000000000000;\r",
                                      "00891568578;000000000003;\xCA\xED\xE8\xE3\xE8\r"};
  EXPECT_EQ(pdfs, want);
}

// With one job the run reads each file itself when it comes to it; with more, worker threads
// read ahead of it. Which thread read each file is what tells them apart.
TEST(RunExport, OneJobReadsOnTheRunsOwnThreadAndMoreReadOnWorkers) {
  TempDir dir;
  for (int i = 0; i < 6; ++i) dir.Write("lib/A/f" + std::to_string(i) + ".bin", "123456789");
  const std::thread::id run_thread = std::this_thread::get_id();
  struct Case {
    const char* jobs;
    bool on_run_thread;
  };
  for (const Case& c : {Case{"1", true}, Case{"3", false}}) {
    SCOPED_TRACE(std::string("--jobs ") + c.jobs);
    std::mutex mutex;
    int reads = 0, on_run_thread = 0;
    {
      const test::OnStep listener(Step::kFileRead, [&](std::string_view) {
        std::lock_guard lock(mutex);
        ++reads;
        if (std::this_thread::get_id() == run_thread) ++on_run_thread;
      });
      const CliRun r = RunCliHere(
          {"export", "--root", dir / "lib", "--out", dir / "out.txt", "--jobs", c.jobs, "--quiet"});
      ASSERT_EQ(r.code, 0) << r.err;
    }
    EXPECT_EQ(reads, 6);
    EXPECT_EQ(on_run_thread, c.on_run_thread ? 6 : 0);
  }
}

TEST(RunExport, OnlyNewPassesOverWhatTheOlderDatabasesHold) {
  TempDir dir;
  dir.Write("lib/A/old.bin", "123456789");
  dir.Write("lib/B/new.bin", "abc");
  const std::string old_db = dir.Write("old.txt", Cp1251Db({"03421780262;000000000009;Elsewhere"}));
  const CliRun r = RunCliHere({"export", "--root", dir / "lib", "--out", dir / "new.txt",
                               "--only-new", "--old", old_db, "--jobs", "4", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = Lines(ReadFileBytes(dir / "new.txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "00891568578;000000000003;B\r");
  EXPECT_NE(r.err.find("written 1, already known 1"), std::string::npos) << r.err;
}

TEST(RunExport, ExitsOneWhenTheExportCouldNotRunOrAnErrorEndedIt) {
  TempDir dir;
  dir.Write("lib/A/x.bin", "abc");
  // No folder for the output file: the run ends with the error naming it.
  const CliRun no_folder =
      RunCliHere({"export", "--root", dir / "lib", "--out", dir / "no/such/out.txt", "--quiet"});
  EXPECT_EQ(no_folder.code, 1);
  EXPECT_NE(no_folder.err.find(dir / "no/such/out.txt"), std::string::npos) << no_folder.err;

  // An older database that is also the output: refused before anything is touched.
  const std::string out = dir.Write("out.txt", "keep me");
  const CliRun same = RunCliHere(
      {"export", "--root", dir / "lib", "--out", out, "--only-new", "--old", out, "--quiet"});
  EXPECT_EQ(same.code, 1) << same.err;
  EXPECT_EQ(ReadFileBytes(out), "keep me");

  // A root that does not exist contributes nothing: the run still finishes, and says so.
  const CliRun missing_root =
      RunCliHere({"export", "--root", dir / "nothing", "--out", out, "--quiet"});
  EXPECT_EQ(missing_root.code, 0) << missing_root.err;
  EXPECT_NE(missing_root.err.find("folder not read: " + dir / "nothing" +
                                  ": No such file or directory\n"),
            std::string::npos)
      << missing_root.err;
}

TEST(RunCli, UsageErrorsExitTwoWithOneLineAndHelpExitsZero) {
  const CliRun bad = RunCliHere({"identify", "--in", "a", "--db", "d", "--to", "t", "--colour"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(Lines(bad.err).size(), 1u) << bad.err;
  EXPECT_EQ(bad.out, "");
  const CliRun missing = RunCliHere({"export", "--root"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(Lines(missing.err).size(), 1u) << missing.err;
  const CliRun help = RunCliHere({"export", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, ExportHelp());
  EXPECT_EQ(help.err, "");
  // The program's own help lists every command once.
  const CliRun commands = RunCliHere({"--help"});
  EXPECT_EQ(commands.code, 0);
  for (const std::string name : {"identify", "export", "audit", "undo", "journal", "convert"}) {
    std::size_t listed = 0;
    for (const std::string& line : Lines(commands.out))
      listed += line.starts_with("  " + name + " ");
    EXPECT_EQ(listed, 1u) << name << " in\n" << commands.out;
  }
}

}  // namespace
}  // namespace morvelin
