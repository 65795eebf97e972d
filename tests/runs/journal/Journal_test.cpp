// The journal a run writes, read back: its lines, names, what a killed run leaves.
#include "runs/journal/Journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "core/JsonText.h"
#include "core/Scanner.h"
#include "platform/JournalFile.h"
#include "platform/PathIdentity.h"
#include "platform/Steps.h"
#include "runs/identify/IdentifyFiles.h"
#include "runs/journal/JournalList.h"
#include "runs/journal/JournalRead.h"
#include "runs/journal/Undo.h"
#include "support/ChildProcess.h"
#include "support/RecordingHost.h"
#include "support/StepListeners.h"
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
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the file ends in a whole line";
    const auto line = ParseJsonObject(text.substr(at, end - at));
    ASSERT_TRUE(line.has_value()) << text.substr(at, end - at);
    lines.push_back(*line);
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(JsonText(lines[0], "input"), "relative/in");
  EXPECT_EQ(JsonInt(lines[0], "mode"), 2);
  EXPECT_EQ(lines[0].at("databases").items, settings.database_files);
  EXPECT_EQ(JsonText(lines[1], "source"), "relative/in/x\xFF");
  EXPECT_EQ(JsonText(lines[1], "crc"), "CBF43926");
  EXPECT_EQ(JsonUint(lines[1], "size"), 9u);
  EXPECT_EQ(JsonUint(lines[1], "inode"), 1234567890123ull);
  EXPECT_EQ(JsonInt(lines[1], "mtime_ns"), 1600000000000000005ll);
  EXPECT_EQ(JsonText(lines[2], "outcome"), "moved");
  EXPECT_EQ(lines[3].count("inode"), 0u) << "no identity was taken";
  EXPECT_EQ(JsonText(lines[4], "outcome"), "exists");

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
  EXPECT_EQ(read->MayHaveMovedCount(), 1u);
}

TEST(JournalWriter, AFolderNotMadeIsAFailedFileAsInTheReportAndNoFolderStillReadsAsStayed) {
  TempDir dir;
  JournalWriter journal(dir / "j", IdentifySettings{});
  journal.Intent(0, "/in/a", "/lib/A/a", "1", FileCrc{});
  journal.Outcome(0, PlaceOutcome::kNoFolder, {"/lib/A"});
  journal.Intent(1, "/in/b", "/lib/b", "1", FileCrc{});
  journal.Outcome(1, PlaceOutcome::kMoved, {});
  journal.Close();
  const std::string text = test::ReadFileBytes(journal.Path());
  const std::size_t failed = text.find("\"outcome\":\"failed\"");
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_EQ(text.find("no-folder"), std::string::npos);

  // A journal that says "no-folder" for that file, as stored journals may, reads the same.
  std::string stored = text;
  stored.replace(failed, std::string("\"outcome\":\"failed\"").size(), "\"outcome\":\"no-folder\"");
  for (const std::string& t : {text, stored}) {
    const auto read = ParseRunJournal(t);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->entries.size(), 2u);
    EXPECT_FALSE(read->entries[0].MayHaveMoved());
    EXPECT_TRUE(read->entries[1].MayHaveMoved());
    EXPECT_EQ(read->MayHaveMovedCount(), 1u);
  }
}

TEST(JournalWriter, TwoRunsOfOneMomentGetTwoJournalsThatSortAsTheyStarted) {
  EXPECT_EQ(JournalFileName("2026-12-22T10:05:13.123456789Z"), "20261222T100513.123456789Z.jsonl");
  EXPECT_EQ(JournalFileName("2026-12-22T10:05:13.123456789Z", 1),
            "20261222T100513.123456789_2Z.jsonl");
  EXPECT_LT(JournalFileName("2026-12-22T10:05:13.123456789Z"),
            JournalFileName("2026-12-22T10:05:13.123456789Z", 1));
  EXPECT_LT(JournalFileName("2026-12-22T10:05:13.123456789Z", 1),
            JournalFileName("2026-12-22T10:05:13.123456790Z"));

  TempDir dir;
  IdentifySettings settings;
  JournalWriter a(dir.Path(), settings), b(dir.Path(), settings);
  a.Intent(0, "/s", "/t", "1", FileCrc{});
  b.Intent(0, "/s", "/t", "1", FileCrc{});
  EXPECT_NE(a.Path(), b.Path());
  a.Close();
  b.Close();
  EXPECT_EQ(ListJournals(dir.Path()).size(), 2u);
}

