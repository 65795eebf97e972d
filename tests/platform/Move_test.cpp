#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "support/MoveMark.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::PathExists;
using test::ReadFileBytes;
using test::TempDir;

// The move keeps its copy under a hidden name until the copy is complete.
constexpr std::string_view kTempPrefix = ".";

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

bool HasTemporary(const std::string& folder) {
  for (const std::string& name : Names(folder))
    if (name.rfind(kTempPrefix, 0) == 0) return true;
  return false;
}

// A large file whose content is known without holding it in memory.
constexpr std::size_t kChunk = std::size_t{1} << 20;
void FillChunk(std::mt19937_64& gen, std::string& chunk) {
  for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(chunk.data() + i, &v, 8);
  }
}
void WriteBig(const std::string& path, std::size_t chunks, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string chunk(kChunk, '\0');
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (std::size_t c = 0; c < chunks; ++c) {
    FillChunk(gen, chunk);
    ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
  }
  ASSERT_EQ(std::fclose(f), 0);
}
bool IsBig(const std::string& path, std::size_t chunks, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string expected(kChunk, '\0'), actual(kChunk, '\0');
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool same = true;
  for (std::size_t c = 0; c < chunks && same; ++c) {
    FillChunk(gen, expected);
    same = std::fread(actual.data(), 1, kChunk, f) == kChunk && actual == expected;
  }
  same = same && std::fgetc(f) == EOF;
  std::fclose(f);
  return same;
}

dev_t DeviceOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A folder in memory and one on disk, on different file systems, or a skip.
#define REQUIRE_TWO_FILE_SYSTEMS(shm, disk)                  \
  if (DeviceOf((shm).Path()) == DeviceOf((disk).Path()))     \
    GTEST_SKIP() << (shm).Path() << " and " << (disk).Path() \
                 << " are one file system; the move across file systems is untested";

TEST(MoveFileNoReplace, RenamesWithinOneFileSystemAndNeverReplaces) {
  TempDir dir;
  const std::string a = dir.Write("in/a.bin", "alpha");
  const std::string b = dir.Write("in/b.bin", "beta");
  dir.MakeDir("out");
  EXPECT_EQ(MoveFileNoReplace(a, dir / "out/a.bin"), MoveResult::kMoved);
  EXPECT_FALSE(PathExists(a));
  EXPECT_EQ(ReadFileBytes(dir / "out/a.bin"), "alpha");

  EXPECT_EQ(MoveFileNoReplace(b, dir / "out/a.bin"), MoveResult::kFailed);
  EXPECT_EQ(ReadFileBytes(b), "beta");
  EXPECT_EQ(ReadFileBytes(dir / "out/a.bin"), "alpha");
}

TEST(MoveFileNoReplace, OnlyRegularFilesMove) {
  TempDir dir;
  dir.MakeDir("in/folder");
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
  TempDir shm("/dev/shm");
  TempDir disk;
  REQUIRE_TWO_FILE_SYSTEMS(shm, disk);
  struct Case {
    const char* name;
    const TempDir& from;
    const TempDir& to;
  };
  const Case cases[] = {{"memory to disk", shm, disk}, {"disk to memory", disk, shm}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = test::RandomBytes(3 * kChunk + 17, 7);
    const std::string source = c.from.Write("in/data.bin", content);
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const std::string target = c.to.MakeDir("out") + "/data.bin";

    ASSERT_EQ(MoveFileNoReplace(source, target), MoveResult::kMoved);
    EXPECT_FALSE(PathExists(source));
    EXPECT_EQ(ReadFileBytes(target), content);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(Names(c.to / "out"), std::vector<std::string>{"data.bin"});
    // The mark that lets a later run finish a killed move goes with the source.
    EXPECT_EQ(test::MoveMarkOn(target), std::nullopt);
  }
}

