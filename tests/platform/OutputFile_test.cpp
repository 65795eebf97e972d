#include "platform/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/PathAt.h"
#include "platform/ShareLock.h"
#include "platform/Steps.h"
#include "support/ChildProcess.h"
#include "support/FileTrees.h"
#include "support/MarkedFile.h"
#include "support/Mounts.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::MarkedFile;
using test::ReadFileBytes;
using test::SortedNames;
using test::TempDir;

// Whether another open file description could take the given share lock on path now.
bool CanLock(const std::string& path, short type) {
  const int fd = ::open(path.c_str(), type == F_WRLCK ? O_WRONLY : O_RDONLY);
  if (fd < 0) return false;
  const bool ok = share_lock::Take(fd, type);
  ::close(fd);
  return ok;
}

// The hidden files an export keeps beside its output while it writes.
std::vector<std::string> HiddenFiles(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : SortedNames(folder))
    if (name.rfind(kOutputTempPrefix, 0) == 0) hidden.push_back(folder + "/" + name);
  return hidden;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(OutputFile, TheOldFileStaysWholeUntilCommitGivesTheNewOneItsName) {
  TempDir dir;
  const std::string path = dir.Write("out.txt", "old content that must go");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  {
    OutputFile out(path);
    out.Write("first\r\n");
    out.Write("");
    out.Write(std::string("\0\xFF;", 3));
    EXPECT_EQ(ReadFileBytes(path), "old content that must go") << "readers still find the old";
    const std::vector<std::string> hidden = HiddenFiles(dir.Path());
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_FALSE(CanLock(hidden[0], F_RDLCK)) << "the file being written is held as such";
    EXPECT_TRUE(CanLock(path, F_RDLCK)) << "the old file may be read meanwhile";
    EXPECT_TRUE(out.IsOutput(path));
    out.Commit();
    out.Commit();  // a second commit does nothing
  }
  EXPECT_EQ(ReadFileBytes(path), std::string("first\r\n\0\xFF;", 10));
  EXPECT_EQ(ModeOf(path) & 07777, 0640u) << "the old file's permissions stay";
  EXPECT_EQ(SortedNames(dir.Path()), std::vector<std::string>{"out.txt"}) << "nothing left beside";

  const std::string fresh = dir / "new.txt";
  {
    OutputFile out(fresh);
    EXPECT_FALSE(test::PathExists(fresh)) << "the name appears only when the file is whole";
    out.Commit();
  }
  EXPECT_EQ(ReadFileBytes(fresh), "") << "a missing file is created";
}

TEST(OutputFile, WithoutCommitTheOldFileStaysAndTheHiddenFileGoes) {
  TempDir dir;
  const std::string path = dir.Write("out.txt", "the previous database");
  {
    OutputFile out(path);
    out.Write(std::string(3 << 20, 'x'));  // more than one piece: written to the hidden file
  }
  EXPECT_EQ(ReadFileBytes(path), "the previous database");
  EXPECT_EQ(SortedNames(dir.Path()), std::vector<std::string>{"out.txt"});

  { OutputFile out(dir / "never.txt"); }
  EXPECT_EQ(SortedNames(dir.Path()), std::vector<std::string>{"out.txt"});
}

// A reader of the old file keeps what it opened and does not stop the replacement; a writer
// of it (another program that emulates share modes, as this one does) does, before the run
// and at its end, and the file then keeps its content.
TEST(OutputFile, AWriterOfTheOldFileStopsTheReplacementAReaderDoesNot) {
  TempDir dir;
  {
    const std::string path = dir.Write("read.txt", "being read");
    const int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(share_lock::Take(reader, F_RDLCK));
    EXPECT_TRUE(OutputReplaceable(path));
    OutputFile out(path);
    out.Write("new");
    out.Commit();
    EXPECT_EQ(ReadFileBytes(path), "new");
    char buffer[32] = {};
    EXPECT_EQ(::pread(reader, buffer, sizeof buffer, 0), 10);
    EXPECT_EQ(std::string(buffer), "being read");
    ::close(reader);
  }
  const std::string held = std::string(kCannotCreate) + " \"" + (dir / "held.txt") +
                           "\": " + share_lock::kHeldForWriting;
  {
    const std::string path = dir.Write("held.txt", "being written");
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(share_lock::Take(writer, F_WRLCK));
    EXPECT_FALSE(OutputReplaceable(path));
    try {
      OutputFile out(path);
      ADD_FAILURE() << "prepared";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), held);
    }
    ::close(writer);
    EXPECT_EQ(ReadFileBytes(path), "being written");
  }
  {
    const std::string path = dir / "held.txt";
    OutputFile out(path);
    out.Write("lost");
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(share_lock::Take(writer, F_WRLCK));
    try {
      out.Commit();
      ADD_FAILURE() << "committed under a writer";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(kCannotWrite) + " \"" + path + "\": " + share_lock::kHeldForWriting);
    }
    ::close(writer);
  }
  EXPECT_EQ(ReadFileBytes(dir / "held.txt"), "being written");
  EXPECT_EQ(SortedNames(dir.Path()), (std::vector<std::string>{"held.txt", "read.txt"}));
}