TEST(JournalWriter, AKilledRunLeavesItsWholeLinesAndTheReaderStopsAtTheUnusedRoom) {
  TempDir dir;
  const test::ChildOutcome child = test::RunInChild(
      [&] {
        IdentifySettings settings;
        JournalWriter journal(dir / "j", settings, 1000);  // never synced before the kill
        journal.Intent(0, "/in/a", "/lib/a", "5", FileCrc{});
        journal.Outcome(0, PlaceOutcome::kMoved, {});
        journal.Intent(1, "/in/b", "/lib/b", "6", FileCrc{});
        ::raise(SIGKILL);
        return std::string();
      },
      false);
  ASSERT_EQ(child.exit_code, -SIGKILL);
  const auto summary = LastJournal(dir / "j");
  ASSERT_TRUE(summary.has_value());
  const std::string text = test::ReadFileBytes(summary->path);
  EXPECT_GT(text.size(), text.find('\0')) << "the room a killed run had not used is zeros";
  const auto read = ParseRunJournal(text);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), 2u);
  EXPECT_EQ(read->entries[0].outcome, "moved");
  EXPECT_EQ(read->entries[1].outcome, "") << "stopped between its intent and its outcome";
  EXPECT_EQ(summary->moved, 1u) << "the file stopped half-way is neither at /in/b nor at /lib/b";
  EXPECT_EQ(summary->interrupted, 1u);
  EXPECT_EQ(read->whole_length, text.find('\0'));

  // A line cut in the middle is passed over, and what follows it still counts.
  const std::string cut = text.substr(0, read->whole_length) + "{\"file\":2,\"sour";
  const auto read_cut = ParseRunJournal(cut);
  ASSERT_TRUE(read_cut.has_value());
  EXPECT_EQ(read_cut->entries.size(), 2u);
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
    EXPECT_TRUE(ListJournals(dir / "j").empty());
  }
}

