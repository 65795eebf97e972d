// The undo and journal commands, and the journal an identify command writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "cli/Commands.h"
#include "runs/identify/IdentifyFiles.h"
#include "runs/journal/Journal.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::CliRun;
using test::Lines;
using test::ReadFileBytes;
using test::RunCliHere;
using test::Snapshot;
using test::TempDir;

// A fixture with its own journal folder, made the one the commands use.
struct Fixture {
  TempDir dir;
  std::string db;
  // Points XDG_STATE_HOME into the temporary folder. The variable belongs to the whole process and
  // is not put back, so the latest Fixture decides where the commands look for journals; two alive
  // at once would share one place.
  Fixture() {
    db = test::MakeIdentifyFixture(dir.Path());
    ::unlink((dir / "in/sub/deeper/vanished.bin").c_str());
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  }
  // Arguments for a run that moves files from in to lib. "--choose first" keeps it from waiting
  // for an answer. The input folder must stay at index 2, because a test below replaces it there.
  std::vector<std::string> Identify() const {
    return {"identify", "--in",      dir / "in", "--subdirs", "--db",   db,
            "--to",     dir / "lib", "--choose", "first",     "--quiet"};
  }
  // Must match the path the commands derive from XDG_STATE_HOME. The fixture does not create this
  // folder, and one test relies on its absence.
  std::string Journals() const { return dir / "state/morvelin/journal"; }
};

TEST(ParseCommandLine, UndoTakesTheLastOrOneJournal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // nullptr: parses
  };
  const Case kCases[] = {
      {"nothing named", {"undo"}, "undo: give either --last or one JOURNAL"},
      {"both", {"undo", "--last", "j"}, "undo: give either --last or one JOURNAL"},
      {"two journals", {"undo", "a", "b"}, "undo: one journal at a time, not also 'b'"},
      {"unknown option", {"undo", "--all"}, "undo: unknown option '--all'"},
      {"journal takes nothing", {"journal", "x"}, "journal: unknown option 'x'"},
      {"last", {"undo", "--last", "--dry-run", "--quiet"}, nullptr},
      {"named", {"undo", "/some/j.jsonl"}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      try {
        (void)ParseCommandLine(c.args);
        ADD_FAILURE() << "parsed";
      } catch (const UsageError& e) {
        // Only the beginning is compared, so the message may go on after the expected text.
        EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
      }
      continue;
    }
    const ParsedCommand parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.kind, ParsedCommand::Kind::kUndo);
  }
  const ParsedCommand last = ParseCommandLine({"undo", "--last", "--dry-run"});
  EXPECT_TRUE(last.undo.last);
  EXPECT_TRUE(last.undo.dry_run);
  EXPECT_EQ(ParseCommandLine({"undo", "j"}).undo.journal_path, "j");
  // Help is accepted without --last or a journal, although a bare "undo" is refused.
  EXPECT_EQ(ParseCommandLine({"undo", "--help"}).help_text, UndoHelp());
  EXPECT_EQ(ParseCommandLine({"journal"}).kind, ParsedCommand::Kind::kJournal);
}