// Written in place with the share lock: a writer of the file stops it before anything is
// emptied, and while it writes, the file is held as the file being written.
TEST(OutputFile, InPlaceWithTheShareLockAWriterStopsItAndItHoldsTheFile) {
  TempDir dir;
  const OutputOptions in_place{.replace_at_commit = false};
  const std::string path = dir.Write("held.txt", "being written");
  {
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(share_lock::Take(writer, F_WRLCK));
    try {
      OutputFile out(path, in_place);
      ADD_FAILURE() << "prepared";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(kCannotCreate) + " \"" + path + "\": " + share_lock::kHeldForWriting);
    }
    ::close(writer);
    EXPECT_EQ(ReadFileBytes(path), "being written") << "nothing emptied";
  }
  OutputFile out(path, in_place);
  out.Write("new");
  EXPECT_FALSE(CanLock(path, F_RDLCK)) << "held as the file being written";
  out.Commit();
  EXPECT_TRUE(CanLock(path, F_RDLCK));
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(SortedNames(dir.Path()), std::vector<std::string>{"held.txt"});
}

TEST(OutputFile, CreationFailuresNameTheFileAndTheSystemsReason) {
  TempDir dir;
  dir.MakeDir("folder");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    int reason;
  };
  const Case cases[] = {
      {"empty path", "", ENOENT},           {"missing folder", dir / "no/such/out.txt", ENOENT},
      {"a folder", dir / "folder", EISDIR}, {"a folder with its slash", dir / "folder/", EISDIR},
      {"a pipe nobody reads", fifo, ENXIO},  // must fail, not wait for a reader
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      OutputFile out(c.path);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(kCannotCreate) + " \"" + c.path + "\": " + std::strerror(c.reason));
    }
  }
  EXPECT_EQ(SortedNames(dir.Path()), (std::vector<std::string>{"fifo", "folder"}));
}

// A device has nothing to keep and must never be renamed over: it is written in place.
TEST(OutputFile, ADeviceIsWrittenInPlaceAndAFailedWriteIsAnErrorNamingIt) {
  // /dev/full accepts the open and refuses every write with ENOSPC, like a full disk.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  {
    OutputFile out("/dev/null");
    out.Write("line\r\n");
    out.Commit();
  }
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
  OutputFile out("/dev/full");
  out.Write("line\r\n");
  try {
    out.Commit();
    ADD_FAILURE() << "the write was reported as done";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(kCannotWrite) + " \"/dev/full\": " + std::strerror(ENOSPC));
  }
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/full")));
}

// A link at the output's name is replaced by the database; what it led to is never written.
TEST(OutputFile, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  const std::string target = dir.Write("elsewhere/precious.txt", "not the export's");
  const std::string link = dir / "out.txt";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = dir / "dangling.txt";
  ASSERT_EQ(::symlink((dir / "elsewhere/made-by-the-link").c_str(), dangling.c_str()), 0);
  for (const std::string& path : {link, dangling}) {
    SCOPED_TRACE(path);
    OutputFile out(path);
    out.Write("database");
    out.Commit();
    EXPECT_TRUE(S_ISREG(ModeOf(path)));
    EXPECT_EQ(ReadFileBytes(path), "database");
  }
  EXPECT_EQ(ReadFileBytes(target), "not the export's");
  EXPECT_EQ(SortedNames(dir / "elsewhere"), std::vector<std::string>{"precious.txt"});
}

// Thousands of record lines go out in a few large write requests, not one each.
TEST(OutputFile, LinesAreGatheredIntoLargeWrites) {
  TempDir dir;
  int writes = 0;
  {
    const test::OnStep count(Step::kOutputWritten, [&](std::string_view) { ++writes; });
    OutputFile out(dir / "out.txt");
    const std::string line = "00891568578;000000000003;Some folder\\deeper\\still\r\n";
    for (int i = 0; i < 20000; ++i) out.Write(line);
    out.Commit();
    EXPECT_EQ(ReadFileBytes(dir / "out.txt").size(), 20000 * line.size());
  }
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 2);
}

