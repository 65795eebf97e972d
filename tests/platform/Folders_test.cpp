// Making folders and the move's attempt that says why it found no way: what the placements
// rely on when they move into a folder they found before without looking at it again; and the
// listing of a folder's files by suffix that the journal listing relies on.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/CRC32.h"
#include "platform/FileSystem.h"
#include "platform/Steps.h"
#include "support/Mounts.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::PathExists;
using test::ReadFileBytes;
using test::TempDir;

TEST(MakeFolders, MakesWhatIsMissingOutermostFirstAndSaysWhetherTheFolderIsThere) {
  struct Case {
    const char* name;
    const char* path;  // below the temporary folder
    bool exists_after;
    std::vector<std::string> made;  // below the temporary folder, in the order reported
  };
  const Case kCases[] = {
      {"a new folder in an existing one", "have/new", true, {"have/new"}},
      {"three new levels", "have/a/b/c", true, {"have/a", "have/a/b", "have/a/b/c"}},
      {"an existing folder", "have/sub", true, {}},
      {"a trailing separator", "have/t/", true, {"have/t"}},
      {"doubled separators", "have//d1//d2", true, {"have//d1", "have//d1//d2"}},
      {"a plain file on the way", "have/plain/x/y", false, {}},
      {"a plain file where the folder should be", "have/plain", false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.MakeDir("have/sub");
    dir.Write("have/plain", "x");
    std::vector<std::string> made;
    EXPECT_EQ(MakeFolders(dir / c.path, &made), c.exists_after);
    std::vector<std::string> expected;
    for (const std::string& m : c.made) expected.push_back(dir / m);
    EXPECT_EQ(made, expected);
    EXPECT_EQ(FolderExists(dir / c.path), c.exists_after);
    EXPECT_EQ(ReadFileBytes(dir / "have/plain"), "x");
  }
}

// Counts the passes of the rename step.
struct RenameSteps {
  int passes = 0;
  test::OnStep listener{Step::kMoveRenamed, [this](std::string_view) { ++passes; }};
};

struct AttemptCase {
  const char* name;
  void (*prepare)(const std::string& dir);
  const char* target;  // below the case's folder
  bool stale_identity;
  MoveAttempt attempt;
};

const AttemptCase kAttemptCases[] = {
    {"a free target", [](const std::string&) {}, "out/a.bin", false, MoveAttempt::kMoved},
    {"a file at the target",
     [](const std::string& d) { test::WriteFile(d + "/out/a.bin", "other"); }, "out/a.bin", false,
     MoveAttempt::kTargetTaken},
    {"a folder at the target",
     [](const std::string& d) { std::filesystem::create_directories(d + "/out/a.bin"); },
     "out/a.bin", false, MoveAttempt::kTargetTaken},
    {"no folder for the target", [](const std::string&) {}, "gone/a.bin", false,
     MoveAttempt::kNoFolder},
    {"a plain file instead of the folder",
     [](const std::string& d) { test::WriteFile(d + "/flat", "f"); }, "flat/a.bin", false,
     MoveAttempt::kNoFolder},
    {"the source was written to since it was read", [](const std::string&) {}, "out/a.bin", true,
     MoveAttempt::kNotTheSource},
};

// Each case in its own folder below base, whose in/a.bin holds "content" already.
void ExpectAttempts(const std::string& base) {
  int n = 0;
  for (const AttemptCase& c : kAttemptCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = base + "/case" + std::to_string(n++);
    const std::string source = dir + "/in/a.bin";
    std::filesystem::create_directories(dir + "/out");
    c.prepare(dir);
    std::optional<FileIdentity> seen = FileCrc32(source).identity;
    ASSERT_TRUE(seen.has_value());
    if (c.stale_identity) seen->mtime_nsec += 1;
    RenameSteps steps;
    EXPECT_EQ(TryMoveFileNoReplace(source, dir + "/" + c.target, seen), c.attempt);
    const bool moved = c.attempt == MoveAttempt::kMoved;
    EXPECT_EQ(PathExists(source), !moved);
    EXPECT_EQ(ReadFileBytes(moved ? dir + "/" + c.target : source), "content");
    // Only a move that happened has passed the step; the others leave the decision to the
    // caller, which may look closer and try once more.
    EXPECT_EQ(steps.passes, moved ? 1 : 0);
  }
}

void PutSources(const std::string& base) {
  for (std::size_t n = 0; n < std::size(kAttemptCases); ++n)
    test::WriteFile(base + "/case" + std::to_string(n) + "/in/a.bin", "content");
}

TEST(TryMoveFileNoReplace, TellsWhyAndChangesNothingWhenItFindsNoWay) {
  TempDir dir;
  PutSources(dir.Path());
  ExpectAttempts(dir.Path());
}

TEST(TryMoveFileNoReplace, TheAnswersHoldOnEveryFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
  struct Kind {
    const char* name;
    test::Fs fs;
  };
  const Kind kinds[] = {{"tmpfs", test::Fs::kTmpfs},
                        {"ext4", test::Fs::kExt4},
                        {"btrfs", test::Fs::kBtrfs},
                        {"overlayfs, sources in the lower layer", test::Fs::kOverlay}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir scratch;
    const std::string m = scratch / "m";
    const test::FreshFs fs(kind.fs, scratch.Path(), m, PutSources);
    ASSERT_TRUE(fs.Ok()) << fs.Why();
    ExpectAttempts(m);
  }
}

// A caller that has just looked at the source and found the file expected hands that look
// over: the rename goes at once, without a look of its own, so here even an identity the
// move's own look would refuse moves the file on one file system. A move across file systems
// copies what only a look gives (mode, times), so it looks again, and refuses a changed file
// as the plain move does, changing nothing.
TEST(TryMoveFileNoReplace, ACallersLookStandsForTheMovesOwnUpToTheRename) {
  TempDir disk;
  TempDir shm("/dev/shm");
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(shm.Path().c_str(), &a), 0);
  ASSERT_EQ(::stat(disk.Path().c_str(), &b), 0);
  const bool two_systems = a.st_dev != b.st_dev;
  const struct {
    const char* name;
    const TempDir& from;
    bool stale_identity;
    MoveAttempt attempt;
  } kCases[] = {
      {"one file system", disk, false, MoveAttempt::kMoved},
      {"one file system, the identity no look made", disk, true, MoveAttempt::kMoved},
      {"two file systems", shm, false, MoveAttempt::kMoved},
      {"two file systems, the file changed since", shm, true, MoveAttempt::kNotTheSource},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases on one file system come first, and have run.
    if (&c.from == &shm && !two_systems)
      GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
    const std::string name = "case" + std::to_string(n++);
    const std::string source = c.from.Write(name + "/a.bin", "content");
    const std::string target = disk / (name + "-out/a.bin");
    std::filesystem::create_directories(disk / (name + "-out"));
    std::optional<FileIdentity> seen = FileCrc32(source).identity;
    ASSERT_TRUE(seen.has_value());
    if (c.stale_identity) seen->mtime_nsec += 1;
    RenameSteps steps;
    int error = -1;
    EXPECT_EQ(TryMoveFileNoReplace(source, target, seen, &error, true), c.attempt);
    const bool moved = c.attempt == MoveAttempt::kMoved;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(PathExists(source), !moved);
    EXPECT_EQ(PathExists(target), moved);
    EXPECT_EQ(ReadFileBytes(moved ? target : source), "content");
    // A refusal leaves the decision to the caller, as the move's own look does.
    if (!moved) {
      EXPECT_EQ(steps.passes, 0);
    }
  }
}

