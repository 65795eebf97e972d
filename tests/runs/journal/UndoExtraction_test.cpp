// Members extracted from archives in the journal and their undo: each extraction an entry of
// its own; undo removes a file only while it is still the one written, then the folders the
// run made, and never touches the archive; a run killed at each step of an extraction is
// undone to the destination it found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Steps.h"
#include "runs/identify/IdentifyFiles.h"
#include "runs/journal/Journal.h"
#include "runs/journal/JournalList.h"
#include "runs/journal/JournalRead.h"
#include "runs/journal/Undo.h"
#include "support/ChildProcess.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"
#include "support/UndoSample.h"

namespace morvelin {
namespace {

using test::DbLine;
using test::PathExists;
using test::ReadFileBytes;
using test::RecordingHost;
using test::TempDir;

class Results final : public UndoObserver {
 public:
  void Undone(const std::string&, const std::string& target, UndoResult result) override {
    seen.emplace_back(target, result);
  }
  std::vector<std::pair<std::string, UndoResult>> seen;
};

// An input with a zip of two recorded members (one in folders the run makes) and a
// destination holding a file of its own.
struct Sample {
  TempDir dir;
  IdentifySettings settings;
  std::string a = test::RandomBytes(4000, 1), b = test::RandomBytes(900, 2);
  Sample() {
    dir.Write("src/a.pdf", a);
    dir.Write("src/sub/b.pdf", b);
    dir.MakeDir("in");
    test::ShellIn(dir / "src", "zip -q -r ../in/pack.zip .");
    dir.Write("lib/own.txt", "the destination's own");
    settings.input_folder = dir / "in";
    settings.destination_root = dir / "lib";
    settings.look_in_archives = true;
    settings.database_files.push_back(
        dir.Write("db.txt", "// h\r\n" + DbLine(a, "New\\Deep") + DbLine(b, "Bee")));
  }
  std::string Journals() const { return dir / "journals"; }
  std::string OnlyJournal() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(Journals())) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? std::string() : found[0];
  }
};

TEST(UndoExtraction, EachExtractionIsAnEntryAndUndoLeavesBothTreesAsTheyWere) {
  Sample s;
  const test::TreeState in_before = test::SnapshotTree(s.dir / "in");
  const test::TreeState lib_before = test::SnapshotTree(s.dir / "lib");
  const std::string journal = test::RunWithJournal(s.settings, s.Journals());
  ASSERT_EQ(ReadFileBytes(s.dir / "lib/New/Deep/a.pdf"), s.a);

  const auto text = ParseRunJournal(ReadFileBytes(journal));
  ASSERT_TRUE(text);
  ASSERT_EQ(text->entries.size(), 2u);
  for (const JournalEntry& e : text->entries) {
    EXPECT_TRUE(e.IsExtraction());
    EXPECT_EQ(e.archive, s.dir / "in/pack.zip");
    EXPECT_EQ(e.outcome, kExtractedOutcome);
    EXPECT_TRUE(e.written);
  }
  const std::optional<JournalSummary> summary = SummariseJournal(journal);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->moved, 2u);

  RecordingHost host;
  const UndoSummary undo = UndoJournal(journal, host);
  EXPECT_EQ(undo.put_back, 2u);
  EXPECT_EQ(undo.left, 0u);
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_EQ(test::SnapshotTree(s.dir / "lib"), lib_before);
  EXPECT_EQ(test::SnapshotTree(s.dir / "in"), in_before);
  // A second undo finds nothing to do.
  RecordingHost again;
  EXPECT_TRUE(UndoJournal(journal, again).was_undone);
}

TEST(UndoExtraction, AnExtractedFileIsRemovedOnlyWhileItIsStillTheOneWritten) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& content)> change;
    bool removed;
  };
  const Case kCases[] = {
      {"written to since",
       [](const std::string& p, const std::string& c) {
         std::string other = c;
         other[0] = static_cast<char>(other[0] ^ 1);
         std::ofstream(p, std::ios::binary | std::ios::trunc) << other;
       },
       false},
      {"copied back in place: another inode, the same content",
       [](const std::string& p, const std::string& c) {
         std::filesystem::remove(p);
         std::ofstream(p, std::ios::binary) << c;
       },
       true},
      {"touched: another time, the same content",
       [](const std::string& p, const std::string&) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       true},
      {"replaced by a folder",
       [](const std::string& p, const std::string&) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sample s;
    const std::string journal = test::RunWithJournal(s.settings, s.Journals());
    const std::string target = s.dir / "lib/Bee/b.pdf";
    c.change(target, s.b);
    RecordingHost host;
    Results results;
    UndoOptions options;
    options.observer = &results;
    const UndoSummary undo = UndoJournal(journal, host, options);
    EXPECT_FALSE(PathExists(s.dir / "lib/New/Deep/a.pdf"));
    EXPECT_EQ(PathExists(target), !c.removed);
    EXPECT_EQ(undo.left, c.removed ? 0u : 1u);
    if (!c.removed) {
      EXPECT_EQ(host.Messages(),
                std::vector<std::string>{std::string(kTargetChangedMessage) + target});
    }
    EXPECT_TRUE(PathExists(s.dir / "in/pack.zip"));
  }
}

// The steps an extraction passes, in order, and the journal's syncs between them: the intent
// (1st), the file written (2nd).
struct KillCase {
  const char* name;
  Step step;
  int k;
};
const KillCase kKills[] = {
    {"first intent synced", Step::kJournalSynced, 1},
    {"hidden file created", Step::kExtractCreated, 1},
    {"hidden file synced", Step::kExtractSynced, 1},
    {"the journal's next sync", Step::kJournalSynced, 2},
    {"renamed into place", Step::kMoveRenamed, 1},
    {"second member's file created", Step::kExtractCreated, 2},
    {"second member renamed", Step::kMoveRenamed, 2},
};

TEST(UndoExtraction, ARunKilledAtEachStepIsUndoneToTheDestinationItFound) {
  for (const KillCase& c : kKills) {
    SCOPED_TRACE(c.name);
    Sample s;
    const test::TreeState in_before = test::SnapshotTree(s.dir / "in");
    const test::TreeState lib_before = test::SnapshotTree(s.dir / "lib");
    const test::ChildOutcome child = test::RunInChild(
        [&]() -> std::string {
          const test::KillAtStep kill(c.step, c.k);
          (void)test::RunWithJournal(s.settings, s.Journals());
          return "finished";
        },
        false);
    ASSERT_EQ(child.exit_code, -SIGKILL) << child.text;
    RecordingHost host;
    const UndoSummary undo = UndoJournal(s.OnlyJournal(), host);
    EXPECT_EQ(undo.left, 0u) << testing::PrintToString(host.Messages());
    // What a killed extraction may leave behind: only the folders it had just made, holding
    // no file, which the journal cannot name before the outcome line.
    const test::TreeState lib_after = test::SnapshotTree(s.dir / "lib");
    EXPECT_EQ(lib_after.files, lib_before.files);
    for (const std::string& folder : lib_after.folders) {
      bool holds_a_file = false;
      for (const auto& [file, state] : lib_after.files)
        holds_a_file = holds_a_file || file.rfind(folder + "/", 0) == 0;
      EXPECT_TRUE(lib_before.folders.count(folder) != 0 || !holds_a_file) << folder;
    }
    EXPECT_EQ(test::SnapshotTree(s.dir / "in"), in_before);
  }
}

}  // namespace
}  // namespace morvelin