// What a killed export left (named as only this class names its hidden files, this user's,
// unlocked, with one name) goes when the next one prepares its file in that folder; anything
// else stays: a live export's, another user's, one with a second name, one named otherwise.
TEST(OutputFile, TheNextExportRemovesWhatAKilledOneLeftAndNothingElse) {
  TempDir dir;
  const std::string prefix = dir / std::string(kOutputTempPrefix);
  const std::string left = dir.Write(std::string(kOutputTempPrefix) + "Ab3dE6gH", "killed");
  const std::string live = dir.Write(std::string(kOutputTempPrefix) + "liveLIVE", "writing");
  const std::string linked = dir.Write(std::string(kOutputTempPrefix) + "linked00", "twice");
  ASSERT_EQ(::link(linked.c_str(), (dir / "second-name").c_str()), 0);
  const std::string longer = dir.Write(std::string(kOutputTempPrefix) + "Ab3dE6gH9", "mine");
  const std::string dotted = dir.Write(std::string(kOutputTempPrefix) + "Ab3dE.gH", "mine");
  std::vector<std::string> staying = {live, linked, longer, dotted};
  if (::geteuid() == 0) {
    const std::string foreign = dir.Write(std::string(kOutputTempPrefix) + "nobodys0", "theirs");
    ASSERT_EQ(::chown(foreign.c_str(), test::kNobody, test::kNobody), 0);
    staying.push_back(foreign);
  }
  const int writer = ::open(live.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(share_lock::Take(writer, F_WRLCK));
  {
    OutputFile out(dir / "out.txt");
    out.Commit();
  }
  ::close(writer);
  EXPECT_FALSE(test::PathExists(left));
  for (const std::string& path : staying) EXPECT_TRUE(test::PathExists(path)) << path;
}

TEST(OutputFile, IsOutputKnowsTheOutputsNameHoweverThePathReachesIt) {
  TempDir dir;
  const std::string path = dir.Write("db/out.txt", "old");
  dir.Write("other/out.txt", "another folder's");
  ASSERT_EQ(::symlink((dir / "db").c_str(), (dir / "via-link").c_str()), 0);
  OutputFile out(path);
  EXPECT_TRUE(out.IsOutput(path));
  EXPECT_TRUE(out.IsOutput(dir / "db/./out.txt"));
  EXPECT_TRUE(out.IsOutput(dir / "via-link/out.txt"));
  EXPECT_FALSE(out.IsOutput(dir / "other/out.txt"));
  EXPECT_FALSE(out.IsOutput(dir / "db/out.txt2"));
  EXPECT_FALSE(out.IsOutput(dir / "db/OUT.TXT")) << "another file where names keep their case";
}

// Libraries unpacked from deep archives hold paths longer than PATH_MAX; an output there is
// prepared, replaced and known as any other.
TEST(OutputFile, AnOutputBelowAPathLongerThanPathMaxIsReplacedAsAnyOther) {
  TempDir dir;
  const std::string deep = dir.MakeDeepDir(5000);
  const std::string path = deep + "/out.txt";
  const auto read = [&path] {
    const PathAt at(path);
    return test::ReadAt(at.Dir(), at.Name());
  };
  for (const char* content : {"first", "second"}) {
    SCOPED_TRACE(content);
    EXPECT_TRUE(OutputReplaceable(path));
    OutputFile out(path);
    EXPECT_TRUE(out.IsOutput(path));
    out.Write(content);
    out.Commit();
    EXPECT_EQ(read(), std::optional<std::string>(content));
  }
  // Nothing is left beside: the folder holds the output alone.
  const PathAt at(deep + "/");
  const int folder = ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  DIR* listing = ::fdopendir(folder);
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing))
    if (entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2) names.push_back(entry->d_name);
  ::closedir(listing);
  EXPECT_EQ(names, std::vector<std::string>{"out.txt"});
}

// Every step passed while it lives, by name.
class StepsSeen final : public StepListener {
 public:
  StepsSeen() { SetStepListener(this); }
  ~StepsSeen() override { SetStepListener(nullptr); }
  StepsSeen(const StepsSeen&) = delete;
  StepsSeen& operator=(const StepsSeen&) = delete;
  void Reached(Step step, std::string_view) override { names.push_back(test::StepName(step)); }
  std::vector<std::string> names;
};