// Fingerprints read ahead by workers that have all finished: every needed file is read at
// Start, and each result is at hand (ReadyAhead) before its turn, except for the files
// listed as not read yet. At its turn a file gives what was read only while it is still that
// file, unchanged, and is read again otherwise, as ParallelCrcSource does.
class ReadAheadCrcs final : public CrcSource {
 public:
  explicit ReadAheadCrcs(std::set<std::size_t> not_ready = {}) : not_ready_(std::move(not_ready)) {}
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    files_ = &files;
    for (std::size_t i = 0; i < files.Count(); ++i)
      if (needed[i]) read_[i] = FileCrc32(files.Paths[i]);
  }
  FileCrc Get(std::size_t index) override {
    taken_ = index + 1;
    const auto it = read_.find(index);
    const std::string& path = files_->Paths.at(index);
    if (it == read_.end() || !it->second.identity || IdentityAtPath(path) != it->second.identity)
      return FileCrc32(path);
    return it->second;
  }
  std::optional<FileCrc> ReadyAhead(std::size_t index) override {
    const auto it = read_.find(index);
    if (index < taken_ || not_ready_.count(index) != 0 || it == read_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::set<std::size_t> not_ready_;
  const FoundFiles* files_ = nullptr;
  std::map<std::size_t, FileCrc> read_;
  std::size_t taken_ = 0;
};

// What the journal holds durably at each of its syncs, and each move as it happens: the
// target and the identity of the file that arrived there.
struct SyncsAndMoves final : StepListener {
  struct Event {
    bool moved;
    std::string target;                                         // moved: where to
    FileIdentity identity;                                      // moved: the file that arrived
    std::vector<std::pair<std::string, FileIdentity>> durable;  // synced: the intents in force
  };
  std::vector<Event> events;
  void Reached(Step step, std::string_view path) override {
    if (step == Step::kJournalSynced) {
      Event e{false, {}, {}, {}};
      if (const auto read = ParseRunJournal(test::ReadFileBytes(std::string(path)))) {
        for (const JournalEntry& entry : read->entries)
          if (entry.outcome != "withdrawn" && entry.identity)
            e.durable.push_back({entry.target, *entry.identity});
      }
      events.push_back(std::move(e));
    }
    if (step == Step::kMoveRenamed) {
      const std::string target(path);
      events.push_back({true, target, IdentityAtPath(target).value_or(FileIdentity{}), {}});
    }
  }
  // Checks that each move's file was named, as it arrived, by an intent durable at the last
  // sync before it; gives the syncs before the last move.
  std::size_t CheckEveryMove(std::size_t expected_moves) const {
    const Event* last_sync = nullptr;
    std::size_t moves = 0, syncs = 0, syncs_before_last_move = 0;
    for (const Event& e : events) {
      if (!e.moved) {
        last_sync = &e;
        ++syncs;
        continue;
      }
      ++moves;
      syncs_before_last_move = syncs;
      if (!last_sync) {
        ADD_FAILURE() << e.target << " moved before any sync";
        continue;
      }
      const std::pair<std::string, FileIdentity> named{e.target, e.identity};
      EXPECT_EQ(std::count(last_sync->durable.begin(), last_sync->durable.end(), named), 1)
          << e.target << " moved before an intent naming it as it is was synced";
    }
    EXPECT_EQ(moves, expected_moves);
    return syncs_before_last_move;
  }
};

struct SampleRun {
  TempDir dir;
  IdentifySettings settings;
  SampleRun() {
    settings.input_folder = dir / "in";
    settings.include_subfolders = true;
    settings.destination_root = dir / "lib";
    settings.database_files = {dir.Write("db.txt", test::SampleDatabase())};
    test::WriteSampleInput(settings.input_folder);
  }
  // The listing's index of the sample file rel, once listed.
  static std::size_t IndexOf(const FoundFiles& found, const std::string& path) {
    for (std::size_t i = 0; i < found.Count(); ++i)
      if (found.Paths[i] == path) return i;
    return found.Count();
  }
};

// Before each move begins, an intent naming it as it is has been synced: the intents of the
// files read ahead (by workers, or with one job by the run itself) written in one go with
// the intent in hand. The folder's own listing decides the order of the
// files, so each move is checked against the sync before it.
TEST(JournalWriter, EveryMoveComesAfterASyncOfAnIntentNamingIt) {
  struct Case {
    const char* name;
    bool read_ahead;
    std::set<std::size_t> not_ready;
    std::size_t syncs;  // before the last move
  };
  // The sample lists five files, four of them identified; the listing's third is not read
  // yet when the look reaches it, and the look goes on from there at the next file's turn.
  const Case cases[] = {
      {"one job: the run reads the next files ahead itself", false, {}, 1},
      {"several jobs, every fingerprint read ahead", true, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleRun run;
    JournalWriter journal(run.dir / "j", run.settings);
    SyncsAndMoves recorder;
    SetStepListener(&recorder);
    ReadAheadCrcs ahead(c.not_ready);
    IdentifyOptions options;
    options.journal = &journal;
    if (c.read_ahead) options.crc_source = &ahead;
    RecordingHost host;
    IdentifyFiles(run.settings, host, options);
    SetStepListener(nullptr);
    journal.Close();
    EXPECT_EQ(recorder.CheckEveryMove(test::kSampleIdentified), c.syncs);
    const auto summary = LastJournal(run.dir / "j");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->moved, test::kSampleIdentified);
    EXPECT_EQ(summary->interrupted, 0u);
  }
}

// Workers that keep only a few files read ahead of the run: the intents go into the journal
// in groups while the files before them move, each group's sync started before the turns
// that need it and waited for only there. Every move still comes after a sync of an intent
// naming it, and the groups are few.
TEST(JournalWriter, GroupsSyncedWhileEarlierFilesMoveAreDurableBeforeTheirMoves) {
  constexpr std::size_t kFiles = 60;
  constexpr std::size_t kReadAhead = 8;
  TempDir dir;
  IdentifySettings settings;
  settings.input_folder = dir / "in";
  settings.destination_root = dir / "lib";
  std::string db = "// files read a few ahead\r\n";
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string content = test::PatternBytes(100 + i, static_cast<unsigned>(i));
    (void)dir.Write("in/f" + std::to_string(i) + ".bin", content);
    db += test::DbLine(content, "Lib");
  }
  settings.database_files = {dir.Write("db.txt", db)};
  struct FewAhead final : CrcSource {
    ReadAheadCrcs inner;
    std::size_t taken = 0;
    void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
      inner.Start(files, needed);
    }
    FileCrc Get(std::size_t index) override {
      taken = index + 1;
      return inner.Get(index);
    }
    std::optional<FileCrc> ReadyAhead(std::size_t index) override {
      if (index >= taken + kReadAhead) return std::nullopt;
      return inner.ReadyAhead(index);
    }
  } crcs;
  JournalWriter journal(dir / "j", settings);
  SyncsAndMoves recorder;
  SetStepListener(&recorder);
  IdentifyOptions options;
  options.journal = &journal;
  options.crc_source = &crcs;
  RecordingHost host;
  IdentifyFiles(settings, host, options);
  SetStepListener(nullptr);
  journal.Close();
  const std::size_t syncs = recorder.CheckEveryMove(kFiles);
  EXPECT_GT(syncs, 1u);
  EXPECT_LE(syncs, 2 * kFiles / kReadAhead) << "a group of about half the files read ahead";
  const auto summary = LastJournal(dir / "j");
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->moved, kFiles);
  EXPECT_EQ(summary->interrupted, 0u);
}

