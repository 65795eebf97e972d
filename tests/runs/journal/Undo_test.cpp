// An identification run with its journal, then its undo: both trees as they were, on one
// file system and across two, in every placement mode; each conflict; undo twice; dry run.
#include "runs/journal/Undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "runs/identify/IdentifyFiles.h"
#include "runs/journal/Journal.h"
#include "runs/journal/JournalRead.h"
#include "support/Mounts.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"
#include "support/UndoSample.h"

namespace morvelin {
namespace {

using test::FreshFs;
using test::Fs;
using test::RecordingHost;
using test::RunWithJournal;
using test::SnapshotTree;
using test::TempDir;
using test::TreeState;

// Keeps each reported target with its result in the order the undo reports them, so a test can
// check both the outcomes and the sequence. The first argument is dropped.
class Results final : public UndoObserver {
 public:
  void Undone(const std::string&, const std::string& target, UndoResult result) override {
    seen.emplace_back(target, result);
  }
  std::vector<std::pair<std::string, UndoResult>> seen;
};

// Writes as a user's program would: the modification time becomes now.
void Overwrite(const std::string& path, const std::string& bytes) { test::WriteFile(path, bytes); }

// The targets of the journal's files, newest first: the order an undo takes them in.
std::vector<std::string> TargetsNewestFirst(const std::string& journal) {
  // The parsed result is dereferenced without a check, so the journal passed in must be one that
  // parses.
  const auto text = ParseRunJournal(test::ReadFileBytes(journal));
  std::vector<std::string> targets;
  for (auto it = text->entries.rbegin(); it != text->entries.rend(); ++it)
    targets.push_back(it->target);
  return targets;
}

// Where the inputs and the destination lie. nullopt: the machine's /dev/shm (input) and
// temporary folder, which need no mounting; same: both in one place.
struct Place {
  // Also becomes the test name suffix below, so it must be unique and hold only letters, digits
  // and underscores, as GoogleTest demands.
  const char* name;
  // An empty input means nothing is mounted at all, and destination is then not looked at. With
  // same set, destination is not looked at either.
  std::optional<Fs> input, destination;
  bool same;
};
// GoogleTest prints the parameter with this in failure messages; without it a Place would show as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Place& p) { return os << p.name; }

class RunAndUndo : public ::testing::TestWithParam<Place> {
 protected:
  // Only places that name a file system need root, so the first two rows of kPlaces run for any
  // user. A skip raised in SetUp keeps the test body from running.
  void SetUp() override {
    if ((GetParam().input || GetParam().destination) && ::geteuid() != 0)
      GTEST_SKIP() << "mounting " << GetParam().name << " needs root";
  }

  // Mounts what the place needs with the sample input of each mode written below it.
  void Prepare() {
    const Place& p = GetParam();
    // Each mode gets its own input, /m0/in to /m3/in, because a run moves files away and the next
    // mode needs a full sample. A mounted input gets this as a callback, an unmounted one by a
    // direct call.
    const auto fill = [](const std::string& root) {
      for (int mode = 0; mode < 4; ++mode) test::WriteSampleInput(InputOf(root, mode));
    };
    if (!p.input) {
      const std::string base = p.same ? std::string() : std::string("/dev/shm");
      shm_.emplace(base);
      fill(shm_->Path());
      input_root_ = shm_->Path();
      destination_root_ = p.same ? input_root_ : scratch_ / "disk";
    } else {
      input_.emplace(*p.input, scratch_.Path(), scratch_ / "input", fill);
      ASSERT_TRUE(input_->Ok()) << input_->Why();
      input_root_ = scratch_ / "input";
      destination_root_ = input_root_;
      if (!p.same) {
        destination_.emplace(*p.destination, scratch_.Path(), scratch_ / "destination",
                             [](const std::string&) {});
        ASSERT_TRUE(destination_->Ok()) << destination_->Why();
        destination_root_ = scratch_ / "destination";
      }
    }
    // Guards the premise of the place: if both roots turned out to share a file system, a row
    // meant to cross two would pass without testing that.
    ASSERT_EQ(test::OnTwoFileSystems(input_root_, destination_root_), !p.same);
  }

  static std::string InputOf(const std::string& root, int mode) {
    return root + "/m" + std::to_string(mode) + "/in";
  }

