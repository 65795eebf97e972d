// Identification runs killed with SIGKILL at each named step of a move (platform/Steps.h),
// then undone; and undos killed at each step of theirs, then run again. The kill comes in a
// forked child at the k-th pass of the chosen step, every time at the same moment. On one
// file system and across two; tmpfs, ext4, btrfs and overlayfs when run as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/Steps.h"
#include "runs/journal/JournalList.h"
#include "runs/journal/JournalRead.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/Mounts.h"
#include "support/MoveMark.h"
#include "support/StepListeners.h"
#include "support/Tally.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"
#include "support/UndoSample.h"

namespace morvelin {
namespace {

using test::FreshFs;
using test::Fs;
using test::SnapshotTree;
using test::StepName;
using test::TempDir;
using test::TreeState;

using test::CliRun;
using test::RunCliHere;

struct Config {
  const char* name;
  std::optional<Fs> input, destination;
  bool same;
  // A destination through a FUSE driver instead (the input then on /dev/shm): no
  // RENAME_NOREPLACE, no extended attributes, so a killed move leaves a record beside its copy.
  std::optional<test::FuseFs> fuse_destination = std::nullopt;
};
std::ostream& operator<<(std::ostream& os, const Config& c) { return os << c.name; }

constexpr Step kCrossSteps[] = {
    Step::kMoveCopyCreated, Step::kMoveCopyFilled,         Step::kMoveCopySynced,
    Step::kMoveCopyNamed,   Step::kMoveTargetFolderSynced, Step::kMoveSourceRemoved,
    Step::kMoveMarkRemoved, Step::kMoveSourceFolderSynced,
};
constexpr int kPasses = 2;  // the first move of a run or undo, and one after it

// One sample input and destination per row; the rows' journals each in a folder of their
// own, so that "undo --last" takes the row's run.
class KilledAndUndone : public ::testing::TestWithParam<Config> {
 protected:
  void SetUp() override {
    if ((GetParam().input || GetParam().destination || GetParam().fuse_destination) &&
        ::geteuid() != 0)
      GTEST_SKIP() << "mounting " << GetParam().name << " needs root";
  }

  // Prepares a row for each pass of each step, then runs body(step, k) in each, traced as
  // "<what> killed at pass k of <step>"; a fatal failure ends it there.
  void ForEachKill(const char* what, const std::function<void(Step, int)>& body) {
    const std::vector<Step> steps = Steps();
    Prepare(static_cast<int>(steps.size()) * kPasses);
    if (HasFatalFailure()) return;
    int row = 0;
    for (const Step step : steps) {
      for (int k = 1; k <= kPasses; ++k) {
        SCOPED_TRACE(std::string(what) + " killed at pass " + std::to_string(k) + " of " +
                     StepName(step));
        BeginRow(row++);
        body(step, k);
        if (HasFatalFailure()) return;
      }
    }
  }

  void Prepare(int rows) {
    const Config& c = GetParam();
    const auto fill = [rows](const std::string& root) {
      for (int r = 0; r < rows; ++r) test::WriteSampleInput(root + "/row" + std::to_string(r));
    };
    if (c.fuse_destination) {
      shm_.emplace("/dev/shm");
      fill(shm_->Path());
      // exFAT holds only names that are text: the sample's name that is not UTF-8 stays out.
      for (int r = 0; r < rows; ++r)
        std::filesystem::remove(shm_->Path() + "/row" + std::to_string(r) + "/odd\xFF.bin");
      input_root_ = shm_->Path();
      destination_root_ = scratch_ / "destination";
      fuse_.emplace(*c.fuse_destination, scratch_.Path(), destination_root_);
      ASSERT_TRUE(fuse_->Ok()) << fuse_->Why();
    } else if (!c.input) {
      shm_.emplace(c.same ? std::string() : std::string("/dev/shm"));
      fill(shm_->Path());
      input_root_ = shm_->Path();
      destination_root_ = c.same ? input_root_ : scratch_ / "disk";
    } else {
      input_fs_.emplace(*c.input, scratch_.Path(), scratch_ / "input", fill);
      ASSERT_TRUE(input_fs_->Ok()) << input_fs_->Why();
      input_root_ = scratch_ / "input";
      destination_root_ = input_root_;
      if (!c.same) {
        destination_fs_.emplace(*c.destination, scratch_.Path(), scratch_ / "destination",
                                [](const std::string&) {});
        ASSERT_TRUE(destination_fs_->Ok()) << destination_fs_->Why();
        destination_root_ = scratch_ / "destination";
      }
    }
    ASSERT_EQ(test::OnTwoFileSystems(input_root_, destination_root_), !c.same);
    db_ = scratch_.Write("sample.db", test::SampleDatabase());
  }

  std::vector<Step> Steps() const {
    if (GetParam().same) return {Step::kMoveRenamed};
    return {std::begin(kCrossSteps), std::end(kCrossSteps)};
  }

  // Row r: its folders, its journal folder made the one the commands use, its trees noted.
  void BeginRow(int r) {
    const std::string row = "row" + std::to_string(r);
    input_ = input_root_ + "/" + row;
    library_ = destination_root_ + "/" + row + "-lib";
    test::WriteSampleDestination(library_);
    ::setenv("XDG_STATE_HOME", (scratch_ / ("state-" + row)).c_str(), 1);
    input_before_ = SnapshotTree(input_);
    library_before_ = SnapshotTree(library_);
  }