// The look ahead stops at a file whose fingerprint is not at hand, and at one the chooser
// would ask about: their intents, and those after them, wait for their turns.
TEST(JournalWriter, TheLookAheadStopsWhereATargetIsNotKnownYet) {
  for (const bool chooser : {false, true}) {
    SCOPED_TRACE(chooser ? "a file with two names, offered" : "a fingerprint not read yet");
    SampleRun run;
    const std::string second = run.settings.input_folder + "/sub/b.bin";
    if (chooser) {
      run.settings.offer_several_names = true;
      run.settings.database_files = {run.dir.Write(
          "db2.txt", test::SampleDatabase() + test::DbLine(test::SampleContent(1), "other"))};
    }
    // Which listed file it is only the listing knows: the fake learns it at Start.
    struct NotReadyAt final : CrcSource {
      ReadAheadCrcs inner;
      std::string path;
      std::size_t at = 0, first = 0;
      bool stop = false;
      void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
        at = SampleRun::IndexOf(files, path);
        while (first < needed.size() && !needed[first]) ++first;
        inner = ReadAheadCrcs(stop ? std::set<std::size_t>{at} : std::set<std::size_t>{});
        inner.Start(files, needed);
      }
      FileCrc Get(std::size_t index) override { return inner.Get(index); }
      std::optional<FileCrc> ReadyAhead(std::size_t index) override {
        return inner.ReadyAhead(index);
      }
    } crcs;
    crcs.path = second;
    crcs.stop = !chooser;
    JournalWriter journal(run.dir / "j", run.settings);
    SyncsAndMoves recorder;
    SetStepListener(&recorder);
    IdentifyOptions options;
    options.journal = &journal;
    options.crc_source = &crcs;
    RecordingHost host;
    host.ScriptChoice(0);
    IdentifyFiles(run.settings, host, options);
    SetStepListener(nullptr);
    journal.Close();
    // The syncs: one at the first identified file, one at b.bin unless it is that file.
    const std::size_t syncs = recorder.CheckEveryMove(test::kSampleIdentified);
    EXPECT_EQ(syncs, crcs.at == crcs.first ? 1u : 2u) << "b.bin is file " << crcs.at;
    if (chooser) {
      EXPECT_EQ(host.Showings().size(), 1u);
    }
  }
}

