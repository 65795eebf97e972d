// The journal a run writes, read back: its lines, names, what a killed run leaves.
#include "runs/Journal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "core/JsonText.h"
#include "platform/Steps.h"
#include "runs/IdentifyFiles.h"
#include "runs/JournalList.h"
#include "runs/JournalRead.h"
#include "support/ChildProcess.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "support/UndoSample.h"

namespace morvelin {
namespace {

using test::RecordingHost;
using test::TempDir;

FileCrc CrcOf(std::uint32_t crc, FileIdentity identity) { return {crc, 0, identity}; }

TEST(JournalWriter, WritesAHeaderThenAnIntentAndAnOutcomePerFile) {
  TempDir dir;
  IdentifySettings settings;
  settings.input_folder = "relative/in";
  settings.destination_root = "/abs/lib";
  settings.placement_mode = 2;
  settings.include_subfolders = true;
  // \xFF never occurs in valid UTF-8, so this name, like the source below, shows that arbitrary
  // file name bytes survive the journal and its JSON.
  settings.database_files = {"a.txt", "b\xFF.txt"};
  JournalWriter journal(dir / "state/j", settings);
  EXPECT_EQ(journal.Path(), "") << "nothing is made before the first file";
  const FileIdentity id{7, 1234567890123ull, 9, 1600000000, 5};
  journal.Intent(4, "relative/in/x\xFF", "/abs/lib/x", "000000000009", CrcOf(0xCBF43926u, id));
  journal.Outcome(4, PlaceOutcome::kMoved, {"/abs/lib/new", "/abs/lib/new/er"});
  journal.Intent(6, "/in/y", "/abs/lib/y", "000000000001", FileCrc{0x12u, 0, std::nullopt});
  journal.Outcome(6, PlaceOutcome::kExists, {});
  journal.Close();

  const std::string text = test::ReadFileBytes(journal.Path());
  std::vector<JsonObject> lines;
  // Walks the text line by line. Bytes after the last newline, such as room reserved but not used,
  // would fail the search for '\n', so a closed journal has to end exactly at its last line.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the file ends in a whole line";
    const auto line = ParseJsonObject(text.substr(at, end - at));
    ASSERT_TRUE(line.has_value()) << text.substr(at, end - at);
    lines.push_back(*line);
    at = end + 1;
  }
  // One header, then an intent and an outcome for each of the two files.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(JsonText(lines[0], "input"), "relative/in");
  EXPECT_EQ(JsonInt(lines[0], "mode"), 2);
  EXPECT_EQ(lines[0].at("databases").items, settings.database_files);
  EXPECT_EQ(JsonText(lines[1], "source"), "relative/in/x\xFF");
  EXPECT_EQ(JsonText(lines[1], "crc"), "CBF43926");
  EXPECT_EQ(JsonUint(lines[1], "size"), 9u);
  EXPECT_EQ(JsonUint(lines[1], "inode"), 1234567890123ull);
  // Seconds and nanoseconds are joined in one number: 1600000000 * 1000000000 + 5.
  EXPECT_EQ(JsonInt(lines[1], "mtime_ns"), 1600000000000000005ll);
  EXPECT_EQ(JsonText(lines[2], "outcome"), "moved");
  EXPECT_EQ(lines[3].count("inode"), 0u) << "no identity was taken";
  EXPECT_EQ(JsonText(lines[4], "outcome"), "exists");

  // The same text again, now through the reader, which pairs each intent with its outcome: four
  // lines become two entries.
  const auto read = ParseRunJournal(text);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), 2u);
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(read->input, cwd + "/relative/in") << "read against the run's working folder";
  EXPECT_EQ(read->entries[0].source, cwd + "/relative/in/x\xFF");
  EXPECT_EQ(read->entries[0].identity, id);
  EXPECT_EQ(read->entries[0].crc, 0xCBF43926u);
  EXPECT_EQ(read->entries[1].identity, std::nullopt);
  EXPECT_EQ(read->folders, (std::vector<std::string>{"/abs/lib/new", "/abs/lib/new/er"}));
  // Only file 4 counts; the outcome "exists" of file 6 says that it was not moved.
  EXPECT_EQ(read->MayHaveMovedCount(), 1u);
}

