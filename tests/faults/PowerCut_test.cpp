// Power cuts in the middle of identification runs, on XFS loop images. XFS shut down without
// writing its log (xfs_io -x -c shutdown) keeps only what had reached the disk, as a machine
// that loses power does; remounting replays the log that was written. The run is stopped at a
// named step (platform/Steps.h) in a child process, the file systems are cut, the child is
// killed, and they are mounted again. Then every file must be whole at its source or at its
// target, every file at a target must be named by the run's journal, and undo must put every
// file back.
//
// Each cut is tried twice: as it stands, and after another program has written and synced a
// file of its own on each file system. That sync takes every metadata change made so far to the
// disk with it, the run's renames among them, and the periodic commits of ext4 (5 s) and XFS
// (30 s) do the same at moments nobody chooses: a journal that waited to sync a group of
// intents loses their lines while their renames stay, whether it lives on the renames' file
// system or on another. Only a journal synced before each move passes both.
//
// Root only (loop mounts), with xfsprogs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/JournalFile.h"
#include "platform/PosixIo.h"
#include "platform/Steps.h"
#include "runs/journal/Journal.h"
#include "runs/journal/JournalRead.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/FileTrees.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::CliRun;
using test::RunCliHere;
using test::RunProgramInChild;
using test::TempDir;

// An XFS file system on a sparse loop image below scratch, mounted at where while the object
// lives. mkfs.xfs makes none smaller than 300 MB. The loop device stays the same from mount to
// mount, as a disk does across a power cut, so that files keep their device numbers.
class XfsImage {
 public:
  XfsImage(const std::string& scratch, const std::string& where)
      : scratch_(scratch), image_(where + ".img"), where_(where) {
    std::filesystem::create_directories(where);
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, off_t{300} << 20) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized || RunProgramInChild({"mkfs.xfs", "-q", "-f", image_}, scratch_).code != 0) {
      why_ = "mkfs.xfs " + image_ + " failed (is xfsprogs installed?)";
      return;
    }
    const test::ProgramRun attach =
        RunProgramInChild({"losetup", "--find", "--show", image_}, scratch_);
    if (attach.code != 0 || attach.out.empty()) {
      why_ = "losetup " + image_ + " failed: " + attach.err;
      return;
    }
    device_ = attach.out.substr(0, attach.out.find('\n'));
    mounted_ = Mount();
  }
  XfsImage(const XfsImage&) = delete;
  XfsImage& operator=(const XfsImage&) = delete;
  ~XfsImage() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    // A device still held lets go when the last holder does.
    if (!device_.empty()) (void)RunProgramInChild({"losetup", "--detach", device_}, scratch_);
  }

  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::string& Where() const { return where_; }

  // Another program's file, written and synced: the file system's log goes to the disk with
  // everything that was in it.
  bool SyncAForeignFile() const {
    const std::string path = where_ + "/foreign.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = posix_io::WriteFully(fd, "x", 1) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }
  // The power cut: the file system stops at once, its log not written.
  bool Cut() const {
    return RunProgramInChild({"xfs_io", "-x", "-c", "shutdown", where_}, scratch_).code == 0;
  }
  // The machine comes back: the log on the disk is replayed.
  bool Remount() {
    // A killed run's last hold on a file there (a sync of its journal under way when the kill
    // came) is let go by the kernel a moment after the run is reaped: the file system is busy
    // until then.
    int tries = 0;
    while (::umount2(where_.c_str(), 0) != 0 && errno == EBUSY && ++tries < 200) ::usleep(10'000);
    mounted_ = tries == 200 || RunProgramInChild({"mountpoint", "-q", where_}, scratch_).code == 0;
    if (mounted_) {
      why_ = "umount " + where_ + " failed";
      return false;
    }
    mounted_ = Mount();
    return mounted_;
  }

 private:
  bool Mount() {
    if (RunProgramInChild({"mount", "-t", "xfs", device_, where_}, scratch_).code == 0) return true;
    why_ = "mount " + device_ + " " + where_ + " failed";
    return false;
  }

  std::string scratch_, image_, where_, device_, why_;
  bool mounted_ = false;
};

constexpr int kFiles = 10;

// Where the inputs, the destination and the journal folder lie: which of the three images.
struct Layout {
  const char* name;
  int input, destination, journal;
};
constexpr Layout kLayouts[] = {
    {"one file system, the journal on it", 0, 0, 0},
    {"one file system, the journal on another", 0, 0, 1},
    {"across two, the journal with the destination", 0, 1, 1},
    {"across two, the journal on a third", 0, 1, 2},
};

struct Stop {
  Step step;
  int k;
};
constexpr Stop kWithin[] = {
    {Step::kJournalSynced, 1}, {Step::kMoveRenamed, 1}, {Step::kMoveRenamed, 6}};
constexpr Stop kAcross[] = {{Step::kJournalSynced, 1},         {Step::kMoveCopySynced, 3},
                            {Step::kMoveCopyNamed, 3},         {Step::kMoveTargetFolderSynced, 3},
                            {Step::kMoveSourceRemoved, 3},     {Step::kMoveSourceFolderSynced, 1},
                            {Step::kMoveSourceFolderSynced, 6}};

// One run's files: written below input, each bound for destination/Lib.
struct Row {
  std::string input, destination, db, state;
  std::vector<std::string> sources, targets;
  std::vector<test::Digest> digests;

  Row(const std::string& input_root, const std::string& destination_root,
      const std::string& journal_root, const std::string& db_folder, int r) {
    const std::string row = "row" + std::to_string(r);
    input = input_root + "/" + row + "-in";
    destination = destination_root + "/" + row + "-lib";
    state = journal_root + "/" + row + "-state";
    std::string text = "// power cuts\r\n";
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      const std::string content =
          test::PatternBytes(20000 + 3000 * static_cast<std::size_t>(i), 1000 * r + i);
      const std::string source = input + "/" + name;
      std::filesystem::create_directories(input);
      const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      EXPECT_GE(fd, 0) << source;
      EXPECT_EQ(posix_io::WriteFully(fd, content.data(), content.size()), 0);
      ::close(fd);
      sources.push_back(source);
      targets.push_back(destination + "/Lib/" + name);
      digests.push_back(test::DigestOf(content));
      text += test::DbLine(content, "Lib");
    }
    db = db_folder + "/" + row + ".db";
    const int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(posix_io::WriteFully(fd, text.data(), text.size()), 0);
    ::close(fd);
  }

  std::vector<std::string> Identify(unsigned jobs) const {
    return {"identify", "--in", input,      "--db",  db,        "--to",   destination,
            "--mode",   "0",    "--choose", "first", "--quiet", "--jobs", std::to_string(jobs)};
  }
  std::string Journals() const { return state + "/morvelin/journal"; }
};