TEST(MoveFileNoReplace, TheMarkGoesAlsoFromAFileItsOwnerMayNotWrite) {
  TempDir shm("/dev/shm");
  TempDir disk;
  REQUIRE_TWO_FILE_SYSTEMS(shm, disk);
  if (!test::KeepsMoveMarks(disk.Path())) GTEST_SKIP() << "no extended attributes here";
  const std::string source = shm.Write("in/a.bin", "read-only content");
  ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
  const std::string out = disk.MakeDir("out");
  const std::string target = out + "/a.bin";
  // Root may write anything; the owner's missing write permission only shows as another user.
  for (const std::string& folder : {shm.Path(), shm / "in", disk.Path(), out})
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    ::_exit(MoveFileNoReplace(source, target) == MoveResult::kMoved ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop privileges to test this";
  ASSERT_EQ(WEXITSTATUS(status), 0);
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
  // Nor is a second name of the source (a hard link) a copy of it.
  ASSERT_EQ(::link(source.c_str(), (dir / "out/link.bin").c_str()), 0);
  EXPECT_FALSE(FinishInterruptedMove(source, dir / "out/link.bin"));
  EXPECT_TRUE(PathExists(source));
  ASSERT_EQ(::removexattr(source.c_str(), kMoveMarkAttribute), 0);

  // A missing target or source: nothing to finish.
  EXPECT_FALSE(FinishInterruptedMove(source, dir / "out/missing.bin"));
  EXPECT_FALSE(FinishInterruptedMove(dir / "in/missing.bin", target));

  // The mark holds the full path; a relative one names the same file from its folder.
  char cwd[4096];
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

TEST(MoveFileNoReplace, AcrossFileSystemsARefusedMoveLeavesBothFilesAndNoCopy) {
  TempDir shm("/dev/shm");
  TempDir disk;
  REQUIRE_TWO_FILE_SYSTEMS(shm, disk);
  const std::string source = shm.Write("in/a.bin", "source bytes");
  disk.Write("out/a.bin", "already here");
  ASSERT_EQ(::symlink("nowhere", (disk / "out/link.bin").c_str()), 0);

  EXPECT_EQ(MoveFileNoReplace(source, disk / "out/a.bin"), MoveResult::kFailed);
  EXPECT_EQ(MoveFileNoReplace(source, disk / "out/link.bin"), MoveResult::kFailed);
  EXPECT_EQ(MoveFileNoReplace(source, disk / "missing/a.bin"), MoveResult::kFailed);
  EXPECT_EQ(ReadFileBytes(source), "source bytes");
  EXPECT_EQ(ReadFileBytes(disk / "out/a.bin"), "already here");
  EXPECT_FALSE(HasTemporary(disk / "out"));
  EXPECT_FALSE(PathExists(disk / "missing"));
}

// 200 MB: a copy long enough to act in the middle of it.
constexpr std::size_t kBigChunks = 200;

TEST(MoveFileNoReplace, ATargetAppearingDuringTheCopyIsNeverReplaced) {
  TempDir shm("/dev/shm");
  TempDir disk;
  REQUIRE_TWO_FILE_SYSTEMS(shm, disk);
  const std::string source = shm / "big.bin";
  WriteBig(source, kBigChunks, 11);
  const std::string out = disk.MakeDir("out");
  const std::string target = out + "/big.bin";

  std::atomic<bool> created{false};
  std::thread intruder([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!HasTemporary(out) && std::chrono::steady_clock::now() < deadline) {
    }
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      created = ::write(fd, "intruder", 8) == 8;
      ::close(fd);
    }
  });
  const MoveResult result = MoveFileNoReplace(source, target);
  intruder.join();
  if (!created) GTEST_SKIP() << "the copy ended before the other file could be made";

  EXPECT_EQ(result, MoveResult::kFailed);
  EXPECT_EQ(ReadFileBytes(target), "intruder");
  EXPECT_TRUE(IsBig(source, kBigChunks, 11));
  EXPECT_EQ(Names(out), std::vector<std::string>{"big.bin"});
}

TEST(MoveFileNoReplace, ASourceThatCannotBeRemovedStaysTheOnlyCopy) {
  TempDir disk;
  TempDir shm("/dev/shm");
  REQUIRE_TWO_FILE_SYSTEMS(shm, disk);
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
    const uid_t nobody = 65534;
    ASSERT_EQ(::chmod(disk.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((disk / "in").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(shm.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
        ::_exit(3);
      // The copy must be possible and only the removal refused, or this proves nothing.
      if (::access(source.c_str(), R_OK) != 0 || ::access(out.c_str(), W_OK) != 0 ||
          ::access((disk / "in").c_str(), W_OK) == 0)
        ::_exit(4);
      const MoveResult r = MoveFileNoReplace(source, target);
      ::_exit(r == MoveResult::kFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop privileges to test this";
    ASSERT_NE(WEXITSTATUS(status), 4) << "the unprivileged child cannot read the source";
    result = WEXITSTATUS(status) == 0 ? MoveResult::kFailed : MoveResult::kMoved;
  }
  EXPECT_EQ(result, MoveResult::kFailed);
  EXPECT_EQ(ReadFileBytes(source), content);
  EXPECT_TRUE(Names(out).empty());
}

TEST(MoveFileNoReplace, KilledInTheMiddleOfACopyTheSourceIsIntact) {
  TempDir shm("/dev/shm");
  TempDir disk;
  REQUIRE_TWO_FILE_SYSTEMS(shm, disk);
  const std::string source = shm / "big.bin";
  WriteBig(source, kBigChunks, 5);
  const std::string out = disk.MakeDir("out");

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const MoveResult r = MoveFileNoReplace(source, out + "/big.bin");
    ::_exit(r == MoveResult::kMoved ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!HasTemporary(out) && std::chrono::steady_clock::now() < deadline) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the move ended before it could be killed";

  EXPECT_TRUE(IsBig(source, kBigChunks, 5));
  for (const std::string& name : Names(out)) {
    EXPECT_NE(name, "big.bin");
    EXPECT_EQ(name.rfind(kTempPrefix, 0), 0u) << name;
  }
}

}  // namespace
}  // namespace morvelin