TEST(RunUndo, ListsDryRunsConflictsThenPutsAllBackAndSaysSoTheThirdTime) {
  Fixture f;
  const auto in_before = Snapshot(f.dir / "in");
  ASSERT_EQ(RunCliHere(f.Identify()).code, test::FixtureFinishedExit());

  CliRun list = RunCliHere({"journal"});
  ASSERT_EQ(list.code, 0) << list.err;
  std::vector<std::string> rows = Lines(list.out);
  ASSERT_EQ(rows.size(), 2u) << list.out;
  EXPECT_EQ(rows[0], "started\tmoved\tundone\tinput\tdestination\tjournal\tnote");
  // The tabs around the numbers pin whole columns: 4 moved, 0 undone. The journal's file name is
  // not known in advance, so the match stops at its folder.
  EXPECT_NE(rows[1].find("\t4\t0\t" + (f.dir / "in") + "\t" + (f.dir / "lib") + "\t" +
                         f.Journals() + "/"),
            std::string::npos)
      << rows[1];

  // The plan goes to standard output and appears despite --quiet, one line for each of the four
  // files. That the dry run moved nothing shows later, when the real undo still finds 4 files out.
  const CliRun dry = RunCliHere({"undo", "--last", "--dry-run", "--quiet"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(Lines(dry.out).size(), 4u) << dry.out;
  EXPECT_NE(dry.out.find("would put back " + (f.dir / "lib/Книги/Кнут/a.pdf") + " -> " +
                         (f.dir / "in/a.pdf") + "\n"),
            std::string::npos)
      << dry.out;

  // Ten bytes, the same length as the "duplicate!" written back further down, so the size alone
  // cannot give the change away.
  f.dir.Write("lib/Дубли/dup.dat", "changed!!!");
  const CliRun first = RunCliHere({"undo", "--last", "--quiet"});
  EXPECT_EQ(first.code, kExitNotPutBack) << first.err;
  const std::vector<std::string> err = Lines(first.err);
  // One line names the run before anything is moved, one names the file held back, and one gives
  // the totals.
  ASSERT_EQ(err.size(), 3u) << first.err;
  EXPECT_EQ(err[0].rfind("undo: the run started ", 0), 0u) << err[0];
  EXPECT_NE(err[0].find(" UTC, from " + (f.dir / "in") + " into " + (f.dir / "lib") +
                        ": 4 files out (" + f.Journals() + "/"),
            std::string::npos)
      << err[0];
  EXPECT_EQ(err[1],
            "Файл изменён после переноса, не возвращён!(Error) " + (f.dir / "lib/Дубли/dup.dat"));
  EXPECT_EQ(err[2].rfind("undo: put back 3, already back 0, not put back 1, folders removed ", 0),
            0u)
      << err[2];
  rows = Lines(RunCliHere({"journal"}).out);
  ASSERT_EQ(rows.size(), 2u);
  // The journal now counts 3 of 4 as undone, so the run still has a file out and --last finds it
  // again.
  EXPECT_NE(rows[1].find("\t4\t3\t"), std::string::npos) << rows[1];

  // With the old content back, the file that was refused can return. The second undo has only this
  // one left to do.
  f.dir.Write("lib/Дубли/dup.dat", "duplicate!");
  const CliRun second = RunCliHere({"undo", "--last", "--quiet"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(Snapshot(f.dir / "in"), in_before);
  EXPECT_EQ(Snapshot(f.dir / "lib"), (std::map<std::string, std::string>{}))
      << "every folder the run made is gone again";

  // Nothing left to do is one line in the command's own words.
  const CliRun third = RunCliHere({"undo", "--last", "--quiet"});
  // Having nothing to put back is a success, not an error.
  EXPECT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(Lines(third.err), std::vector<std::string>{"undo: nothing to put back: no run in " +
                                                       f.Journals() + " has files out"});
}

// A later run whose targets all existed moved nothing: the listing says so, and undo --last
// passes over it to the run that moved files, naming that run before it acts. Either journal
// undone by name when nothing of it is out is one line, and changes nothing.
TEST(RunUndo, TheLastRunIsTheNewestWithFilesOutAndNothingToDoIsOneLine) {
  Fixture f;
  const auto in_before = Snapshot(f.dir / "in");
  ASSERT_EQ(RunCliHere(f.Identify()).code, test::FixtureFinishedExit());
  // Copies of files the first run has already placed, taken from the snapshot because the
  // originals have left the input folder. Their targets exist, so the second run moves none of
  // them.
  for (const char* name : {"a.pdf", "b.txt", "dup.dat"})
    f.dir.Write(std::string("again/") + name, in_before.at(name));
  std::vector<std::string> again = f.Identify();
  again[2] = f.dir / "again";
  const CliRun second = RunCliHere(again);
  // Targets that already exist do not make the run fail.
  ASSERT_EQ(second.code, 0) << second.err;
  const auto lib_before = Snapshot(f.dir / "lib");

  std::vector<std::string> rows = Lines(RunCliHere({"journal"}).out);
  ASSERT_EQ(rows.size(), 3u);
  // The note is the last column, so an empty one leaves the row ending in a tab.
  EXPECT_TRUE(rows[1].ends_with("\t")) << "the first run has no note: " << rows[1];
  EXPECT_NE(rows[2].find("\t0\t0\t" + (f.dir / "again") + "\t"), std::string::npos) << rows[2];
  EXPECT_TRUE(rows[2].ends_with("\tmoved nothing")) << rows[2];
  // Takes the row from the journal's path to its end, so the note is still attached; path_of cuts
  // it off at the tab.
  const std::string first_journal = rows[1].substr(rows[1].find(f.Journals()));
  const std::string empty_journal = rows[2].substr(rows[2].find(f.Journals()));
  const auto path_of = [](const std::string& row_tail) {
    return row_tail.substr(0, row_tail.find('\t'));
  };

  const CliRun nothing = RunCliHere({"undo", path_of(empty_journal), "--quiet"});
  EXPECT_EQ(nothing.code, 0);
  EXPECT_EQ(Lines(nothing.err), std::vector<std::string>{"undo: nothing to do: the run moved no "
                                                         "file (" +
                                                         path_of(empty_journal) + ")"});
  EXPECT_EQ(Snapshot(f.dir / "lib"), lib_before);

  const CliRun dry = RunCliHere({"undo", "--last", "--dry-run", "--quiet"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  // The newest journal has no file out, so these four lines can only come from the older run.
  EXPECT_EQ(Lines(dry.out).size(), 4u) << "the four files of the first run: " << dry.out;
  const CliRun undo = RunCliHere({"undo", "--last", "--quiet"});
  EXPECT_EQ(undo.code, 0) << undo.err;
  // The listing's start time has ten characters of date, one separator, then eight of time from
  // position 11. The undo message shows the same moment with a space between them, so it is
  // rebuilt here from the row.
  EXPECT_EQ(Lines(undo.err).front(), "undo: the run started " + rows[1].substr(0, 10) + " " +
                                         rows[1].substr(11, 8) + " UTC, from " + (f.dir / "in") +
                                         " into " + (f.dir / "lib") + ": 4 files out (" +
                                         path_of(first_journal) + ")");
  EXPECT_EQ(Snapshot(f.dir / "in"), in_before);

  const CliRun back = RunCliHere({"undo", path_of(first_journal), "--quiet"});
  EXPECT_EQ(back.code, 0);
  EXPECT_EQ(Lines(back.err),
            std::vector<std::string>{"undo: nothing to do: every file of the run is back (" +
                                     path_of(first_journal) + ")"});
}

// A run stopped while a file was on its way, the file still at its source: the listing
// counts it as interrupted, not moved, and undo --last still takes that run up (a copy the
// move left beside the target is the undo's to remove) and names it so.
TEST(RunUndo, AFileStoppedOnItsWayCountsAsInterruptedUntilAnUndoLooksAtIt) {
  Fixture f;
  IdentifySettings settings;
  settings.input_folder = f.dir / "in";
  settings.destination_root = f.dir / "lib";
  // Writes the journal by hand instead of running identify, which gives the state of a stopped run
  // without having to interrupt one.
  JournalWriter writer(f.Journals(), settings);
  const std::string source = f.dir / "in/a.pdf";
  // Announces a move and records no result for it. The file itself is not touched: it still holds
  // "123456789", whose CRC-32 is the 0xCBF43926 given here.
  writer.Intent(0, source, f.dir / "lib/Книги/a.pdf", "000000000009",
                FileCrc{0xCBF43926u, 0, std::nullopt});
  writer.Close();

  std::vector<std::string> rows = Lines(RunCliHere({"journal"}).out);
  ASSERT_EQ(rows.size(), 2u);
  // An intent without a result does not count as moved, so both numbers are 0.
  EXPECT_NE(rows[1].find("\t0\t0\t" + (f.dir / "in") + "\t"), std::string::npos) << rows[1];
  EXPECT_TRUE(rows[1].ends_with("\tinterrupted 1")) << rows[1];

  const CliRun undo = RunCliHere({"undo", "--last", "--quiet"});
  EXPECT_EQ(undo.code, 0) << undo.err;
  EXPECT_NE(Lines(undo.err).front().find(": 0 files out, 1 stopped half-way ("), std::string::npos)
      << undo.err;
  EXPECT_EQ(ReadFileBytes(source), "123456789");
  rows = Lines(RunCliHere({"journal"}).out);
  ASSERT_EQ(rows.size(), 2u);
  // The undo has settled the open entry in the journal: the same row no longer says "interrupted
  // 1", and --last has no reason to take the run up again.
  EXPECT_TRUE(rows[1].ends_with("\tmoved nothing")) << rows[1];
}

TEST(RunUndo, WithoutAJournalOrWithAMissingOneExitsOne) {
  Fixture f;
  // No run has taken place in this fixture, so there is no journal to find.
  const CliRun none = RunCliHere({"undo", "--last"});
  EXPECT_EQ(none.code, kExitError);
  EXPECT_EQ(Lines(none.err).front(), "morvelin-cli: undo: no journal in " + f.Journals());
  const CliRun missing = RunCliHere({"undo", f.dir / "nowhere.jsonl", "--quiet"});
  EXPECT_EQ(missing.code, kExitError);
  EXPECT_NE(missing.err.find(f.dir / "nowhere.jsonl"), std::string::npos) << missing.err;
  // Unlike undo, the listing treats the absence of journals as an ordinary, empty result.
  const CliRun list = RunCliHere({"journal"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(Lines(list.out).size(), 1u) << "the header only";
}

TEST(RunUndo, AJournalOthersMayWriteIsRefusedByNameAndAsTheLast) {
  Fixture f;
  const auto in_before = Snapshot(f.dir / "in");
  ASSERT_EQ(RunCliHere(f.Identify()).code, test::FixtureFinishedExit());
  std::vector<std::string> journals;
  // The journal's name is chosen by the run, so it is found by reading the folder, which must hold
  // exactly one.
  for (const auto& entry : std::filesystem::directory_iterator(f.Journals()))
    journals.push_back(entry.path().string());
  ASSERT_EQ(journals.size(), 1u);
  const std::string journal = journals[0];
  // Lets group and others write. chmod sets the mode exactly, whatever the umask.
  ASSERT_EQ(::chmod(journal.c_str(), 0666), 0);
  const auto lib_before = Snapshot(f.dir / "lib");
  // Both ways of reaching the journal must refuse it. In particular, --last must not report that
  // there is nothing to do.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"undo", "--last", "--quiet"},
        std::vector<std::string>{"undo", journal, "--quiet"}}) {
    SCOPED_TRACE(args[1]);
    const CliRun refused = RunCliHere(args);
    EXPECT_EQ(refused.code, kExitError);
    EXPECT_NE(refused.err.find(
                  "morvelin-cli: Журнал чужой или открыт другим на запись, отмена невозможна: " +
                  journal + "\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(Snapshot(f.dir / "lib"), lib_before);
  }
  // The same journal is accepted once its mode is narrowed, which shows that the refusal came from
  // the mode alone and left the journal usable.
  ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
  EXPECT_EQ(RunCliHere({"undo", "--last", "--quiet"}).code, 0);
  EXPECT_EQ(Snapshot(f.dir / "in"), in_before);
}

TEST(RunIdentify, AJournalThatCannotBeMadeEndsTheRunBeforeAnyMove) {
  Fixture f;
  // XDG_STATE_HOME now names a regular file, so no folder can be made beneath it, not even by
  // root.
  f.dir.Write("state", "a file where the state folder should be");
  const auto in_before = Snapshot(f.dir / "in");
  const CliRun run = RunCliHere(f.Identify());
  EXPECT_EQ(run.code, kExitError);
  EXPECT_NE(run.err.find("morvelin-cli: Не удаётся создать файл \"" + (f.dir / "state")),
            std::string::npos)
      << run.err;
  // The journal has to exist before the first move; otherwise files could leave the input folder
  // with no record to bring them back.
  EXPECT_EQ(Snapshot(f.dir / "in"), in_before);
}

}  // namespace
}  // namespace morvelin
