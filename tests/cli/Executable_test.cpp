// A few runs of the real morvelin-cli executable, its standard streams caught in files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/CliFixture.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::Lines;
using test::PathExists;
using test::ProgramRun;
using test::ReadFileBytes;
using test::TempDir;

// Runs the executable with args, standard input holding typed.
ProgramRun RunProgram(std::vector<std::string> args, const std::string& typed = "") {
  // args is taken by value, so putting the program's path in front leaves the caller's vector as
  // it was.
  args.insert(args.begin(), MORVELIN_CLI_PATH);
  return test::RunProgramInChild(std::move(args), "", {.typed = typed});
}

TEST(Executable, HelpAndCommandLineErrors) {
  const ProgramRun help = RunProgram({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("identify"), std::string::npos);
  EXPECT_NE(help.out.find("export"), std::string::npos);
  EXPECT_EQ(RunProgram({"identify", "--help"}).code, 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Apart from the fault it is named for, the export rows give both --root and --out, so a missing
  // option cannot be what fails them.
  const Case kCases[] = {
      {"nothing", {}},
      {"unknown option", {"export", "--root", "r", "--out", "o", "--verbose"}},
      {"missing value", {"identify", "--in"}},
      {"bad number", {"export", "--root", "r", "--out", "o", "--jobs", "many"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProgramRun e = RunProgram(c.args);
    // Status 2 is for a command line that cannot be used; a run that starts and then fails gives
    // 1, as the last test here checks.
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(Lines(e.err).size(), 1u) << e.err;
    EXPECT_EQ(e.out, "");
  }
}

TEST(Executable, IdentifyWithAScriptedChooserAndAReport) {
  TempDir dir;
  const std::string db = test::MakeIdentifyFixture(dir.Path());
  ::unlink((dir / "in/sub/deeper/vanished.bin").c_str());
  // The typed text answers two questions in the order they are asked: the empty line takes the
  // first name offered for b.txt, and "2" takes the second one for two.dat.
  const ProgramRun e =
      RunProgram({"identify", "--in", dir / "in", "--subdirs", "--db", db, "--to", dir / "lib",
                  "--mode", "1", "--choose", "ask", "--report", dir / "r.csv"},
                 "\n2\n");
  ASSERT_EQ(e.code, test::FixtureFinishedExit()) << e.err;
  // Mode 1: renamed into the destination folder, the name's "\" turned into "_".
  EXPECT_EQ(ReadFileBytes(dir / "lib/Книги_Кнут.pdf"), "123456789");
  EXPECT_EQ(ReadFileBytes(dir / "lib/Дубли.dat"), "duplicate!");
  // The name is read back from the prompt on stderr, so the test does not depend on the order in
  // which the candidates are offered.
  const std::string first_b = test::OfferedName(e.err, dir / "in/b.txt", 1);
  EXPECT_EQ(ReadFileBytes(dir / ("lib/" + first_b + ".txt")), "abc") << e.err;
  const std::string second_two = test::OfferedName(e.err, dir / "in/sub/two.dat", 2);
  EXPECT_EQ(ReadFileBytes(dir / ("lib/" + second_two + ".dat")), "two names") << e.err;
  EXPECT_TRUE(PathExists(dir / "in/sub/dup.dat"));
  EXPECT_EQ(Lines(ReadFileBytes(dir / "r.csv")).size(), 7u);
  // Not a terminal: no line redrawn in place, and the last line is the counts.
  EXPECT_EQ(e.err.find('\r'), std::string::npos);
  // back() needs at least one line; the prefix match leaves the counts themselves free.
  EXPECT_EQ(Lines(e.err).back().rfind("identify: listed ", 0), 0u) << e.err;
}

TEST(Executable, ExportThenIdentifyWhatItDescribes) {
  TempDir dir;
  // The two files lie at different depths, so the database has to record a folder path for each
  // one.
  dir.Write("lib/Журналы/2024/a.bin", "123456789");
  dir.Write("lib/Журналы/b.bin", "abc");
  const ProgramRun exported =
      RunProgram({"export", "--root", dir / "lib", "--out", dir / "db.txt", "--jobs", "3"});
  ASSERT_EQ(exported.code, 0) << exported.err;
  // The new names share nothing with the exported ones, so only the content can lead each file to
  // its folder.
  dir.Write("in/x1", "123456789");
  dir.Write("in/x2", "abc");
  const ProgramRun identified = RunProgram(
      {"identify", "--in", dir / "in", "--db", dir / "db.txt", "--to", dir / "out", "--quiet"});
  ASSERT_EQ(identified.code, 0) << identified.err;
  // The file goes to the recorded folder under its present name, x1. That folder is relative to
  // the export's --root, so no "lib" level appears below out.
  EXPECT_EQ(ReadFileBytes(dir / "out/Журналы/2024/x1"), "123456789");
  EXPECT_EQ(ReadFileBytes(dir / "out/Журналы/x2"), "abc");
}

TEST(Executable, AnErrorThatEndsTheRunExitsOne) {
  TempDir dir;
  // The input folder exists, which leaves the missing database as the cause of the failure.
  dir.MakeDir("in");
  const ProgramRun e = RunProgram(
      {"identify", "--in", dir / "in", "--db", dir / "missing.txt", "--to", dir / "lib"});
  EXPECT_EQ(e.code, 1);
  const std::vector<std::string> lines = Lines(e.err);
  // This has to stop the test when it fails: with fewer than two lines, size() - 2 below would
  // wrap round and index far outside the vector.
  ASSERT_GE(lines.size(), 2u) << e.err;
  // The path is looked for in the last line but one, since one more line follows the error.
  EXPECT_NE(lines[lines.size() - 2].find(dir / "missing.txt"), std::string::npos) << e.err;
}

}  // namespace
}  // namespace morvelin