  // Declared first so that it is destroyed last: the FreshFs objects below are built on folders
  // inside it and must go before it does.
  TempDir scratch_;
  std::optional<TempDir> shm_;
  std::optional<FreshFs> input_, destination_;
  std::string input_root_, destination_root_;
};

TEST_P(RunAndUndo, LeavesInputAndDestinationAsTheyWereInEveryMode) {
  Prepare();
  // A failed ASSERT in Prepare returns only from Prepare, so without this check the test would go
  // on with roots that were never set up.
  if (HasFatalFailure()) return;
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    IdentifySettings settings;
    settings.input_folder = InputOf(input_root_, mode);
    settings.include_subfolders = true;
    settings.placement_mode = mode;
    settings.destination_root = destination_root_ + "/m" + std::to_string(mode) + "/lib";
    // The database, like the journals folder below, lies in scratch_ and outside both snapshotted
    // folders, so writing it cannot disturb the comparisons. Mode 2, for instance, uses m2.db.
    settings.database_files = {
        scratch_.Write("m" + std::to_string(mode) + ".db", test::SampleDatabase())};
    test::WriteSampleDestination(settings.destination_root);
    // Both snapshots must come after the sample files are written and before the run moves
    // anything, since they are what the undo is measured against.
    const TreeState input_before = SnapshotTree(settings.input_folder);
    const TreeState destination_before = SnapshotTree(settings.destination_root);

    const std::string journal = RunWithJournal(settings, scratch_ / "journals");
    ASSERT_FALSE(journal.empty());
    const TreeState input_after_run = SnapshotTree(settings.input_folder);
    // Proves the run really moved files; otherwise an undo that did nothing would also leave the
    // trees equal.
    EXPECT_EQ(input_after_run.files.size(), 1u) << "only the unknown file stays";
    // The user tidies up the folder the run emptied; the undo makes it again.
    ASSERT_EQ(::rmdir((settings.input_folder + "/sub/deeper").c_str()), 0);

    RecordingHost host;
    Results results;
    // The first option is the dry-run flag, false here, so files do move; the second is the
    // observer that fills results.
    const UndoSummary summary = UndoJournal(journal, host, {false, &results});
    EXPECT_EQ(summary.put_back, test::kSampleIdentified);
    EXPECT_EQ(summary.left, 0u);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(SnapshotTree(settings.input_folder), input_before);
    EXPECT_EQ(SnapshotTree(settings.destination_root), destination_before);
    std::vector<std::string> taken;
    for (const auto& [target, result] : results.seen) taken.push_back(target);
    // The journal is read after the undo, so this also requires that its entries still parse and
    // list the same targets once the undo is done.
    EXPECT_EQ(taken, TargetsNewestFirst(journal));
  }
}

const Place kPlaces[] = {
    {"one_temporary_folder", std::nullopt, std::nullopt, true},
    {"shm_to_temporary_folder", std::nullopt, std::nullopt, false},
    {"ext4", Fs::kExt4, std::nullopt, true},
    {"btrfs", Fs::kBtrfs, std::nullopt, true},
    {"overlayfs", Fs::kOverlay, std::nullopt, true},
    {"tmpfs_to_ext4", Fs::kTmpfs, Fs::kExt4, false},
    {"ext4_to_btrfs", Fs::kExt4, Fs::kBtrfs, false},
    {"overlayfs_to_tmpfs", Fs::kOverlay, Fs::kTmpfs, false},
};
INSTANTIATE_TEST_SUITE_P(Places, RunAndUndo, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Place>& info) {
                           return std::string(info.param.name);
                         });

// One run of the sample in a temporary folder, in mode 1 (every file straight in the root).
struct Sample {
  // Everything the sample makes lies in this folder, and each Sample makes its own, so a change
  // made to one cannot reach another.
  TempDir dir;
  IdentifySettings settings;
  std::string journal;
  TreeState input_before, destination_before;

  // The order matters: write both trees, snapshot them, then run. When the constructor ends the
  // identified files are already at their targets, and the snapshots hold the state before that.
  Sample() {
    settings.input_folder = dir / "in";
    settings.include_subfolders = true;
    settings.placement_mode = 1;
    settings.destination_root = dir / "lib";
    settings.database_files = {dir.Write("db.txt", test::SampleDatabase())};
    test::WriteSampleInput(settings.input_folder);
    test::WriteSampleDestination(settings.destination_root);
    input_before = SnapshotTree(settings.input_folder);
    destination_before = SnapshotTree(settings.destination_root);
    journal = RunWithJournal(settings, dir / "journals");
  }
  // Where file i lay before the run, and where an undo must put it back.
  std::string Source(std::size_t i) const {
    return settings.input_folder + "/" + test::kSampleFiles[i].rel;
  }
  std::string Target(std::size_t i) const {
    // Entry i is the name the run gives file i of kSampleFiles in mode 1, so the two lists must
    // stay in step. Only the four identified files have an entry, so i must be 0 to 3.
    static const char* const kNames[] = {
        "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8_"
        "\xD0\xA1\xD0\xBF\xD1\x80.bin",
        "plain_deeper.bin", "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8.txt", "odd.bin"};
    return settings.destination_root + "/" + kNames[i];
  }
};

