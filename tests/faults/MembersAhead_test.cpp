// Members of several zips written ahead of their archives' turns, their syncs shared: each
// member still lands, checked, timed and durable before it has its name, with the messages
// and outcomes of one job, on ext4, tmpfs and a FUSE file system; the hidden files wait in the
// nearest folder that exists and are gone after the run; a run killed while they wait is
// undone to the destination it found; a folder mounted over before a member's turn gets the
// member written anew beside its target. Mounting needs root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ExtractedFile.h"
#include "platform/JournalFile.h"
#include "platform/Steps.h"
#include "runs/identify/IdentifyFiles.h"
#include "runs/journal/Journal.h"
#include "runs/journal/JournalList.h"
#include "runs/journal/JournalRead.h"
#include "runs/journal/Undo.h"
#include "support/ChildProcess.h"
#include "support/Mounts.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"

namespace morvelin {
namespace {

using test::DbLine;
using test::ReadFileBytes;
using test::RecordingHost;
using test::TempDir;

constexpr std::int64_t kMtime = 1700000000;
constexpr int kArchives = 3;

struct Member {
  std::string name, content, record, target;  // target: below the destination
};

// Three zips in in/, each holding a member bound for folders the run makes (New/Deep, and
// one of its own), one for a folder that exists (Have), and in the last one a member whose
// target is taken. The destination lib may be a mount point, made beforehand.
struct Sample {
  TempDir dir;
  std::string lib;
  IdentifySettings settings;
  std::vector<Member> members;  // in the run's order
  // Without a destination, nothing is made there: no target is taken then.
  explicit Sample(std::string destination = {}, bool with_destination = true,
                  int archives = kArchives) {
    lib = destination.empty() ? dir / "lib" : std::move(destination);
    if (with_destination) {
      std::filesystem::create_directories(lib + "/Have");
      test::WriteFile(lib + "/Have/taken.pdf", "the destination's own");
    }
    dir.MakeDir("in");
    std::string db = "// h\r\n";
    for (int a = 0; a < archives; ++a) {
      const std::string n = std::to_string(a);
      std::vector<Member> here = {
          {"a" + n + ".pdf", test::RandomBytes(3000 + a, 10 + a), "New\\Deep",
           "New/Deep/a" + n + ".pdf"},
          {"b" + n + ".pdf", test::RandomBytes(700 + a, 20 + a), "Bee" + n,
           "Bee" + n + "/b" + n + ".pdf"},
          {"c" + n + ".pdf", test::RandomBytes(1500 + a, 30 + a), "Have", "Have/c" + n + ".pdf"},
      };
      if (a == archives - 1)
        here.push_back({"taken.pdf", test::RandomBytes(900, 40), "Have", "Have/taken.pdf"});
      const std::string src = dir.MakeDir("src" + n);
      for (const Member& m : here) {
        const std::string path = test::WriteFile(src + "/" + m.name, m.content);
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::from_sys(
                      std::chrono::sys_seconds{std::chrono::seconds{kMtime}}));
        db += DbLine(m.content, m.record);
        members.push_back(m);
      }
      test::ShellIn(src, "zip -q -X ../in/pack" + n + ".zip *");
    }
    settings.input_folder = dir / "in";
    settings.destination_root = lib;
    settings.look_in_archives = true;
    settings.database_files.push_back(dir.Write("db.txt", db));
  }
  std::string Journals() const { return dir / "journals"; }
};

// The steps passed, in order, from whichever thread passed them.
class StepLog final : public StepListener {
 public:
  StepLog() { SetStepListener(this); }
  ~StepLog() override { SetStepListener(nullptr); }
  void Reached(Step step, std::string_view path) override {
    std::lock_guard lock(mutex_);
    steps.emplace_back(step, std::string(path));
  }
  std::mutex mutex_;
  std::vector<std::pair<Step, std::string>> steps;

  // How many members' files were synced before the first name was given.
  std::size_t SyncedBeforeAnyName() const {
    std::size_t synced = 0;
    for (const auto& [step, path] : steps) {
      if (step == Step::kMoveRenamed) break;
      if (step == Step::kExtractSynced) ++synced;
    }
    return synced;
  }
};

struct Told {
  std::string source, target, reason;
  PlaceOutcome outcome;
  bool operator==(const Told&) const = default;
};
class Outcomes final : public IdentifyObserver {
 public:
  void IdentifiedMember(std::size_t, const std::string&, const std::string&,
                        const std::string& source, const std::string& target, PlaceOutcome outcome,
                        const std::string& reason) override {
    told.push_back({source, target, reason, outcome});
  }
  std::vector<Told> told;
};

struct Ran {
  std::string journal;
  std::vector<std::string> messages;
  std::vector<Told> told;
};
Ran RunIdentify(const Sample& s, unsigned threads) {
  RecordingHost host;
  JournalWriter journal(s.Journals(), s.settings);
  Outcomes outcomes;
  IdentifyOptions options;
  options.journal = &journal;
  options.observer = &outcomes;
  options.extraction_threads = threads;
  IdentifyFiles(s.settings, host, options);
  journal.Close();
  return {journal.Path(), host.Messages(), outcomes.told};
}

std::vector<std::string> Leftovers(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(kExtractPrefix, 0) == 0) found.push_back(e.path());
  return found;
}