// A file changed between its reading ahead and its turn: one written to no longer matches its
// record, and its intent written ahead is withdrawn; one whose time alone changed gets a fresh
// intent, synced before its move. Neither the journal listing nor the undo takes the
// withdrawn one for a move: it stays where it is, as it is.
TEST(JournalWriter, AnIntentWrittenAheadThatItsTurnDoesNotTakeUpIsWithdrawn) {
  for (const bool workers : {true, false}) {
    SCOPED_TRACE(workers ? "read ahead by workers" : "one job: read ahead by the run itself");
    SampleRun run;
    struct ChangeAfterTheFirstMove final : IdentifyObserver {
      std::string written, touched;  // the last two needed files
      void Listed(const FoundFiles& files) override {
        std::vector<std::string> needed;
        for (std::size_t i = 0; i < files.Count(); ++i)
          if (files.Paths[i].find("unknown") == std::string::npos) needed.push_back(files.Paths[i]);
        written = needed.at(needed.size() - 1);
        touched = needed.at(needed.size() - 2);
      }
      void Identified(std::size_t, const std::string&, const std::string&, PlaceOutcome,
                      const std::string&) override {
        if (done) return;
        done = true;
        std::string bytes = test::ReadFileBytes(written);
        bytes[0] = static_cast<char>(bytes[0] ^ 0x5A);
        test::WriteFile(written, bytes);
        const timespec times[2] = {{1700000000, 1}, {1700000000, 2}};
        EXPECT_EQ(::utimensat(AT_FDCWD, touched.c_str(), times, 0), 0);
      }
      bool done = false;
    } changes;
    ReadAheadCrcs crcs;
    JournalWriter journal(run.dir / "j", run.settings);
    SyncsAndMoves recorder;
    SetStepListener(&recorder);
    IdentifyOptions options;
    options.journal = &journal;
    if (workers) options.crc_source = &crcs;
    options.observer = &changes;
    RecordingHost host;
    IdentifyFiles(run.settings, host, options);
    SetStepListener(nullptr);
    journal.Close();
    EXPECT_EQ(recorder.CheckEveryMove(test::kSampleIdentified - 1), 2u)
        << "the fresh intent has a sync of its own";

    const auto read = ParseRunJournal(test::ReadFileBytes(journal.Path()));
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->entries.size(), test::kSampleIdentified);
    for (const JournalEntry& e : read->entries) {
      SCOPED_TRACE(e.source);
      if (e.source == changes.written) {
        EXPECT_EQ(e.outcome, "withdrawn");
        EXPECT_FALSE(e.MayHaveMoved());
      } else {
        EXPECT_EQ(e.outcome, "moved");
      }
      if (e.source == changes.touched) {
        ASSERT_TRUE(e.identity.has_value());
        EXPECT_EQ(e.identity->mtime_sec, 1700000000) << "the intent acted on is the fresh one";
      }
    }
    const auto summary = LastJournal(run.dir / "j");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->moved, test::kSampleIdentified - 1);
    EXPECT_EQ(summary->interrupted, 0u);

    const std::string changed = test::ReadFileBytes(changes.written);
    RecordingHost undo_host;
    const UndoSummary undone = UndoJournal(summary->path, undo_host);
    EXPECT_EQ(undone.put_back, test::kSampleIdentified - 1);
    EXPECT_EQ(undone.already, 0u);
    EXPECT_EQ(undone.left, 0u);
    EXPECT_TRUE(undo_host.Messages().empty());
    EXPECT_EQ(test::ReadFileBytes(changes.written), changed) << "left where it was, as it was";
  }
}