// Starts the run in a child that stops for good at the k-th pass of step and says so through
// the pipe. False, with a failure, when the run ended without reaching it.
bool RunStoppedAt(const Row& row, Stop stop, unsigned jobs, pid_t& pid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid = test::ForkFlushed();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("XDG_STATE_HOME", row.state.c_str(), 1);
    int passes = 0;
    const test::OnStep at(stop.step, [&](std::string_view) {
      if (++passes != stop.k) return;
      (void)posix_io::WriteFully(fds[1], "S", 1);
      for (;;) ::pause();
    });
    (void)RunCliHere(row.Identify(jobs));
    ::_exit(0);
  }
  ::close(fds[1]);
  char said = 0;
  ssize_t n = 0;
  while ((n = ::read(fds[0], &said, 1)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  if (n == 1) return true;
  (void)test::Reap(pid);
  ADD_FAILURE() << "pass " << stop.k << " of " << test::StepName(stop.step) << " never came";
  return false;
}

// The targets the row's journals name.
std::set<std::string> ListedTargets(const Row& row) {
  std::set<std::string> listed;
  for (const std::string& name : FileNamesIn(row.Journals(), kJournalSuffix)) {
    const auto text = ReadJournalText(row.Journals() + "/" + name);
    if (!text) continue;
    if (const auto journal = ParseRunJournal(*text)) {
      for (const JournalEntry& e : journal->entries) listed.insert(e.target);
    }
  }
  return listed;
}

struct Found {
  int at_target = 0, unlisted = 0;
};

// Each file whole at its source or its target (or both, a move across stopped in between),
// never cut; and which of those at their targets no journal names.
Found Survey(const Row& row, test::Tally& tally) {
  Found found;
  const std::set<std::string> listed = ListedTargets(row);
  for (int i = 0; i < kFiles; ++i) {
    ++tally.checked;
    const auto at_source = test::DigestOfFile(row.sources[i]);
    const auto at_target = test::DigestOfFile(row.targets[i]);
    if (at_source) {
      EXPECT_EQ(*at_source, row.digests[i]) << row.sources[i] << " is not whole";
    }
    if (at_target) {
      EXPECT_EQ(*at_target, row.digests[i]) << row.targets[i] << " is not whole";
    }
    if (at_source != row.digests[i] && at_target != row.digests[i]) {
      ++tally.lost;
      ADD_FAILURE() << row.sources[i] << " is lost";
    }
    if (at_target) {
      ++found.at_target;
      if (listed.count(row.targets[i]) == 0) {
        ++found.unlisted;
        ADD_FAILURE() << row.targets[i] << " is at its target, and no journal names it";
      }
    }
  }
  return found;
}

class PowerCut : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "XFS loop images need root to mount";
    for (int i = 0; i < 3; ++i) {
      images_.push_back(
          std::make_unique<XfsImage>(scratch_.Path(), scratch_ / ("x" + std::to_string(i))));
      if (!images_.back()->Ok()) GTEST_SKIP() << images_.back()->Why();
    }
  }

  const std::string& At(int image) const {
    return images_[static_cast<std::size_t>(image)]->Where();
  }

  TempDir scratch_;
  std::vector<std::unique_ptr<XfsImage>> images_;  // unmounted before scratch_ goes
};