std::int64_t MtimeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// Waits until no open file holds the journal's lock: a killed process with threads gives the
// file it had mapped back a moment after it is reaped (the kernel's last release of it is
// deferred), and until then the journal reads as one being written.
void WaitForTheLockOf(const std::string& journal) {
  const int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(fd, F_OFD_SETLKW, &lock), 0) << std::strerror(errno);
  ::close(fd);
}

enum class Where { kExt4, kTmpfs, kExfatFuse };

TEST(MembersAhead, EveryMemberLandsAsWithOneJobItsFileDurableBeforeAnyTakesItsName) {
  struct Case {
    const char* name;
    Where where;
  };
  const Case kCases[] = {
      {"ext4", Where::kExt4}, {"tmpfs", Where::kTmpfs}, {"exfat-fuse", Where::kExfatFuse}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    std::optional<test::TmpfsMount> tmpfs;
    std::optional<test::FuseMount> fuse;
    std::string lib;
    if (c.where != Where::kExt4) {
      if (::geteuid() != 0) {
        std::printf("[  SKIPPED ] %s: mounting needs root\n", c.name);
        continue;
      }
      lib = scratch / "lib";
      if (c.where == Where::kTmpfs) {
        tmpfs.emplace(lib, "size=16m");
        ASSERT_TRUE(tmpfs->Mounted()) << tmpfs->Reason();
      } else {
        fuse.emplace(test::FuseFs::kExfat, scratch.Path(), lib);
        ASSERT_TRUE(fuse->Ok()) << fuse->Why();
      }
    }
    std::vector<Ran> runs;
    for (const unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(threads);
      Sample s(lib.empty() ? std::string() : lib + "/" + std::to_string(threads));
      const test::TreeState before = test::SnapshotTree(s.lib);
      StepLog log;
      runs.push_back(RunIdentify(s, threads));
      Ran& ran = runs.back();
      // Told with the paths below the destination and the input only, for the comparison.
      for (Told& t : ran.told) {
        t.target = t.target.substr(s.lib.size());
        t.source = t.source.substr(s.settings.input_folder.size());
      }

      for (const Member& m : s.members) {
        if (m.name == "taken.pdf") continue;
        EXPECT_EQ(ReadFileBytes(s.lib + "/" + m.target), m.content) << m.target;
        // exfat-fuse stamps an extracted file with the time it was written, ahead or at
        // its turn alike: the time is checked where the file system keeps it.
        if (c.where != Where::kExfatFuse) {
          EXPECT_EQ(MtimeOf(s.lib + "/" + m.target), kMtime) << m.target;
        }
      }
      EXPECT_EQ(ReadFileBytes(s.lib + "/Have/taken.pdf"), "the destination's own");
      EXPECT_TRUE(Leftovers(s.lib).empty());
      // Every member of the three archives was written, checked and synced ahead, together,
      // before the first of them took its name.
      EXPECT_EQ(log.SyncedBeforeAnyName(), s.members.size());

      // The journal names where each hidden file was: the target's own folder where it
      // existed, else the destination, the nearest folder that did.
      const auto text = ParseRunJournal(ReadFileBytes(ran.journal));
      ASSERT_TRUE(text);
      ASSERT_EQ(text->entries.size(), s.members.size());
      for (const JournalEntry& e : text->entries) {
        const std::string folder = e.temporary.substr(0, e.temporary.rfind('/'));
        const bool exists_before = e.target.find("/Have/") != std::string::npos;
        EXPECT_EQ(folder, exists_before ? s.lib + "/Have" : s.lib) << e.target;
      }
      RecordingHost undo_host;
      const UndoSummary undo = UndoJournal(ran.journal, undo_host);
      EXPECT_EQ(undo.left, 0u) << testing::PrintToString(undo_host.Messages());
      EXPECT_EQ(test::SnapshotTree(s.lib), before);
    }
    // What each member came to, and in which order, does not depend on the threads.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].told, runs[1].told);
    // One message: the member whose target is taken.
    for (const Ran& ran : runs) {
      ASSERT_EQ(ran.messages.size(), 1u);
      EXPECT_NE(ran.messages[0].find("taken.pdf"), std::string::npos);
    }
  }
}