// The writer alone: intents handed over ahead go into the journal with the next intent and
// its one sync; the same intent at its turn adds nothing, a different one replaces it; what
// the run never reached is withdrawn at the end.
TEST(JournalWriter, IntentsAheadShareASyncAndWhatIsNotTakenUpIsWithdrawn) {
  for (const bool differs : {false, true}) {
    SCOPED_TRACE(differs ? "file 1 differs at its turn" : "file 1 as written ahead");
    TempDir dir;
    IdentifySettings settings;
    JournalWriter journal(dir / "j", settings);
    std::size_t syncs = 0;
    const test::OnStep count(Step::kJournalSynced, [&](std::string_view) { ++syncs; });
    const FileCrc crc{0x0Au, 0, FileIdentity{1, 2, 3, 4, 5}};
    journal.IntentAhead(1, "/in/b", "/lib/b", "3", crc);
    journal.IntentAhead(2, "/in/c", "/lib/c", "3", crc);
    EXPECT_FALSE(journal.WroteAhead(1)) << "not before the next intent";
    journal.Intent(0, "/in/a", "/lib/a", "3", crc);
    EXPECT_EQ(syncs, 1u);
    // The run's look at a file before its intent stands for the move's only where the intent
    // waited for no sync.
    EXPECT_FALSE(journal.IntentReturnedAtOnce());
    EXPECT_TRUE(journal.WroteAhead(1));
    EXPECT_TRUE(journal.WroteAhead(2));
    journal.Outcome(0, PlaceOutcome::kMoved, {});
    journal.Passed(0);
    journal.Intent(1, "/in/b", differs ? "/lib/other/b" : "/lib/b", "3", crc);
    EXPECT_EQ(syncs, differs ? 2u : 1u);
    EXPECT_EQ(journal.IntentReturnedAtOnce(), !differs);
    EXPECT_FALSE(journal.WroteAhead(1));
    journal.Outcome(1, PlaceOutcome::kMoved, {"/lib/other"});
    journal.Passed(1);
    journal.Close();

    const auto read = ParseRunJournal(test::ReadFileBytes(journal.Path()));
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->entries.size(), 3u);
    EXPECT_EQ(read->entries[1].target, differs ? "/lib/other/b" : "/lib/b");
    EXPECT_EQ(read->entries[1].outcome, "moved");
    EXPECT_EQ(read->entries[2].outcome, "withdrawn") << "the run ended before its turn";
    EXPECT_EQ(read->MayHaveMovedCount(), 2u);
  }
}

// Members' intents that went into the journal without waiting, their sync started, are
// durable when MemberIntentsDurable returns, though it has nothing new to write: the run makes
// their hidden files right after. (It once returned while their sync was still under way.)
TEST(JournalWriter, MemberIntentsOnTheirWayToTheDiskAreDurableBeforeTheirFilesAreMade) {
  TempDir dir;
  JournalWriter journal(dir / "j", IdentifySettings{});
  std::set<std::string> durable;  // the hidden files named by what each sync made durable
  const test::OnStep synced(Step::kJournalSynced, [&](std::string_view path) {
    const std::optional<std::string> text = ReadJournalText(std::string(path));
    const auto read = text ? ParseRunJournal(*text) : std::nullopt;
    if (read)
      for (const JournalEntry& e : read->entries) durable.insert(e.temporary);
  });
  MemberIntentInfo member;
  member.index = 3;
  member.number = 1;
  member.archive = member.source = "/in/pack.zip";
  member.member = "a.pdf";
  member.target = "/lib/a.pdf";
  member.temporary = "/lib/.morvelin-extract-0123";
  member.size = 5;
  member.crc = 0x1234u;
  journal.MemberIntentAhead(member);
  EXPECT_FALSE(journal.MemberIntentsDurableSoon()) << "its sync has only begun";
  journal.MemberIntentsDurable();
  EXPECT_EQ(durable.count(member.temporary), 1u);
  EXPECT_TRUE(journal.MemberIntentsDurableSoon());
  journal.Passed(3);
  journal.Close();
}