TEST(JournalWriter, TwoRunsOfOneMomentGetTwoJournalsThatSortAsTheyStarted) {
  EXPECT_EQ(JournalFileName("2026-12-22T10:05:13.123456789Z"), "20261222T100513.123456789Z.jsonl");
  EXPECT_EQ(JournalFileName("2026-12-22T10:05:13.123456789Z", 1),
            "20261222T100513.123456789_2Z.jsonl");
  // The names differ first where one has 'Z' and the other '_'. 'Z' is the smaller byte, so the
  // plain name sorts before the one with "_2".
  EXPECT_LT(JournalFileName("2026-12-22T10:05:13.123456789Z"),
            JournalFileName("2026-12-22T10:05:13.123456789Z", 1));
  // Decided before the suffix matters: ...789 and ...790 differ in the eighth digit of the
  // fraction, 8 against 9.
  EXPECT_LT(JournalFileName("2026-12-22T10:05:13.123456789Z", 1),
            JournalFileName("2026-12-22T10:05:13.123456790Z"));

  TempDir dir;
  IdentifySettings settings;
  JournalWriter a(dir.Path(), settings), b(dir.Path(), settings);
  // The file is made at the first intent, not in the constructor, so both writers need one before
  // their paths can be compared.
  a.Intent(0, "/s", "/t", "1", FileCrc{});
  b.Intent(0, "/s", "/t", "1", FileCrc{});
  EXPECT_NE(a.Path(), b.Path());
  a.Close();
  b.Close();
  EXPECT_EQ(ListJournals(dir.Path()).size(), 2u);
}

TEST(JournalWriter, AKilledRunLeavesItsWholeLinesAndTheReaderStopsAtTheUnusedRoom) {
  TempDir dir;
  // A child is needed because SIGKILL ends the whole process at once: neither Close nor the
  // writer's destructor runs, and the file stays as the last write left it.
  const test::ChildOutcome child = test::RunInChild(
      [&] {
        IdentifySettings settings;
        JournalWriter journal(dir / "j", settings, 1000);  // never synced before the kill
        journal.Intent(0, "/in/a", "/lib/a", "5", FileCrc{});
        journal.Outcome(0, PlaceOutcome::kMoved, {});
        journal.Intent(1, "/in/b", "/lib/b", "6", FileCrc{});
        ::raise(SIGKILL);
        // Never reached; it gives the lambda the string result that RunInChild's other callers
        // return too.
        return std::string();
      },
      false);
  // A child ended by a signal is reported as the negative signal number.
  ASSERT_EQ(child.exit_code, -SIGKILL);
  const auto summary = LastJournal(dir / "j");
  ASSERT_TRUE(summary.has_value());
  const std::string text = test::ReadFileBytes(summary->path);
  // Also fails if there is no zero byte at all, since find then returns npos, the largest value of
  // its type.
  EXPECT_GT(text.size(), text.find('\0')) << "the room a killed run had not used is zeros";
  const auto read = ParseRunJournal(text);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), 2u);
  EXPECT_EQ(read->entries[0].outcome, "moved");
  EXPECT_EQ(read->entries[1].outcome, "") << "stopped between its intent and its outcome";
  EXPECT_EQ(summary->moved, 1u) << "the file stopped half-way is neither at /in/b nor at /lib/b";
  EXPECT_EQ(summary->interrupted, 1u);
  // The whole lines end where the zeros begin, so this length is the offset just past the last
  // newline.
  EXPECT_EQ(read->whole_length, text.find('\0'));

  // A line cut in the middle is passed over, and what follows it still counts.
  const std::string cut = text.substr(0, read->whole_length) + "{\"file\":2,\"sour";
  const auto read_cut = ParseRunJournal(cut);
  ASSERT_TRUE(read_cut.has_value());
  EXPECT_EQ(read_cut->entries.size(), 2u);
  // The cut line has no newline, so it adds neither an entry nor any whole length.
  EXPECT_EQ(read_cut->whole_length, read->whole_length);
}

TEST(JournalWriter, ADryRunAndARunThatMovesNothingWriteNoJournal) {
  TempDir dir;
  IdentifySettings settings;
  settings.input_folder = dir / "in";
  settings.include_subfolders = true;
  settings.destination_root = dir / "lib";
  settings.database_files = {dir.Write("db.txt", test::SampleDatabase())};
  test::WriteSampleInput(settings.input_folder);
  // The dry run comes first and uses a database that does identify files, so only the dry_run flag
  // keeps the journal away. It moves nothing, so the second pass finds the same input; that pass
  // runs for real, but with a database that has no records.
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "nothing identified");
    if (!dry) settings.database_files = {dir.Write("none.txt", "// no records\r\n")};
    JournalWriter journal(dir / "j", settings);
    IdentifyOptions options;
    options.dry_run = dry;
    options.journal = &journal;
    RecordingHost host;
    IdentifyFiles(settings, host, options);
    journal.Close();
    EXPECT_EQ(journal.Path(), "");
    // Path() is still empty, so the writer never made a file, and listing the journal folder must
    // give an empty result rather than an error.
    EXPECT_TRUE(ListJournals(dir / "j").empty());
  }
}