// The cuts of a run. The run writes the intents of the files read ahead (by the workers, or
// with one job by the run itself) in groups, one sync each, so how many syncs it makes
// depends on how far the reading got: it is cut at its first.
std::vector<Stop> StopsFor(bool across) {
  return std::vector<Stop>(across ? std::begin(kAcross) : std::begin(kWithin),
                           across ? std::end(kAcross) : std::end(kWithin));
}

TEST_P(PowerCut, EveryFileIsWholeAndListedAndUndoPutsEveryOneBack) {
  const Layout& layout = GetParam();
  const bool across = layout.input != layout.destination;
  test::Tally tally;
  int r = 0, moved_before_cuts = 0;
  for (const unsigned jobs : {1u, 4u}) {
    for (const Stop& stop : StopsFor(across)) {
      for (const bool foreign_sync : {false, true}) {
        SCOPED_TRACE(std::to_string(jobs) + " job(s), cut at pass " + std::to_string(stop.k) +
                     " of " + test::StepName(stop.step) +
                     (foreign_sync ? ", after a foreign sync" : ""));
        const Row row(At(layout.input), At(layout.destination), At(layout.journal), scratch_.Path(),
                      r++);
        // The inputs are on the disk before the run, as a user's files are.
        ::sync();
        pid_t pid = -1;
        if (!RunStoppedAt(row, stop, jobs, pid)) continue;
        for (const auto& image : images_) {
          if (foreign_sync) {
            EXPECT_TRUE(image->SyncAForeignFile());
          }
          EXPECT_TRUE(image->Cut()) << image->Where();
        }
        ::kill(pid, SIGKILL);
        (void)test::Reap(pid);
        for (const auto& image : images_) ASSERT_TRUE(image->Remount()) << image->Why();
        ++tally.faults;

        const Found found = Survey(row, tally);
        moved_before_cuts += found.at_target;
        EXPECT_EQ(found.unlisted, 0);

        ::setenv("XDG_STATE_HOME", row.state.c_str(), 1);
        const CliRun undo = RunCliHere({"undo", "--last", "--quiet"});
        EXPECT_EQ(undo.code, 0) << undo.err;
        for (int i = 0; i < kFiles; ++i) {
          EXPECT_EQ(test::DigestOfFile(row.sources[i]), row.digests[i]) << row.sources[i];
          EXPECT_FALSE(test::DigestOfFile(row.targets[i]).has_value()) << row.targets[i];
        }
        for (const auto& [rel, digest] : test::FileTree(row.destination)) {
          ADD_FAILURE() << "left in the destination after the undo: " << rel;
        }
      }
    }
  }
  std::cout << "[ cuts     ] " << layout.name << ": " << tally.faults << " cuts, "
            << moved_before_cuts << " files found at their targets, all put back" << std::endl;
}

std::string LayoutName(const ::testing::TestParamInfo<Layout>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Xfs, PowerCut, ::testing::ValuesIn(kLayouts), LayoutName);

}  // namespace
}  // namespace morvelin
