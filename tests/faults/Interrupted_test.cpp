// Ctrl+C (SIGINT) and SIGTERM sent to the terminal's runs at named steps of a file's turn
// (platform/Steps.h). The signal is raised in a forked child that caught the interrupts as
// morvelin-cli does, so it comes at that moment every time. The file in hand finishes its
// step and gets its outcome; the run stops before the next one, says so, and exits with 128 +
// the signal. Afterwards the journal counts exactly the files that were moved, nothing is
// half-way, and an undo puts them all back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "platform/Steps.h"
#include "runs/journal/JournalList.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/FileTrees.h"
#include "support/Mounts.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::CliRun;
using test::RunCliHere;
using test::TempDir;

constexpr int kFiles = 4;

// Four identified files in input, bound for destination/Lib, and a journal folder of their
// own. The files are large enough for a move across file systems to copy in several pieces.
struct Scene {
  TempDir input_root, destination_root;
  std::string input = input_root / "in";
  std::string destination = destination_root / "lib";
  std::string journals = destination_root / "state/morvelin/journal";
  std::string db;
  std::vector<std::string> sources, targets;
  std::vector<test::Digest> digests;

  explicit Scene(const std::string& input_base) : input_root(input_base) {
    std::string text = "// interrupted runs\r\n";
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      const std::string content = test::PatternBytes(300000 + 1000 * i, 70 + i);
      sources.push_back(input_root.Write("in/" + name, content));
      targets.push_back(destination + "/Lib/" + name);
      digests.push_back(test::DigestOf(content));
      text += test::DbLine(content, "Lib");
    }
    db = destination_root.Write("db.txt", text);
    ::setenv("XDG_STATE_HOME", (destination_root / "state").c_str(), 1);
  }

  std::vector<std::string> Identify() const {
    return {"identify", "--in", input,      "--db",  db,        "--to",   destination,
            "--mode",   "0",    "--choose", "first", "--quiet", "--jobs", "1"};
  }

  // How many files are whole at their targets, failing for any that is at neither place,
  // at both, or cut, and for a hidden copy left in the destination.
  int AtTargets(test::Tally& tally) const {
    int at_targets = 0;
    for (int i = 0; i < kFiles; ++i) {
      const int where = test::ExpectOnceAt(tally, digests[i], {sources[i], targets[i]});
      if (where < 0) ++tally.lost;
      at_targets += where == 1 ? 1 : 0;
    }
    for (const auto& [rel, digest] : test::FileTree(destination)) {
      EXPECT_EQ(rel.find(kMoveCopyPrefix), std::string::npos) << "a copy left: " << rel;
    }
    return at_targets;
  }
};

// Runs args in a forked child that catches the interrupts and raises signal_number at the k-th
// pass of step on a path below `below`; its exit status and standard error.
CliRun InterruptedAt(Step step, int k, int signal_number, const std::vector<std::string>& args,
                     const std::string& below = "/") {
  const test::ChildOutcome child = test::RunInChild(
      [&] {
        CatchInterrupts();
        int passes = 0;
        const test::OnStep at(step, [&](std::string_view path) {
          if (path.starts_with(below) && ++passes == k) ::raise(signal_number);
        });
        const CliRun run = RunCliHere(args);
        return std::to_string(run.code) + "\n" + run.err;
      },
      false);
  CliRun run;
  EXPECT_EQ(child.exit_code, 0) << "the child did not end by itself: " << child.text;
  const std::size_t line = child.text.find('\n');
  if (line == std::string::npos) return run;
  run.code = std::stoi(child.text.substr(0, line));
  run.err = child.text.substr(line + 1);
  return run;
}

std::string Summary(const std::string& err) {
  const std::size_t at = err.rfind("identify: ");
  return at == std::string::npos ? std::string() : err.substr(at);
}

TEST(Interrupted, TheRunFinishesTheFileInHandCountsItTrulyAndStops) {
  struct Case {
    const char* name;
    bool across;  // the input on /dev/shm, the destination on the temporary folder's disk
    Step step;
    int k;
    int signal_number;
    const char* said;
  };
  const Case kCases[] = {
      {"Ctrl+C while a copy across file systems is written", true, Step::kMoveCopyFilled, 2, SIGINT,
       "morvelin-cli: stopped by SIGINT (Ctrl+C): "},
      {"Ctrl+C right after the copy took the target's name", true, Step::kMoveCopyNamed, 1, SIGINT,
       "morvelin-cli: stopped by SIGINT (Ctrl+C): "},
      {"SIGTERM right after a rename", false, Step::kMoveRenamed, 3, SIGTERM,
       "morvelin-cli: stopped by SIGTERM: "},
      {"Ctrl+C while a file is read for its CRC-32", false, Step::kFileRead, 1, SIGINT,
       "morvelin-cli: stopped by SIGINT (Ctrl+C): "},
  };
  test::Tally tally;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene scene(c.across ? "/dev/shm" : "");
    if (c.across && !test::OnTwoFileSystems("/dev/shm", scene.destination_root.Path())) {
      std::cout << "[ skipped  ] " << c.name << ": /dev/shm and the temporary folder are one"
                << std::endl;
      continue;
    }
    // The database is read too; the files' reads are the ones below the input folder.
    const std::string below = c.step == Step::kFileRead ? scene.input + "/" : "/";
    const CliRun run = InterruptedAt(c.step, c.k, c.signal_number, scene.Identify(), below);
    ++tally.faults;
    // The file whose turn it was is the last to move: a read stops after its file moves too.
    const int moved = c.step == Step::kFileRead ? 1 : c.k;
    EXPECT_EQ(run.code, kExitInterrupted + c.signal_number) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_NE(Summary(run.err).find(", moved " + std::to_string(moved) + ", "), std::string::npos)
        << run.err;
    EXPECT_EQ(scene.AtTargets(tally), moved);

    const std::vector<JournalSummary> journals = ListJournals(scene.journals);
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(journals[0].moved, static_cast<std::size_t>(moved));
    EXPECT_EQ(journals[0].interrupted, 0u) << "every file the run took up has its outcome";

    const CliRun undo = RunCliHere({"undo", "--last", "--quiet"});
    EXPECT_EQ(undo.code, 0) << undo.err;
    EXPECT_EQ(scene.AtTargets(tally), 0);
  }
}

// An undo stopped by Ctrl+C says truly how many files it put back; run again, it finishes.
TEST(Interrupted, AnUndoStopsBetweenTwoFilesAndFinishesWhenRunAgain) {
  test::Tally tally;
  const Scene scene("");
  ASSERT_EQ(RunCliHere(scene.Identify()).code, 0);
  ASSERT_EQ(scene.AtTargets(tally), kFiles);

  const CliRun stopped = InterruptedAt(Step::kMoveRenamed, 2, SIGINT, {"undo", "--last"});
  ++tally.faults;
  EXPECT_EQ(stopped.code, kExitInterrupted + SIGINT) << stopped.err;
  EXPECT_NE(stopped.err.find("morvelin-cli: stopped by SIGINT (Ctrl+C): "), std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.err.find("undo: put back 2, "), std::string::npos) << stopped.err;
  EXPECT_EQ(scene.AtTargets(tally), kFiles - 2);
  ASSERT_TRUE(NewestRunWithFilesOut(scene.journals).has_value());

  const CliRun again = RunCliHere({"undo", "--last", "--quiet"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(scene.AtTargets(tally), 0);
}

}  // namespace
}  // namespace morvelin