// Before each move begins, the lines up to its intent have been synced: the journal's sync
// step comes between any two moves, and before the first. The folder's own listing decides
// the order of the files, so each sync is checked against the move that follows it.
TEST(JournalWriter, EveryMoveComesAfterASyncOfItsIntent) {
  TempDir dir;
  IdentifySettings settings;
  settings.input_folder = dir / "in";
  settings.include_subfolders = true;
  settings.destination_root = dir / "lib";
  settings.database_files = {dir.Write("db.txt", test::SampleDatabase())};
  test::WriteSampleInput(settings.input_folder);
  JournalWriter journal(dir / "j", settings);
  std::vector<std::string> events;
  // Turns the steps of the run into one ordered list of strings, "synced <target>" and "moved
  // <target>", which is checked once the run is over.
  struct Recorder final : StepListener {
    std::vector<std::string>* events;
    void Reached(Step step, std::string_view path) override {
      if (step == Step::kJournalSynced) {
        // What is durable now, read back: the last intent in it names the next move.
        const auto read = ParseRunJournal(test::ReadFileBytes(std::string(path)));
        events->push_back("synced " + (read && !read->entries.empty() ? read->entries.back().target
                                                                      : std::string("nothing")));
      }
      if (step == Step::kMoveRenamed) events->push_back("moved " + std::string(path));
    }
  } recorder;
  recorder.events = &events;
  SetStepListener(&recorder);
  IdentifyOptions options;
  options.journal = &journal;
  RecordingHost host;
  IdentifyFiles(settings, host, options);
  // The listener is installed by pointer and recorder is a local, so it is taken out before the
  // test ends; the sync that Close may make is not recorded either.
  SetStepListener(nullptr);
  journal.Close();

  std::size_t moves = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (events[i].rfind("moved ", 0) != 0) continue;
    ++moves;
    ASSERT_GT(i, 0u) << events[i] << " before any sync";
    // substr(6) drops "moved ", leaving the target. For a move to /lib/x the event just before
    // must be "synced /lib/x"; a second move without its own sync would have another "moved" there
    // instead.
    EXPECT_EQ(events[i - 1], "synced " + events[i].substr(6)) << "before " << events[i];
  }
  // Without this count the loop would also pass if no move had been recorded at all.
  EXPECT_EQ(moves, test::kSampleIdentified);
}

TEST(ParseRunJournal, KnowsNoJournalAndPassesOverLinesOfUnknownFiles) {
  EXPECT_FALSE(ParseRunJournal("").has_value());
  // A well-formed header, but with the number 2, where the journal accepted below has 1.
  EXPECT_FALSE(ParseRunJournal("{\"morvelin_journal\":2}\n").has_value());
  EXPECT_FALSE(ParseRunJournal("not json\n").has_value());
  // File 9 has an outcome and an undo but no intent, so both lines are passed over. File 1 is
  // dropped for its CRC "zz", which is not hexadecimal, and file 2 remains as the only entry.
  const auto read = ParseRunJournal(
      "{\"morvelin_journal\":1,\"started\":\"t\"}\n"
      "{\"file\":9,\"outcome\":\"moved\"}\n"
      "{\"undone\":9}\n"
      "{\"file\":1,\"source\":\"/a\",\"target\":\"/b\",\"size\":1,\"crc\":\"zz\"}\n"
      "{\"file\":2,\"source\":\"/a\",\"target\":\"/b\",\"size\":1,\"crc\":\"0000000A\"}\n"
      "{\"undo\":\"finished\",\"put_back\":0,\"left\":1}\n");
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), 1u) << "the intent with a bad CRC is passed over";
  // The CRC text is read as hexadecimal: 0000000A is 10.
  EXPECT_EQ(read->entries[0].crc, 10u);
  EXPECT_EQ(read->undos_finished, 1u);
  EXPECT_EQ(read->last_undo_left, 1u);
}

}  // namespace
}  // namespace morvelin