// A log (the report) is the file at its name emptied and written where it stands, each Write
// at once: what a reader finds is every line so far, a link leads to the file it names, and
// any program may lock or replace it meanwhile. It passes no steps, where a stop of an
// export's would land in the middle of a report.
TEST(OutputFile, ALogIsWrittenInPlaceAsItGoesWithNoLockAndNoSteps) {
  TempDir dir;
  const std::string kept = dir.Write("kept.csv", "an old report, longer than the new one");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  const std::string through = dir.Write("elsewhere/real.csv", "old");
  ASSERT_EQ(::symlink(through.c_str(), (dir / "link.csv").c_str()), 0);
  const std::string deep = dir.MakeDeepDir(5000) + "/deep.csv";
  struct Case {
    const char* name;
    std::string path;   // the name the log is given
    std::string lands;  // the file that holds it
  };
  const Case kCases[] = {
      {"a file already there", kept, kept},
      {"a new file", dir / "new.csv", dir / "new.csv"},
      {"a link to a file", dir / "link.csv", through},
      {"below a path longer than PATH_MAX", deep, deep},
  };
  const auto read = [](const std::string& path) {
    const PathAt at(path);
    return test::ReadAt(at.Dir(), at.Name()).value_or("<missing>");
  };
  const auto inode = [](const std::string& path) {
    const PathAt at(path);
    struct stat st {};
    return ::fstatat(at.Dir(), at.Name(), &st, 0) == 0 ? st.st_ino : 0;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ino_t before = inode(c.lands);
    StepsSeen steps;
    {
      OutputFile log(c.path, kLogOutput);
      EXPECT_EQ(read(c.lands), "") << "emptied at once";
      log.Write("header\n");
      log.Write("line 1\n");
      EXPECT_EQ(read(c.lands), "header\nline 1\n") << "each line is there as soon as written";
      if (c.path.size() < PATH_MAX) {
        EXPECT_TRUE(CanLock(c.lands, F_WRLCK)) << "no share lock is held";
      }
      EXPECT_TRUE(log.IsOutput(c.path));
      log.Write("line 2\n");
    }
    EXPECT_EQ(read(c.lands), "header\nline 1\nline 2\n") << "kept without Commit too";
    if (before != 0) {
      EXPECT_EQ(inode(c.lands), before) << "the same file, not a replacement";
    }
    EXPECT_EQ(steps.names, std::vector<std::string>{});
  }
  EXPECT_EQ(ModeOf(kept) & 07777, 0640u);
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link.csv"))) << "the link stays a link";
  EXPECT_EQ(HiddenFiles(dir.Path()), std::vector<std::string>{});

  OutputFile log(dir / "closed.csv", kLogOutput);
  log.Write("all\n");
  log.Commit();
  log.Commit();  // a second commit does nothing
  EXPECT_EQ(ReadFileBytes(dir / "closed.csv"), "all\n");
  try {
    log.Write("late\n");
    ADD_FAILURE() << "a write after Commit was taken";
  } catch (const Error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind(std::string(kCannotWrite) + " \"" + dir / "closed.csv", 0), 0u)
        << e.what();
  }
}

TEST(OutputReplaceable, RefusesWhatTheSystemWouldNotLetARenameReplace) {
  TempDir dir;
  EXPECT_TRUE(OutputReplaceable(dir / "missing.txt"));
  EXPECT_TRUE(OutputReplaceable(dir.MakeDir("folder"))) << "refused later, as a folder";
  EXPECT_TRUE(OutputReplaceable(dir.Write("plain.txt", "x")));
  const std::string read_only = dir.Write("read-only.txt", "x");
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  EXPECT_TRUE(OutputReplaceable(read_only)) << "its folder decides, as for any rename";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mark files immutable and to mount";

  {
    const std::string file = dir.Write("immutable.txt", "x");
    const std::string in_marked = dir.Write("marked/in.txt", "x");
    const MarkedFile immutable(file, FS_IMMUTABLE_FL);
    const MarkedFile append_only(dir / "marked", FS_APPEND_FL);
    ASSERT_TRUE(immutable.Set() && append_only.Set()) << std::strerror(errno);
    EXPECT_FALSE(OutputReplaceable(file));
    EXPECT_FALSE(OutputReplaceable(in_marked)) << "an append-only folder";
  }

  // A file system mounted read-only.
  test::TmpfsMount mount(dir / "ro", "size=1m");
  ASSERT_TRUE(mount.Mounted()) << mount.Reason();
  dir.Write("ro/old.txt", "x");
  ASSERT_EQ(::mount(nullptr, (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_FALSE(OutputReplaceable(dir / "ro/old.txt"));
  EXPECT_TRUE(OutputReplaceable(dir / "ro/new.txt")) << "nothing there to keep";
}

// As a user other than root: a folder that user may not write, and a sticky folder (as /tmp)
// holding another user's file.
TEST(OutputReplaceable, RefusesAFolderThatKeepsTheNameFromThisUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files that belong to others";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string closed = dir.Write("closed/old.txt", "x");
  ASSERT_EQ(::chmod(closed.c_str(), 0666), 0);
  const std::string sticky = dir.Write("sticky/old.txt", "x");
  ASSERT_EQ(::chmod(sticky.c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
  const std::string own = dir / "sticky/own.txt";
  const test::ChildOutcome outcome = test::RunInChild(
      [&] {
        const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return std::string("cannot create");
        ::close(fd);
        return std::string(OutputReplaceable(closed) ? "closed " : "") +
               (OutputReplaceable(sticky) ? "sticky " : "") + (OutputReplaceable(own) ? "" : "own");
      },
      /*as_nobody=*/true);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.text, "") << "replaceable when it should not be, or not when it should";
}

}  // namespace
}  // namespace morvelin