// A run killed while intents written ahead wait: the first file without an outcome may have
// been on its way; the ones after it, at their sources, were never begun, and neither the
// listing nor the undo counts them.
TEST(JournalWriter, AKilledRunsIntentsWrittenAheadAreNoMoves) {
  TempDir dir;
  const std::string in = dir.MakeDir("in"), lib = dir.MakeDir("lib");
  for (const char* name : {"a", "b", "c", "d"}) dir.Write(std::string("in/") + name, name);
  IdentifySettings settings;
  settings.input_folder = in;
  settings.destination_root = lib;
  const test::ChildOutcome child = test::RunInChild(
      [&] {
        JournalWriter journal(dir / "j", settings);
        for (std::size_t i = 1; i < 4; ++i) {
          const std::string name(1, static_cast<char>('a' + i));
          journal.IntentAhead(i, in + "/" + name, lib + "/" + name, "1",
                              FileCrc32(in + "/" + name));
        }
        journal.Intent(0, in + "/a", lib + "/a", "1", FileCrc32(in + "/a"));
        journal.Outcome(0, PlaceOutcome::kExists, {});
        journal.Passed(0);
        ::raise(SIGKILL);  // at file 1's turn
        return std::string();
      },
      false);
  ASSERT_EQ(child.exit_code, -SIGKILL);
  const auto summary = LastJournal(dir / "j");
  ASSERT_TRUE(summary.has_value());
  const auto read = ParseRunJournal(test::ReadFileBytes(summary->path));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), 4u);
  EXPECT_FALSE(read->entries[1].waited_ahead) << "the file a kill may have stopped";
  EXPECT_TRUE(read->entries[2].waited_ahead);
  EXPECT_TRUE(read->entries[3].waited_ahead);
  EXPECT_EQ(summary->moved, 0u);
  EXPECT_EQ(summary->interrupted, 1u);
  RecordingHost host;
  const UndoSummary undone = UndoJournal(summary->path, host);
  EXPECT_EQ(undone.put_back, 0u);
  EXPECT_EQ(undone.already, 1u);
  EXPECT_EQ(undone.left, 0u);
  EXPECT_TRUE(host.Messages().empty());
}

TEST(ParseRunJournal, KnowsNoJournalAndPassesOverLinesOfUnknownFiles) {
  EXPECT_FALSE(ParseRunJournal("").has_value());
  EXPECT_FALSE(ParseRunJournal("{\"morvelin_journal\":2}\n").has_value());
  EXPECT_FALSE(ParseRunJournal("not json\n").has_value());
  const auto read = ParseRunJournal(
      "{\"morvelin_journal\":1,\"started\":\"t\"}\n"
      "{\"file\":9,\"outcome\":\"moved\"}\n"
      "{\"undone\":9}\n"
      "{\"file\":1,\"source\":\"/a\",\"target\":\"/b\",\"size\":1,\"crc\":\"zz\"}\n"
      "{\"file\":2,\"source\":\"/a\",\"target\":\"/b\",\"size\":1,\"crc\":\"0000000A\"}\n"
      "{\"undo\":\"finished\",\"put_back\":0,\"left\":1}\n");
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), 1u) << "the intent with a bad CRC is passed over";
  EXPECT_EQ(read->entries[0].crc, 10u);
  EXPECT_EQ(read->undos_finished, 1u);
  EXPECT_EQ(read->last_undo_left, 1u);
}

}  // namespace
}  // namespace morvelin