  std::vector<std::string> IdentifyArgs() const {
    return {"identify", "--in", input_,     "--subdirs", "--db",    db_,      "--to", library_,
            "--mode",   "0",    "--choose", "first",     "--quiet", "--jobs", "2"};
  }

  std::optional<RunJournalText> RowJournal() const {
    const auto last = LastJournal(scratch_ / ("state-" + Row()) + "/morvelin/journal");
    if (!last) return std::nullopt;
    return ParseRunJournal(test::ReadFileBytes(last->path));
  }
  std::string Row() const { return input_.substr(input_.rfind('/') + 1); }

  // What a file that went there and back keeps: exFAT through its driver holds no mode
  // (every file shows 0777) and times to the second, so a file back from it has the mode its
  // copy was given and its time cut to the second; its content is kept.
  TreeState KeptState(TreeState tree) const {
    if (GetParam().fuse_destination) {
      for (auto& [path, state] : tree.files) {
        state.mode = 0;
        state.mtime_ns -= state.mtime_ns % 1'000'000'000;
      }
    }
    return tree;
  }

  // The input as it was, marks gone; the library as it was, but for the folders the file
  // whose move was under way at the kill may have had made (its outcome never written).
  void ExpectAsBefore(const RunJournalText& journal) {
    EXPECT_EQ(KeptState(SnapshotTree(input_)), KeptState(input_before_));
    for (const auto& [rel, state] : input_before_.files)
      EXPECT_EQ(test::MoveMarkOn(input_ + "/" + rel), std::nullopt) << rel << " is marked";
    TreeState library = KeptState(SnapshotTree(library_));
    std::set<std::string> allowed;
    for (const JournalEntry& e : journal.entries) {
      if (!e.outcome.empty()) continue;
      for (std::string folder = e.target.substr(0, e.target.rfind('/'));
           folder.size() > library_.size(); folder = folder.substr(0, folder.rfind('/')))
        allowed.insert(folder.substr(library_.size() + 1));
    }
    std::erase_if(library.folders, [&](const std::string& folder) {
      return allowed.count(folder) != 0 && library_before_.folders.count(folder) == 0;
    });
    EXPECT_EQ(library, KeptState(library_before_));
  }

  TempDir scratch_;
  std::optional<TempDir> shm_;
  std::optional<FreshFs> input_fs_, destination_fs_;
  std::optional<test::FuseMount> fuse_;
  std::string input_root_, destination_root_, db_;
  std::string input_, library_;
  TreeState input_before_, library_before_;
};

TEST_P(KilledAndUndone, ARunKilledAtEachStepIsUndoneWhole) {
  test::Tally tally;
  ForEachKill("run", [&](Step step, int k) {
    if (!test::CliKilledAt(step, k, IdentifyArgs())) return;
    ++tally.faults;
    const auto journal = RowJournal();
    ASSERT_TRUE(journal.has_value()) << "the killed run left no journal";
    const CliRun undo = RunCliHere({"undo", "--last", "--quiet"});
    EXPECT_EQ(undo.code, 0) << undo.err;
    tally.checked += static_cast<int>(journal->entries.size());
    ExpectAsBefore(*journal);
    const CliRun again = RunCliHere({"undo", "--last", "--quiet"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("undo: nothing to put back: no run in "), std::string::npos)
        << again.err;
  });
}

TEST_P(KilledAndUndone, AnUndoKilledAtEachStepFinishesWhenRunAgain) {
  test::Tally tally;
  ForEachKill("undo", [&](Step step, int k) {
    const CliRun run = RunCliHere(IdentifyArgs());
    ASSERT_EQ(run.code, 0) << run.err;
    if (!test::CliKilledAt(step, k, {"undo", "--last", "--quiet"})) return;
    ++tally.faults;
    const CliRun undo = RunCliHere({"undo", "--last", "--quiet"});
    EXPECT_EQ(undo.code, 0) << undo.err;
    const auto journal = RowJournal();
    ASSERT_TRUE(journal.has_value());
    tally.checked += static_cast<int>(journal->entries.size());
    EXPECT_EQ(journal->UndoneCount(), journal->MayHaveMovedCount());
    ExpectAsBefore(*journal);
  });
}

const Config kConfigs[] = {
    {"temporary_folder", std::nullopt, std::nullopt, true},
    {"shm_to_temporary_folder", std::nullopt, std::nullopt, false},
    {"btrfs", Fs::kBtrfs, std::nullopt, true},
    {"overlayfs", Fs::kOverlay, std::nullopt, true},
    {"tmpfs_to_ext4", Fs::kTmpfs, Fs::kExt4, false},
    {"overlayfs_to_btrfs", Fs::kOverlay, Fs::kBtrfs, false},
    {"shm_to_exfat_fuse", std::nullopt, std::nullopt, false, test::FuseFs::kExfat},
};
INSTANTIATE_TEST_SUITE_P(Places, KilledAndUndone, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace morvelin