TEST(Undo, EachConflictIsOneMessageAndTheOtherFilesGoBack) {
  struct Case {
    const char* name;
    // Takes the sample as const because it alters files on disk, never the recorded paths or
    // snapshots.
    std::function<void(const Sample&)> change;  // done to file 1 between run and undo
    bool conflict;
    std::string message_start;  // the message names file 1's target, or its source
    bool names_source;
  };
  // File 1 is the victim in each case. The 70000 bytes of the first case must stay as long as
  // SampleContent(1), or it would test no more than the grown one does: a change that the size
  // already gives away.
  const Case kCases[] = {
      {"target rewritten, same length",
       [](const Sample& s) { Overwrite(s.Target(1), std::string(70000, 'x')); }, true,
       std::string(kTargetChangedMessage), false},
      {"target grown",
       [](const Sample& s) { Overwrite(s.Target(1), test::SampleContent(1) + "more"); }, true,
       std::string(kTargetChangedMessage), false},
      {"target gone", [](const Sample& s) { ::unlink(s.Target(1).c_str()); }, true,
       std::string(kTargetGoneMessage), false},
      {"source name taken again",
       [](const Sample& s) { Overwrite(s.Source(1), "a new file under the old name"); }, true,
       "Ошибка! файл уже существует !(Error) ", true},
      {"source name taken by a folder",
       [](const Sample& s) { std::filesystem::create_directories(s.Source(1)); }, true,
       "Ошибка! файл уже существует !(Error) ", true},
      // Not conflicts: the file is still the one moved, by its content.
      {"target touched only",
       [](const Sample& s) {
         // The first entry is the access time, left as it is; the second sets the modification
         // time to a fixed past moment. An undo that judged by time instead of content would
         // wrongly refuse this file.
         const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
         ::utimensat(AT_FDCWD, s.Target(1).c_str(), times, 0);
       },
       false, "", false},
      {"target replaced by its own copy",
       [](const Sample& s) {
         ::unlink(s.Target(1).c_str());
         // The same bytes in a newly written file with a new modification time, which must still
         // count as the file that was moved.
         Overwrite(s.Target(1), test::SampleContent(1));
       },
       false, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh run for each case, since the undo below uses up the one before.
    const Sample s;
    c.change(s);
    RecordingHost host;
    const UndoSummary summary = UndoJournal(s.journal, host);
    EXPECT_EQ(summary.left, c.conflict ? 1u : 0u);
    // One conflict must cost only its own file: 4 identified files give 3 put back and 1 left.
    EXPECT_EQ(summary.put_back, test::kSampleIdentified - (c.conflict ? 1 : 0));
    if (c.conflict) {
      EXPECT_EQ(
          host.Messages(),
          std::vector<std::string>{c.message_start + (c.names_source ? s.Source(1) : s.Target(1))});
    } else {
      EXPECT_TRUE(host.Messages().empty());
    }
    // File 1 is left out because its state depends on the case. The others must be gone from the
    // target and back at the source with their content whole.
    for (std::size_t i : {0u, 2u, 3u}) {
      EXPECT_FALSE(test::PathExists(s.Target(i)));
      EXPECT_EQ(test::ReadFileBytes(s.Source(i)), test::SampleContent(i));
    }
  }
}

TEST(Undo, ASecondUndoTriesAgainWhatTheFirstCouldNotAndAThirdSaysAllIsBack) {
  const Sample s;
  const std::string taken = test::ReadFileBytes(s.Target(2));
  // Blocks the old name of file 2, so the first undo has to leave that file at its target.
  Overwrite(s.Source(2), "in the way");
  RecordingHost first;
  EXPECT_EQ(UndoJournal(s.journal, first).left, 1u);
  ASSERT_EQ(::unlink(s.Source(2).c_str()), 0);

  RecordingHost second;
  const UndoSummary again = UndoJournal(s.journal, second);
  // Only file 2 is counted: the three files the first undo returned are neither counted again nor
  // reported as conflicts, though their targets are gone.
  EXPECT_EQ(again.put_back, 1u);
  EXPECT_EQ(again.left, 0u);
  EXPECT_TRUE(second.Messages().empty());
  EXPECT_EQ(SnapshotTree(s.settings.input_folder), s.input_before);
  EXPECT_EQ(SnapshotTree(s.settings.destination_root), s.destination_before);

  // Taken after the undo that completed the work, to show that a further one adds nothing to the
  // journal.
  const std::string journal_before = test::ReadFileBytes(s.journal);
  RecordingHost third;
  const UndoSummary none = UndoJournal(s.journal, third);
  EXPECT_TRUE(none.was_undone);
  EXPECT_EQ(none.put_back, 0u);
  EXPECT_EQ(third.Messages(),
            std::vector<std::string>{std::string(kAlreadyUndoneMessage) + s.journal});
  EXPECT_EQ(test::ReadFileBytes(s.journal), journal_before);
  EXPECT_EQ(third.LastStatus(), "Операция завершена... ");
  // The early end must still set the closing status and leave the notebook enabled, just as a full
  // undo does.
  EXPECT_TRUE(third.NotebookEnabled());
}

TEST(Undo, ADryRunChecksEveryFileAndChangesNothing) {
  const Sample s;
  Overwrite(s.Target(3), "changed");
  // Snapshots are taken after the overwrite, so they hold the changed file and any difference
  // later can come only from the dry run.
  const TreeState input = SnapshotTree(s.settings.input_folder);
  const TreeState destination = SnapshotTree(s.settings.destination_root);
  const std::string journal_before = test::ReadFileBytes(s.journal);
  RecordingHost host;
  Results results;
  const UndoSummary summary = UndoJournal(s.journal, host, {true, &results});
  // In a dry run put_back counts the files that would go back: 4 entries less the changed one.
  EXPECT_EQ(summary.put_back, 3u);
  EXPECT_EQ(summary.left, 1u);
  EXPECT_EQ(host.Messages(),
            std::vector<std::string>{std::string(kTargetChangedMessage) + s.Target(3)});
  EXPECT_EQ(SnapshotTree(s.settings.input_folder), input);
  EXPECT_EQ(SnapshotTree(s.settings.destination_root), destination);
  EXPECT_EQ(test::ReadFileBytes(s.journal), journal_before);
  ASSERT_EQ(results.seen.size(), 4u);
  // Relies on the undo order: the changed file 3 must not come second, or this entry would hold a
  // conflict instead.
  EXPECT_EQ(results.seen[1].second, UndoResult::kWouldPutBack);
}

TEST(Undo, EachFileIsShownAsItsTurnComes) {
  const Sample s;
  RecordingHost host;
  (void)UndoJournal(s.journal, host);
  std::vector<std::string> expected;
  const std::vector<std::string> targets = TargetsNewestFirst(s.journal);
  ASSERT_EQ(targets.size(), 4u);
  // The counter rises while the journal is walked backwards, so the newest file is shown as 1/4
  // and the oldest as 4/4.
  for (std::size_t i = 0; i < 4; ++i)
    expected.push_back("Отмена- " + std::to_string(i + 1) + "/4 Работа с файлом " + targets[i]);
  expected.push_back("Операция завершена... ");
  // Compares the whole list, so an extra, missing or reordered status fails too.
  EXPECT_EQ(host.Statuses(), expected);
  EXPECT_EQ(host.Events().front().text, "off");
}

TEST(Undo, AJournalStillBeingWrittenIsLeftAlone) {
  TempDir dir;
  IdentifySettings settings;
  settings.input_folder = dir / "in";
  settings.destination_root = dir / "lib";
  JournalWriter journal(dir / "journals", settings);
  FileCrc crc;
  // Records a planned move without making either file, which is enough to give the journal one
  // entry.
  journal.Intent(0, dir / "in/x", dir / "lib/x", "000000000001", crc);
  RecordingHost host;
  // A plain try block instead of EXPECT_THROW, because the text of the error is compared as well.
  try {
    (void)UndoJournal(journal.Path(), host);
    ADD_FAILURE() << "an undo of a journal being written went ahead";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), std::string(kJournalBusyMessage) + journal.Path());
  }
  // The refusal leaves by exception, yet the notebook must not stay disabled behind it.
  EXPECT_TRUE(host.NotebookEnabled());
  // Closing ends the busy state, so the same path that was refused above can now be undone.
  journal.Close();
  RecordingHost after;
  EXPECT_EQ(UndoJournal(journal.Path(), after).left, 1u) << "x is nowhere: its target is gone";
}

TEST(Undo, AFileThatIsNoJournalEndsTheUndoAndIsKept) {
  TempDir dir;
  // Well-formed JSON that is not a journal, so being readable as JSON must not be enough for the
  // undo to accept it.
  const std::string path = dir.Write("notes.jsonl", "{\"some\":\"thing\"}\n");
  RecordingHost host;
  EXPECT_THROW((void)UndoJournal(path, host), Error);
  EXPECT_EQ(test::ReadFileBytes(path), "{\"some\":\"thing\"}\n");
}

}  // namespace
}  // namespace morvelin