TEST(MembersAhead, ARunKilledWhileMembersWaitAheadIsUndoneToTheDestinationItFound) {
  struct Case {
    const char* name;
    Step step;
    int k;
  };
  const Case kCases[] = {
      {"the seventh member's file created, ahead", Step::kExtractCreated, 7},
      {"every member synced, none named yet", Step::kExtractSynced, 10},
      {"the first member named, the others waiting", Step::kMoveRenamed, 1},
      {"the second archive's turn begun", Step::kMoveRenamed, 4},
  };
  for (const unsigned threads : {1u, 8u}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      Sample s;
      const test::TreeState in_before = test::SnapshotTree(s.dir / "in");
      const test::TreeState lib_before = test::SnapshotTree(s.lib);
      const test::ChildOutcome child = test::RunInChild(
          [&]() -> std::string {
            const test::KillAtStep kill(c.step, c.k);
            (void)RunIdentify(s, threads);
            return "finished";
          },
          false);
      ASSERT_EQ(child.exit_code, -SIGKILL) << child.text;
      std::vector<std::string> journals;
      for (const auto& e : std::filesystem::directory_iterator(s.Journals()))
        journals.push_back(e.path());
      ASSERT_EQ(journals.size(), 1u);
      WaitForTheLockOf(journals[0]);
      // Only the member at its turn can have been on its way: the ones written ahead behind
      // it are no files of the run, to the listing and to the undo alike.
      const std::optional<JournalSummary> summary = SummariseJournal(journals[0]);
      ASSERT_TRUE(summary);
      EXPECT_LE(summary->interrupted, 1u);
      RecordingHost host;
      const UndoSummary undo = UndoJournal(journals[0], host);
      EXPECT_EQ(undo.left, 0u) << testing::PrintToString(host.Messages());
      EXPECT_LE(undo.already, 1u);
      EXPECT_TRUE(Leftovers(s.lib).empty());
      // Only folders the run had just made may stay, holding no file.
      const test::TreeState lib_after = test::SnapshotTree(s.lib);
      EXPECT_EQ(lib_after.files, lib_before.files);
      EXPECT_EQ(test::SnapshotTree(s.dir / "in"), in_before);
    }
  }
}

TEST(MembersAhead, AFolderMountedOverBeforeItsMembersTurnGetsThemWrittenAnewBesideTheirTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  Sample s;
  const test::TreeState before = test::SnapshotTree(s.lib);
  // Once every member is written ahead into the destination, New appears there, on a file
  // system of its own, before any member's turn.
  std::optional<test::TmpfsMount> mounted;
  std::once_flag once;
  Ran ran;
  {
    const test::OnStep mount(Step::kExtractSynced, [&](std::string_view) {
      std::call_once(once, [&] { mounted.emplace(s.lib + "/New", "size=4m"); });
    });
    ran = RunIdentify(s, 8);
  }
  ASSERT_TRUE(mounted && mounted->Mounted()) << (mounted ? mounted->Reason() : "");
  struct stat on_tmpfs {
  }, on_ext4{};
  ASSERT_EQ(::stat((s.lib + "/New").c_str(), &on_tmpfs), 0);
  ASSERT_EQ(::stat(s.lib.c_str(), &on_ext4), 0);
  ASSERT_NE(on_tmpfs.st_dev, on_ext4.st_dev);
  for (const Member& m : s.members) {
    if (m.name == "taken.pdf") continue;
    const std::string target = s.lib + "/" + m.target;
    EXPECT_EQ(ReadFileBytes(target), m.content) << m.target;
    EXPECT_EQ(MtimeOf(target), kMtime) << m.target;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_dev, m.record == "New\\Deep" ? on_tmpfs.st_dev : on_ext4.st_dev) << m.target;
  }
  EXPECT_TRUE(Leftovers(s.lib).empty());
  ASSERT_EQ(ran.messages.size(), 1u);
  // The journal names the hidden file written anew, beside its target, in place of the one
  // written ahead.
  const auto text = ParseRunJournal(ReadFileBytes(ran.journal));
  ASSERT_TRUE(text);
  for (const JournalEntry& e : text->entries) {
    if (e.target.find("/New/Deep/") == std::string::npos) continue;
    EXPECT_EQ(e.temporary.substr(0, e.temporary.rfind('/')), s.lib + "/New/Deep");
    EXPECT_EQ(e.outcome, kExtractedOutcome);
  }
  RecordingHost host;
  const UndoSummary undo = UndoJournal(ran.journal, host);
  EXPECT_EQ(undo.left, 0u) << testing::PrintToString(host.Messages());
  // The mount point stays, as the run found it there; everything else is as before.
  test::TreeState after = test::SnapshotTree(s.lib);
  EXPECT_EQ(after.files, before.files);
  after.folders.erase("New");
  EXPECT_EQ(after.folders, before.folders);
}

