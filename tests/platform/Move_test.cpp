/*
 * Exercises moving a regular file to a name that must still be free, within one file system and
 * across two, along with what follows a move killed partway. Most tests lay out files in temporary
 * folders, call the move or one of the repair functions, and then check both names, the bytes and
 * what is left in the destination folder. Across file systems a marked hidden copy stands beside
 * the target until it is complete, and step listeners or a killed run stop the move while that
 * copy exists. FinishInterruptedMove then deals with a target already at its final name,
 * RemoveLeftoverCopies with a hidden copy. Some checks are skipped where extended attributes or a
 * second file system are lacking.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/CRC32.h"
#include "platform/FileSystem.h"
#include "platform/PathAt.h"
#include "platform/Steps.h"
#include "support/ChildProcess.h"
#include "support/KilledMove.h"
#include "support/Mounts.h"
#include "support/MoveMark.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::PathExists;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFile;

// The move keeps its copy under a hidden name until the copy is complete.
constexpr std::string_view kTempPrefix = ".";

// The names come in the order readdir gives, which is not sorted, so comparing the result with a
// list is reliable for one entry at most. A folder that cannot be opened gives an empty list, just
// like an empty folder, so a test expecting no names must have made the folder first.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// Searching backwards from position 0 can match at the very start of the name alone, so "a.bin"
// does not count although it holds a dot, while any name beginning with one does.
bool HasTemporary(const std::string& folder) {
  for (const std::string& name : Names(folder))
    if (name.rfind(kTempPrefix, 0) == 0) return true;
  return false;
}

// 1 MiB, or 1048576 bytes. Tests add a few bytes to a multiple of it so that the file does not end
// on that boundary: 3 * kChunk + 17 is 3145745.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// A folder in memory and one on disk (two file systems where /dev/shm is a tmpfs), and the
// two ways a move can go between them.
struct TwoFolders {
  // Holds references to the two TempDir members, so a Direction must not outlive the TwoFolders it
  // came from. The tests keep that object in a local variable for the whole loop.
  struct Direction {
    const char* name;
    const TempDir& from;
    const TempDir& to;
  };
  std::array<Direction, 2> Directions() const {
    return {{{"memory to disk", shm, disk}, {"disk to memory", disk, shm}}};
  }
  TempDir shm{"/dev/shm"};
  TempDir disk;
};

TEST(MoveFileNoReplace, RenamesWithinOneFileSystemAndNeverReplaces) {
  TempDir dir;
  const std::string a = dir.Write("in/a.bin", "alpha");
  const std::string b = dir.Write("in/b.bin", "beta");
  dir.MakeDir("out");
  EXPECT_EQ(MoveFileNoReplace(a, dir / "out/a.bin"), MoveResult::kMoved);
  EXPECT_FALSE(PathExists(a));
  EXPECT_EQ(ReadFileBytes(dir / "out/a.bin"), "alpha");

  // The name out/a.bin is taken by the first move, so this one must fail and leave the bytes under
  // both names as they were.
  EXPECT_EQ(MoveFileNoReplace(b, dir / "out/a.bin"), MoveResult::kFailed);
  EXPECT_EQ(ReadFileBytes(b), "beta");
  EXPECT_EQ(ReadFileBytes(dir / "out/a.bin"), "alpha");
}

TEST(MoveFileNoReplace, OnlyRegularFilesMove) {
  TempDir dir;
  dir.MakeDir("in/folder");
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A move that
  // opened its source that way before looking at its type would hang in this test instead of
  // failing.
  ASSERT_EQ(::mkfifo((dir / "in/fifo").c_str(), 0600), 0);
  dir.MakeDir("out");
  EXPECT_EQ(MoveFileNoReplace(dir / "in/folder", dir / "out/folder"), MoveResult::kFailed);
  EXPECT_EQ(MoveFileNoReplace(dir / "in/fifo", dir / "out/fifo"), MoveResult::kFailed);
  EXPECT_EQ(MoveFileNoReplace(dir / "in/missing", dir / "out/missing"), MoveResult::kFailed);
  EXPECT_TRUE(PathExists(dir / "in/folder"));
  EXPECT_TRUE(PathExists(dir / "in/fifo"));
  EXPECT_TRUE(Names(dir / "out").empty());
}

TEST(MoveFileNoReplace, CopiesAcrossFileSystemsKeepingModeAndTimes) {
  const TwoFolders two;
  REQUIRE_TWO_FILE_SYSTEMS(two.shm.Path(), two.disk.Path());
  for (const TwoFolders::Direction& c : two.Directions()) {
    SCOPED_TRACE(c.name);
    const std::string content = test::RandomBytes(3 * kChunk + 17, 7);
    const std::string source = c.from.Write("in/data.bin", content);
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    // The first entry is the access time, the second the modification time. Only the second is
    // compared below, because reading a file may itself change its access time. The odd
    // nanoseconds show up a copy that keeps whole seconds alone.
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const std::string target = c.to.MakeDir("out") + "/data.bin";

    ASSERT_EQ(MoveFileNoReplace(source, target), MoveResult::kMoved);
    EXPECT_FALSE(PathExists(source));
    EXPECT_EQ(ReadFileBytes(target), content);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so
    // 0100640 from stat compares as 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    // An exact list also proves that the hidden copy's name is gone, which checking the target
    // alone would miss.
    EXPECT_EQ(Names(c.to / "out"), std::vector<std::string>{"data.bin"});
    // The mark that lets a later run finish a killed move goes with the source.
    EXPECT_EQ(test::MoveMarkOn(target), std::nullopt);
  }
}

// The copy takes over the source's mode 0444 and still has to lose its mark afterwards, so the
// order in which the move sets the mode and removes the mark, or the way it gets write access,
// matters here.
TEST(MoveFileNoReplace, TheMarkGoesAlsoFromAFileItsOwnerMayNotWrite) {
  TempDir shm("/dev/shm");
  TempDir disk;
  REQUIRE_TWO_FILE_SYSTEMS(shm.Path(), disk.Path());
  if (!test::KeepsMoveMarks(disk.Path())) GTEST_SKIP() << "no extended attributes here";
  const std::string source = shm.Write("in/a.bin", "read-only content");
  ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
  const std::string out = disk.MakeDir("out");
  const std::string target = out + "/a.bin";
  // Root may write anything; the owner's missing write permission only shows as another user.
  for (const std::string& folder : {shm.Path(), shm / "in", disk.Path(), out})
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // The child may be another user than the one who made the files, so the folders were opened to
  // everyone: it has to create a file in out and remove one from in, and removal depends on the
  // folder's permissions, not the file's. The lambda's text comes back as child.text. Privileges
  // are dropped only when the test runs as root.
  const test::ChildOutcome child = test::RunInChild(
      [&] { return MoveFileNoReplace(source, target) == MoveResult::kMoved ? "moved" : "failed"; },
      ::geteuid() == 0);
  if (child.exit_code == test::kCannotDrop) GTEST_SKIP() << "cannot drop privileges to test this";
  ASSERT_EQ(child.exit_code, 0);
  ASSERT_EQ(child.text, "moved");
  EXPECT_FALSE(PathExists(source));
  EXPECT_EQ(ReadFileBytes(target), "read-only content");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(test::MoveMarkOn(target), std::nullopt);
}

TEST(FinishInterruptedMove, MatchesTheSourceByFullPathAndNeverTakesAFileForItsOwnCopy) {
  TempDir dir;
  const std::string source = dir.Write("in/a.bin", "same bytes");
  const std::string target = dir.Write("out/a.bin", "same bytes");
  if (!test::PutMoveMark(target, test::MoveMarkFor(source, source)))
    GTEST_SKIP() << "no extended attributes here";

  // A file carrying a mark naming itself is no copy of itself.
  ASSERT_TRUE(test::PutMoveMark(source, test::MoveMarkFor(source, source)));
  EXPECT_FALSE(CanFinishInterruptedMove(source, source));
  EXPECT_FALSE(FinishInterruptedMove(source, source));
  EXPECT_EQ(ReadFileBytes(source), "same bytes");
  // Takes the self-naming mark off again, so that the steps below start from an unmarked source
  // and a target marked as its copy.
  ASSERT_EQ(::removexattr(source.c_str(), kMoveMarkAttribute), 0);

  // A missing target or source: nothing to finish.
  EXPECT_FALSE(FinishInterruptedMove(source, dir / "out/missing.bin"));
  // The target's mark names a source that still exists, so this refused call must leave the mark
  // alone. The successful finish further down depends on it.
  EXPECT_FALSE(FinishInterruptedMove(dir / "in/missing.bin", target));

  // The mark holds the full path; a relative one names the same file from its folder.
  char cwd[4096];
  // The working directory belongs to the whole process. It is saved here and restored right after
  // the two calls that need the relative path, or later tests in the same process would run from
  // inside this test's folder.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir((dir / "in").c_str()), 0);
  EXPECT_TRUE(CanFinishInterruptedMove("a.bin", target));
  const bool finished = FinishInterruptedMove("a.bin", target);
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(PathExists(source));
  EXPECT_EQ(ReadFileBytes(target), "same bytes");
  EXPECT_EQ(test::MoveMarkOn(target), std::nullopt);
}

// A move by link and unlink stopped between the two leaves one file under both names: the
// source's name is the extra one, and finishing removes it. One name written two ways is
// never taken for two.
TEST(FinishInterruptedMove, OneFileUnderTwoNamesLosesTheSourcesName) {
  TempDir dir;
  const std::string source = dir.Write("in/a.bin", "one file");
  const std::string target = dir / "out/a.bin";
  dir.MakeDir("out");
  ASSERT_EQ(::link(source.c_str(), target.c_str()), 0);
  // The file already has two links at this point, so comparing inode numbers and link counts would
  // not tell these spellings from a real second name. All three lead to the same entry in the same
  // folder, and removing it as the extra name would take away the name that was asked for.
  for (const std::string& same : {source, dir / "in//a.bin", dir / "in/../in/a.bin"}) {
    SCOPED_TRACE(same);
    EXPECT_FALSE(CanFinishInterruptedMove(source, same));
    EXPECT_FALSE(FinishInterruptedMove(source, same));
  }
  EXPECT_TRUE(CanFinishInterruptedMove(source, target));
  EXPECT_EQ(ReadFileBytes(source), "one file");
  EXPECT_TRUE(FinishInterruptedMove(source, target));
  EXPECT_FALSE(PathExists(source));
  EXPECT_EQ(ReadFileBytes(target), "one file");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // A count of 1 shows that the source's name was removed and that no further link was left
  // elsewhere.
  EXPECT_EQ(st.st_nlink, 1u);
  // Two files of equal content are not one file.
  const std::string other = dir.Write("in/b.bin", "one file");
  // This pair shares bytes but neither an inode nor a mark, and equal content alone must not be
  // enough to delete a source.
  EXPECT_FALSE(FinishInterruptedMove(other, target));
  EXPECT_TRUE(PathExists(other));
}

TEST(MoveFileNoReplace, AcrossFileSystemsARefusedMoveLeavesBothFilesAndNoCopy) {
  TempDir shm("/dev/shm");
  TempDir disk;
  REQUIRE_TWO_FILE_SYSTEMS(shm.Path(), disk.Path());
  const std::string source = shm.Write("in/a.bin", "source bytes");
  disk.Write("out/a.bin", "already here");
  // The link leads nowhere, so stat would report the name as missing although it is taken. The
  // move has to treat the name itself as occupied.
  ASSERT_EQ(::symlink("nowhere", (disk / "out/link.bin").c_str()), 0);

  EXPECT_EQ(MoveFileNoReplace(source, disk / "out/a.bin"), MoveResult::kFailed);
  EXPECT_EQ(MoveFileNoReplace(source, disk / "out/link.bin"), MoveResult::kFailed);
  EXPECT_EQ(MoveFileNoReplace(source, disk / "missing/a.bin"), MoveResult::kFailed);
  EXPECT_EQ(ReadFileBytes(source), "source bytes");
  EXPECT_EQ(ReadFileBytes(disk / "out/a.bin"), "already here");
  // The folder rightly holds a.bin and link.bin here, so the check looks for hidden names instead
  // of expecting an empty folder.
  EXPECT_FALSE(HasTemporary(disk / "out"));
  EXPECT_FALSE(PathExists(disk / "missing"));
}

// The steps at which the copy of a move across file systems is still hidden.
constexpr Step kHiddenCopySteps[] = {Step::kMoveCopyCreated, Step::kMoveCopyFilled,
                                     Step::kMoveCopySynced};

// Runs body(direction, step, out) for each direction of two and each step at which the copy is
// still hidden, traced; out is a fresh folder on the direction's destination. A fatal failure
// ends it there.
void ForEachHiddenCopyStop(
    const TwoFolders& two,
    const std::function<void(const TwoFolders::Direction&, Step, const std::string& out)>& body) {
  // Two directions times three steps give six rounds, so the folders are out1 to out3 on disk and
  // out4 to out6 in memory. With a fresh folder each time, whatever one round leaves cannot
  // disturb the next.
  int round = 0;
  for (const TwoFolders::Direction& c : two.Directions()) {
    for (const Step step : kHiddenCopySteps) {
      SCOPED_TRACE(std::string(c.name) + " at " + test::StepName(step));
      body(c, step, c.to.MakeDir("out" + std::to_string(++round)));
      // A failed ASSERT inside body returns from body alone. Without this check the loop would go
      // on to the next round after a fatal failure.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// The target is free when the move starts and taken before the copy gets its name, so a check made
// at the beginning is not enough: the step that gives the final name must itself refuse an
// existing one.
TEST(MoveFileNoReplace, ATargetAppearingDuringTheCopyIsNeverReplaced) {
  const TwoFolders two;
  REQUIRE_TWO_FILE_SYSTEMS(two.shm.Path(), two.disk.Path());
  ForEachHiddenCopyStop(
      two, [&](const TwoFolders::Direction& c, Step step, const std::string& out) {
        const std::string content = test::RandomBytes(300001, 11);
        const std::string source = c.from.Write("in/big.bin", content);
        const std::string target = out + "/big.bin";
        // Starts as the opposite of the expected result, so a value that was never assigned cannot
        // pass.
        MoveResult result = MoveResult::kMoved;
        bool created = false;
        {
          // Another program takes the target's name while the copy is being made.
          const test::OnStep intruder(step, [&](std::string_view) {
            // O_EXCL makes the open fail if the name already exists. If the move had put its file
            // there by this step, created would stay false and the assertion after the block would
            // stop the round.
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
              created = ::write(fd, "intruder", 8) == 8;
              ::close(fd);
            }
          });
          // Called inside the block, so the listener is gone before the results are checked and
          // before the next round sets its own.
          result = MoveFileNoReplace(source, target);
        }
        ASSERT_TRUE(created);
        EXPECT_EQ(result, MoveResult::kFailed);
        EXPECT_EQ(ReadFileBytes(target), "intruder");
        EXPECT_EQ(ReadFileBytes(source), content);
        EXPECT_EQ(Names(out), std::vector<std::string>{"big.bin"});
      });
}

// Taking a file out of a folder needs write permission on that folder, so the move can copy the
// source but not remove it. It must then report failure and take its copy back, or the file would
// stand in both places.
TEST(MoveFileNoReplace, ASourceThatCannotBeRemovedStaysTheOnlyCopy) {
  TempDir disk;
  TempDir shm("/dev/shm");
  REQUIRE_TWO_FILE_SYSTEMS(shm.Path(), disk.Path());
  const std::string content = test::RandomBytes(kChunk + 5, 3);
  const std::string source = disk.Write("in/a.bin", content);
  const std::string out = shm.MakeDir("out");
  const std::string target = out + "/a.bin";

  MoveResult result = MoveResult::kMoved;
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod((disk / "in").c_str(), 0555), 0);
    result = MoveFileNoReplace(source, target);
  } else {
    // Root may remove anything; an unprivileged child meets the read-only folder instead.
    ASSERT_EQ(::chmod(disk.Path().c_str(), 0755), 0);
    // With 0755 and root as owner, the child can pass through this folder and read the source but
    // cannot remove anything from it. The destination gets 0777 below, so that the copy itself
    // succeeds.
    ASSERT_EQ(::chmod((disk / "in").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(shm.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    const test::ChildOutcome child = test::RunInChild(
        [&]() -> std::string {
          // The copy must be possible and only the removal refused, or this proves nothing.
          if (::access(source.c_str(), R_OK) != 0 || ::access(out.c_str(), W_OK) != 0 ||
              ::access((disk / "in").c_str(), W_OK) == 0)
            return "unfit";
          return MoveFileNoReplace(source, target) == MoveResult::kFailed ? "failed" : "moved";
        },
        true);
    if (child.exit_code == test::kCannotDrop) GTEST_SKIP() << "cannot drop privileges to test this";
    ASSERT_EQ(child.exit_code, 0);
    ASSERT_NE(child.text, "unfit") << "the unprivileged child cannot read the source";
    result = child.text == "failed" ? MoveResult::kFailed : MoveResult::kMoved;
  }
  EXPECT_EQ(result, MoveResult::kFailed);
  EXPECT_EQ(ReadFileBytes(source), content);
  EXPECT_TRUE(Names(out).empty());
}

// Killed while its copy is still hidden, a move leaves the source whole and the hidden copy,
// marked from its creation, which the next move into that folder removes.
TEST(MoveFileNoReplace, KilledInTheMiddleOfACopyTheSourceIsIntact) {
  const TwoFolders two;
  REQUIRE_TWO_FILE_SYSTEMS(two.shm.Path(), two.disk.Path());
  ForEachHiddenCopyStop(
      two, [&](const TwoFolders::Direction& c, Step step, const std::string& out) {
        const std::string content = test::RandomBytes(300003, 5);
        const std::string source = c.from.Write("in/big.bin", content);
        ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
        const struct timespec times[2] = {{1000000000, 1}, {1100000000, 2}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        const std::string target = out + "/big.bin";

        ASSERT_TRUE(test::MoveKilledAtStep(step, source, target)) << "the step was never reached";

        EXPECT_EQ(ReadFileBytes(source), content);
        EXPECT_FALSE(PathExists(target));
        const std::vector<std::string> names = Names(out);
        ASSERT_EQ(names.size(), 1u);
        const std::string copy = out + "/" + names[0];
        EXPECT_EQ(names[0].rfind(kMoveCopyPrefix, 0), 0u) << names[0];
        if (test::KeepsMoveMarks(out)) {
          // The expected mark is worked out from the source as it is now, after the kill, so the
          // comparison also fails if the move changed what the mark records about the source.
          EXPECT_EQ(test::MoveMarkOn(copy), test::MoveMarkFor(source, source));
        }
        // At the first step the copy exists with its mark but holds no bytes yet. At the other two
        // it must be complete.
        EXPECT_EQ(ReadFileBytes(copy), step == Step::kMoveCopyCreated ? "" : content);
        // Mode and times are expected at this last hidden step, before the copy gets its final
        // name, so that the name never appears on a file with the wrong ones. The earlier steps
        // promise nothing about them.
        if (step == Step::kMoveCopySynced) {
          struct stat st {};
          ASSERT_EQ(::stat(copy.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 07777, 0640u);
          EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
          EXPECT_EQ(st.st_mtim.tv_nsec, 2);
        }

        // Without marks a leftover cannot be tied to its source, so its removal is checked only
        // where they are kept. The move that follows must succeed in both cases.
        if (test::KeepsMoveMarks(out)) {
          EXPECT_EQ(RemoveLeftoverCopies(out), 1u);
          EXPECT_TRUE(Names(out).empty());
        }
        EXPECT_EQ(MoveFileNoReplace(source, target), MoveResult::kMoved);
        EXPECT_EQ(ReadFileBytes(target), content);
      });
}

// What the fingerprint saw: identity taken by FileCrc32 once the file was read.
FileIdentity Fingerprinted(const std::string& path) {
  const FileCrc crc = FileCrc32(path);
  EXPECT_TRUE(crc.identity.has_value());
  // A missing identity is already recorded as a failure above. The default value merely lets the
  // caller carry on without reading an empty optional.
  return crc.identity.value_or(FileIdentity{});
}

// A change another program makes to a file between its fingerprint and its move. Every file
// starts with times in the past, so that any write leaves another modification time.
struct Change {
  // Shown in the trace when a case fails. The functions beside it are plain pointers, so the
  // lambdas in the table cannot capture anything and get all they need as arguments.
  const char* name;
  void (*apply)(const std::string& path, const std::string& content);
  bool moves;  // the file is still the one fingerprinted
};

const Change kChanges[] = {
    {"none", [](const std::string&, const std::string&) {}, true},
    {"replaced by a file with the same bytes and times",
     [](const std::string& path, const std::string& content) {
       struct stat st {};
       ::stat(path.c_str(), &st);
       // The new file is made while the old one still exists, so the two cannot share an inode
       // number. With bytes, size and times alike, the identity of the file itself is what gives
       // the replacement away.
       const std::string fresh = path + ".new";
       WriteFile(fresh, content);
       const struct timespec times[2] = {st.st_atim, st.st_mtim};
       ::utimensat(AT_FDCWD, fresh.c_str(), times, 0);
       ::rename(fresh.c_str(), path.c_str());
     },
     false},
    {"written in place, same length",
     [](const std::string& path, const std::string&) {
       // Overwrites one byte at offset 0, so the size stays 70000 and only the modification time
       // can reveal the change without reading the content.
       const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
       (void)::pwrite(fd, "X", 1, 0);
       ::close(fd);
     },
     false},
    {"grown",
     [](const std::string& path, const std::string&) {
       // Adds 4 bytes, so 70000 becomes 70004.
       const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
       (void)::write(fd, "more", 4);
       ::close(fd);
     },
     false},
    {"touched",
     [](const std::string& path, const std::string&) {
       // Moves the modification time from 1000000000 to 1200000000 and leaves the bytes alone. The
       // move must still refuse, since it goes by the identity and not by the content.
       const struct timespec times[2] = {{1200000000, 0}, {1200000000, 0}};
       ::utimensat(AT_FDCWD, path.c_str(), times, 0);
     },
     false},
};

TEST(MoveFileNoReplace, AFileNoLongerTheOneFingerprintedStaysWhereItIs) {
  TempDir shm("/dev/shm");
  TempDir disk;
  struct Pair {
    const char* name;
    const TempDir& from;
    const TempDir& to;
  };
  const Pair pairs[] = {{"one file system", disk, disk}, {"memory to disk", shm, disk}};
  int round = 0;
  for (const Pair& pair : pairs) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(pair.name) + ", " + change.name);
      // Two pairs times five changes give folders in1 to in10 and out1 to out10. The round also
      // seeds the content, so a file from another round cannot pass for this one.
      const std::string name = "in" + std::to_string(++round) + "/a.bin";
      const std::string content = test::RandomBytes(70000, static_cast<std::uint64_t>(round));
      const std::string source = pair.from.Write(name, content);
      const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
      // Taken after the times were set back and before the change. In any other order the setup
      // itself would look like the change, or the change would be part of the fingerprint.
      const FileIdentity seen = Fingerprinted(source);
      change.apply(source, content);
      // Read after the change, because a refused move must keep the other program's version and
      // not the content written at first.
      const std::string changed = ReadFileBytes(source);
      const std::string out = pair.to.MakeDir("out" + std::to_string(round));

      const MoveResult result = MoveFileNoReplace(source, out + "/a.bin", seen);
      if (change.moves) {
        EXPECT_EQ(result, MoveResult::kMoved);
        EXPECT_EQ(ReadFileBytes(out + "/a.bin"), content);
      } else {
        EXPECT_EQ(result, MoveResult::kFailed);
        EXPECT_EQ(ReadFileBytes(source), changed);
        EXPECT_TRUE(Names(out).empty());
      }
    }
  }
}

TEST(RemoveLeftoverCopies, RemovesOnlyAKilledMovesHiddenCopyOfASourceStillThere) {
  struct Case {
    const char* name;
    // Turns the killed move's copy at copy (of source) into the case; returns the path that
    // must stay or go.
    std::string (*make)(const TempDir& dir, const std::string& source, const std::string& copy);
    // Whether the one call removes the path that make returned. It also gives the expected count,
    // 1 or 0.
    bool removed;
    bool needs_root = false;
  };
  static const Case kCases[] = {
      {"a killed move's copy",
       [](const TempDir&, const std::string&, const std::string& copy) { return copy; }, true},
      {"a whole one",
       [](const TempDir&, const std::string& source, const std::string& copy) {
         // Fills the copy from its first 9 bytes to all 50000. A complete copy is still a leftover
         // as long as its source is there unchanged.
         WriteFile(copy, ReadFileBytes(source));
         return copy;
       },
       true},
      {"the source is gone",
       [](const TempDir&, const std::string& source, const std::string& copy) {
         ::unlink(source.c_str());
         // With the source gone, the hidden copy may hold the last of those bytes, so it must
         // stay.
         return copy;
       },
       false},
      {"the source was written since",
       [](const TempDir&, const std::string& source, const std::string& copy) {
         const struct timespec times[2] = {{1200000000, 0}, {1200000000, 0}};
         ::utimensat(AT_FDCWD, source.c_str(), times, 0);
         return copy;
       },
       false},
      {"another file is under the source's name",
       [](const TempDir&, const std::string& source, const std::string& copy) {
         ::unlink(source.c_str());
         // The path in the mark exists again but leads to a new file of 5 bytes, so finding
         // something under that name does not prove that the source survives.
         WriteFile(source, "other");
         return copy;
       },
       false},
      {"no mark",
       [](const TempDir&, const std::string&, const std::string& copy) {
         ::removexattr(copy.c_str(), kMoveMarkAttribute);
         return copy;
       },
       false},
      {"a garbled mark",
       [](const TempDir&, const std::string& source, const std::string& copy) {
         // The path after the line break is the right one, so the malformed first line alone must
         // make the mark worthless.
         test::PutMoveMark(copy, "1 2 3\n" + source);
         return copy;
       },
       false},
      {"a mark naming the source by a relative path",
       [](const TempDir&, const std::string& source, const std::string& copy) {
         std::string mark = test::MoveMarkFor(source, source);
         // Keeps the valid first line with its line break and swaps the path behind it. A relative
         // path would mean a different file depending on the working directory of the run that
         // reads it.
         test::PutMoveMark(copy, mark.substr(0, mark.find('\n') + 1) + "in/a.bin");
         return copy;
       },
       false},
      {"a second name of the source itself",
       [](const TempDir&, const std::string& source, const std::string& copy) {
         ::unlink(copy.c_str());
         ::link(source.c_str(), copy.c_str());
         // Both names now lead to one inode, so the mark put on copy is on the source as well.
         // What carries the hidden name here is the source and not a copy of it.
         test::PutMoveMark(copy, test::MoveMarkFor(source, source));
         return copy;
       },
       false},
      {"a folder of that name",
       [](const TempDir&, const std::string& source, const std::string& copy) {
         ::unlink(copy.c_str());
         ::mkdir(copy.c_str(), 0755);
         test::PutMoveMark(copy, test::MoveMarkFor(source, source));
         return copy;
       },
       false},
      {"a link of that name to a marked copy",
       [](const TempDir& dir, const std::string&, const std::string& copy) {
         // The marked file moves to a visible name and a symbolic link takes the hidden one.
         // Following the link would find a valid mark, so the entry itself has to be examined.
         const std::string real = dir / "out/real.bin";
         ::rename(copy.c_str(), real.c_str());
         (void)::symlink(real.c_str(), copy.c_str());
         return copy;
       },
       false},
      {"a marked file of another name",
       [](const TempDir& dir, const std::string&, const std::string& copy) {
         const std::string other = dir / "out/copy.bin";
         ::rename(copy.c_str(), other.c_str());
         return other;
       },
       false},
      {"a copy that belongs to someone else",
       [](const TempDir&, const std::string&, const std::string& copy) {
         (void)::chown(copy.c_str(), 65534, 65534);
         return copy;
       },
       false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Moves on to the next case, whereas GTEST_SKIP would return from the whole test. Giving a
    // file to another user takes root.
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir dir;
    const std::string content = test::RandomBytes(50000, 3);
    const std::string source = dir.Write("in/a.bin", content);
    const std::string out = dir.MakeDir("out");
    // Lays down what a killed move leaves: a hidden, marked file with the first 9 of 50000 bytes.
    // An empty result means that the mark could not be set.
    const std::string copy = test::PutHiddenCopy(out, "0123456789ab", source, content.substr(0, 9));
    if (copy.empty()) GTEST_SKIP() << "no extended attributes here";
    const std::string subject = c.make(dir, source, copy);
    struct stat before {};
    // Looked up after make, since some cases delete or replace the source. The check below is that
    // the call itself changes nothing about it.
    const bool source_there = ::stat(source.c_str(), &before) == 0;

    EXPECT_EQ(RemoveLeftoverCopies(out), c.removed ? 1u : 0u);
    struct stat st {};
    // lstat looks at the entry itself, so in the link case it reports on the link and not on the
    // file behind it.
    EXPECT_EQ(::lstat(subject.c_str(), &st) == 0, !c.removed);
    struct stat after {};
    EXPECT_EQ(::stat(source.c_str(), &after) == 0, source_there);
    if (source_there) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

// To anyone looking into the folder, this copy has the same name pattern, mark and intact source
// as a killed move's leftover. It must be spared because its move is still running, and that move
// must then finish normally.
TEST(RemoveLeftoverCopies, LeavesTheCopyOfAMoveStillMakingIt) {
  TempDir shm("/dev/shm");
  TempDir disk;
  REQUIRE_TWO_FILE_SYSTEMS(shm.Path(), disk.Path());
  const std::string content = test::RandomBytes(kChunk, 8);
  const std::string source = shm.Write("in/a.bin", content);
  const std::string out = disk.MakeDir("out");
  if (!test::KeepsMoveMarks(out)) GTEST_SKIP() << "no extended attributes here";
  for (const Step step : kHiddenCopySteps) {
    SCOPED_TRACE(test::StepName(step));
    // A value that no correct call returns here, so the check for 0 fails if the listener was
    // never reached.
    std::size_t removed = 99;
    std::vector<std::string> seen;
    MoveResult result = MoveResult::kFailed;
    {
      // Another run's first move into this folder, while this move makes its copy there.
      const test::OnStep other_run(step, [&](std::string_view) {
        seen = Names(out);
        removed = RemoveLeftoverCopies(out);
      });
      result = MoveFileNoReplace(source, out + "/a.bin");
    }
    // Proves that the hidden copy was there when the other run looked. Otherwise a count of 0
    // removed would say nothing.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(result, MoveResult::kMoved);
    EXPECT_EQ(ReadFileBytes(out + "/a.bin"), content);
    EXPECT_EQ(Names(out), std::vector<std::string>{"a.bin"});
    // Puts the file back, so that the next step starts with the source in place and the
    // destination empty. The listener's block has ended by now, so this move does not trigger it.
    ASSERT_EQ(MoveFileNoReplace(out + "/a.bin", source), MoveResult::kMoved);
  }
}

TEST(FinishInterruptedMove, ClearsAMarkNamingASourceThatIsGoneAndChangesNothingElse) {
  TempDir dir;
  const std::string source = dir.Write("in/a.bin", "moved bytes");
  const std::string target = dir.Write("out/a.bin", "moved bytes");
  if (!test::PutMoveMark(target, test::MoveMarkFor(source, source)))
    GTEST_SKIP() << "no extended attributes here";
  ASSERT_EQ(::unlink(source.c_str()), 0);
  const std::string other = dir.Write("in/other.bin", "moved bytes");

  // Nothing left to finish, by the source the mark names or by any other.
  EXPECT_FALSE(CanFinishInterruptedMove(source, target));
  // Asking whether a move can be finished must not change anything, so the outdated mark is still
  // there. The call to FinishInterruptedMove below is what clears it, even though that call
  // returns false.
  EXPECT_TRUE(test::MoveMarkOn(target).has_value());
  EXPECT_FALSE(FinishInterruptedMove(other, target));
  EXPECT_EQ(test::MoveMarkOn(target), std::nullopt);
  EXPECT_EQ(ReadFileBytes(target), "moved bytes");
  EXPECT_EQ(ReadFileBytes(other), "moved bytes");
  EXPECT_FALSE(PathExists(source));

  // The same where the source's very folder is gone, and where the file denies its owner
  // writing (a read-only source's mode is copied).
  ASSERT_TRUE(test::PutMoveMark(target, test::MoveMarkFor(other, dir / "gone/a.bin")));
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  EXPECT_FALSE(FinishInterruptedMove(source, target));
  EXPECT_EQ(test::MoveMarkOn(target), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace
}  // namespace morvelin

namespace morvelin {
namespace {

// Writes a file below a path of any length (through PathAt, tested on its own).
void WriteDeep(const std::string& path, std::string_view bytes) {
  const PathAt at(path);
  ASSERT_TRUE(at.Ok()) << std::strerror(at.Error());
  // O_EXCL turns a file already under this name into a failure instead of mixing old and new
  // bytes.
  const int fd = ::openat(at.Dir(), at.Name(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Gives a text in angle brackets on failure, because the fatal assertions of gtest need a function
// that returns void. The caller's comparison then fails and shows which step went wrong. One read
// of at most 65536 bytes is enough for the short contents used here.
std::string ReadDeep(const std::string& path) {
  const PathAt at(path);
  if (!at.Ok()) return "<unreachable>";
  const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string bytes(1 << 16, '\0');
  const ssize_t n = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

// Below a 5,000-byte path, beyond what any path-based call reaches: the exists tests, the
// folders made, the moves on one file system and across two, a killed move's leftover copy.
TEST(MoveFileNoReplace, WorksBelowAPathLongerThanPathMax) {
  const TwoFolders two;
  const std::string disk = two.disk.MakeDeepDir(5000);
  const std::string shm = two.shm.MakeDeepDir(5000);
  ASSERT_GT(disk.size(), std::size_t{PATH_MAX});

  std::vector<std::string> made;
  // Starts at -1, so the check for 0 proves that a successful call sets it.
  int error = -1;
  ASSERT_TRUE(MakeFolders(disk + "/in/sub", &made, &error));
  EXPECT_EQ(error, 0);
  // Lists the folders that were created, parent before child, and leaves out the deep folder that
  // was there already.
  EXPECT_EQ(made, (std::vector<std::string>{disk + "/in", disk + "/in/sub"}));
  ASSERT_TRUE(MakeFolders(disk + "/out"));
  ASSERT_TRUE(MakeFolders(shm + "/out"));
  EXPECT_TRUE(FolderExists(disk + "/in/sub"));
  EXPECT_FALSE(FileExists(disk + "/in/sub"));

  const std::string source = disk + "/in/sub/a.bin";
  WriteDeep(source, "deep content");
  WriteDeep(disk + "/out/taken.bin", "taken");
  EXPECT_TRUE(FileExists(source));
  EXPECT_FALSE(FolderExists(source));
  // The empty third argument is there to reach the fourth, which receives the system's error
  // number. EEXIST tells a taken name from any other reason for failing.
  EXPECT_EQ(MoveFileNoReplace(source, disk + "/out/taken.bin", {}, &error), MoveResult::kFailed);
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(MoveFileNoReplace(source, disk + "/out/a.bin", {}, &error), MoveResult::kMoved);
  EXPECT_EQ(ReadDeep(disk + "/out/a.bin"), "deep content");
  EXPECT_FALSE(FileExists(source));

  // Across file systems, and back.
  EXPECT_EQ(MoveFileNoReplace(disk + "/out/a.bin", shm + "/out/a.bin"), MoveResult::kMoved);
  EXPECT_EQ(ReadDeep(shm + "/out/a.bin"), "deep content");
  EXPECT_FALSE(FileExists(disk + "/out/a.bin"));

  // Killed with its copy half made: the copy is found and removed there.
  ASSERT_TRUE(
      test::MoveKilledAtStep(Step::kMoveCopyFilled, shm + "/out/a.bin", disk + "/in/a.bin"));
  // The folder also holds sub, made earlier, so the count of 1 shows that the leftover alone was
  // removed.
  EXPECT_EQ(RemoveLeftoverCopies(disk + "/in"), 1u);
  EXPECT_EQ(MoveFileNoReplace(shm + "/out/a.bin", disk + "/in/a.bin"), MoveResult::kMoved);
  EXPECT_EQ(ReadDeep(disk + "/in/a.bin"), "deep content");
  // After a move that ran to its end there is nothing to clean up, and the finished a.bin must not
  // be taken for a leftover.
  EXPECT_EQ(RemoveLeftoverCopies(disk + "/in"), 0u);
}

}  // namespace
}  // namespace morvelin