TEST(MoveFileNoReplace, EveryRenameTriedPassesItsStepOnce) {
  TempDir dir;
  const std::string source = dir.Write("in/a.bin", "content");
  dir.Write("out/taken.bin", "other");
  for (const char* target : {"out/taken.bin", "gone/a.bin", "out/a.bin"}) {
    SCOPED_TRACE(target);
    RenameSteps steps;
    (void)MoveFileNoReplace(source, dir / target);
    EXPECT_EQ(steps.passes, 1);
  }
  EXPECT_EQ(ReadFileBytes(dir / "out/a.bin"), "content");
  EXPECT_EQ(ReadFileBytes(dir / "out/taken.bin"), "other");
}

// The journal listing's look at its folder: regular files (and links to one) by suffix, in
// byte order, at any depth; never a folder or a dangling link under such a name.
TEST(FileNamesIn, ListsTheRegularFilesWithTheSuffixInByteOrderAtAnyDepth) {
  const TempDir dir;
  const std::string deep = dir.MakeDeepDir(5000);
  for (const std::string& base : {dir / "near", deep}) {
    SCOPED_TRACE(base.size());
    if (base != deep) dir.MakeDir("near");
    for (const char* name : {"b.jsonl", "B.jsonl", "a.jsonl", "a.jsonl.tmp", ".jsonl", "c.txt"})
      test::WriteFile(base + "/" + name, "x");
    std::vector<std::string> expected = {"B.jsonl", "a.jsonl", "b.jsonl"};
    if (base != deep) {
      ASSERT_EQ(::symlink("a.jsonl", (base + "/link.jsonl").c_str()), 0);
      ASSERT_EQ(::symlink("nowhere", (base + "/dangling.jsonl").c_str()), 0);
      dir.MakeDir("near/folder.jsonl");
      expected.push_back("link.jsonl");
    }
    EXPECT_EQ(FileNamesIn(base, ".jsonl"), expected);
    EXPECT_TRUE(FileNamesIn(base, ".none").empty());
  }
  EXPECT_TRUE(FileNamesIn(dir / "missing", ".jsonl").empty());
  EXPECT_TRUE(FileNamesIn(dir / "near/c.txt", ".jsonl").empty()) << "a file is no folder";
}

}  // namespace
}  // namespace morvelin