TEST(MembersAhead, AnArchiveReplacedOnceItsMembersWereWrittenAheadIsReadAgainAtItsTurn) {
  Sample s;
  // The same members in a zip of their own, made apart: another file, read at the turn.
  test::ShellIn(s.dir / "src1", "zip -q -X ../again.zip *");
  std::once_flag once;
  Ran ran;
  {
    const test::OnStep replace(Step::kExtractSynced, [&](std::string_view) {
      std::call_once(once,
                     [&] { std::filesystem::rename(s.dir / "again.zip", s.dir / "in/pack1.zip"); });
    });
    ran = RunIdentify(s, 8);
  }
  for (const Member& m : s.members) {
    if (m.name == "taken.pdf") continue;
    EXPECT_EQ(ReadFileBytes(s.lib + "/" + m.target), m.content) << m.target;
  }
  EXPECT_TRUE(Leftovers(s.lib).empty());
  for (const Told& t : ran.told)
    EXPECT_EQ(t.outcome,
              t.target.ends_with("taken.pdf") ? PlaceOutcome::kExists : PlaceOutcome::kMoved)
        << t.source << ": " << t.reason;
  ASSERT_EQ(ran.messages.size(), 1u);
  // Its members' files were written anew, beside their targets.
  const auto text = ParseRunJournal(ReadFileBytes(ran.journal));
  ASSERT_TRUE(text);
  for (const JournalEntry& e : text->entries) {
    if (!e.archive.ends_with("pack1.zip")) continue;
    EXPECT_EQ(e.temporary.substr(0, e.temporary.rfind('/')),
              e.target.substr(0, e.target.rfind('/')));
    EXPECT_EQ(e.outcome, kExtractedOutcome);
  }
}

TEST(MembersAhead, ADestinationNotThereYetIsMadeForTheFirstMembersWrittenAheadAndUndoneWithThem) {
  Sample s({}, false);
  StepLog log;
  const Ran ran = RunIdentify(s, 8);
  for (const Member& m : s.members)
    EXPECT_EQ(ReadFileBytes(s.lib + "/" + m.target), m.content) << m.target;
  EXPECT_TRUE(ran.messages.empty());
  EXPECT_TRUE(Leftovers(s.lib).empty());
  // The first archive's members too were written ahead, into the destination made for them.
  EXPECT_EQ(log.SyncedBeforeAnyName(), s.members.size());
  // The journal names the destination among the folders the run made: undo takes it away.
  RecordingHost host;
  const UndoSummary undo = UndoJournal(ran.journal, host);
  EXPECT_EQ(undo.left, 0u) << testing::PrintToString(host.Messages());
  EXPECT_FALSE(std::filesystem::exists(s.lib));
}

// Every hidden file is made only once the intent naming it is durable: an intent is in the
// journal when a sync of it ends (the run puts intents into it only while no sync is under
// way), and each file's creation finds its intent among those. Enough archives for several
// groups, the later ones planned while the turns of the first go on.
TEST(MembersAhead, EachHiddenFileIsMadeOnlyOnceTheIntentNamingItIsDurable) {
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    Sample s({}, true, 40);
    std::mutex mutex;
    std::set<std::string> durable;  // the hidden files the journal's synced intents name
    std::vector<std::string> early;
    class Watch final : public StepListener {
     public:
      explicit Watch(const std::function<void(Step, std::string_view)>& f) : f_(f) {
        SetStepListener(this);
      }
      ~Watch() override { SetStepListener(nullptr); }
      void Reached(Step step, std::string_view path) override { f_(step, path); }

     private:
      std::function<void(Step, std::string_view)> f_;
    };
    Ran ran;
    {
      const Watch watch([&](Step step, std::string_view path) {
        std::lock_guard lock(mutex);
        if (step == Step::kJournalSynced) {
          const std::optional<std::string> text = ReadJournalText(std::string(path));
          const auto journal = text ? ParseRunJournal(*text) : std::nullopt;
          if (journal)
            for (const JournalEntry& e : journal->entries) durable.insert(e.temporary);
        } else if (step == Step::kExtractCreated && durable.count(std::string(path)) == 0) {
          early.emplace_back(path);
        }
      });
      ran = RunIdentify(s, threads);
    }
    EXPECT_TRUE(early.empty()) << testing::PrintToString(early);
    for (const Member& m : s.members) {
      if (m.name == "taken.pdf") continue;
      EXPECT_EQ(ReadFileBytes(s.lib + "/" + m.target), m.content) << m.target;
    }
    EXPECT_TRUE(Leftovers(s.lib).empty());
    ASSERT_EQ(ran.messages.size(), 1u);
  }
}

}  // namespace
}  // namespace morvelin
