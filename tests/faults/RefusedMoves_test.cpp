// Moves the system refuses: each says why, in the system's words, and a run that moved into a
// folder before gets for a refused move exactly the outcome a first move would get. Mounting
// and the immutable flag need root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Placement.h"
#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/Mounts.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::PathExists;
using test::ReadFileBytes;
using test::TempDir;

#define REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems and file flags need root"

bool RemountReadOnly(const std::string& where, bool read_only) {
  return ::mount(nullptr, where.c_str(), nullptr,
                 MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0), nullptr) == 0;
}

// Sets or clears the immutable flag, which refuses a rename or unlink of the file even to
// root (EPERM). False where the file system has no such flag.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

std::string Reason(int error_number) { return std::strerror(error_number); }

struct Placed {
  PlaceOutcome outcome;
  std::string reason;
};

Placed Place(const std::string& source, const std::string& target, bool dry_run = false,
             PlacementRun* run = nullptr) {
  Placed p;
  p.outcome = PlaceFile(source, target, dry_run, {}, run, &p.reason);
  return p;
}

void ExpectPlaced(const Placed& got, PlaceOutcome outcome, const std::string& reason) {
  EXPECT_EQ(got.outcome, outcome);
  EXPECT_EQ(got.reason, reason);
}

// Every refusal that the system gives comes with its reason, in the real run and in the
// platform's own answers; the dry run foresees what it can and says kWouldMove for the rest.
TEST(RefusedMoves, EveryRefusalSaysTheSystemsReason) {
  REQUIRE_ROOT();
  TempDir scratch;  // on the disk that holds the temporary folder
  const std::string small = scratch / "small";
  const std::string ro = scratch / "ro";
  const test::TmpfsMount small_fs(small, "size=64k");
  const test::TmpfsMount ro_fs(ro, "size=1m");
  ASSERT_TRUE(small_fs.Mounted()) << small_fs.Reason();
  ASSERT_TRUE(ro_fs.Mounted()) << ro_fs.Reason();
  const std::string name300(300, 'n');

  struct Case {
    const char* name;
    std::function<std::string()> source;  // makes the source, gives its path
    std::string target;
    PlaceOutcome outcome;
    std::string reason;
    PlaceOutcome dry_outcome;
    std::string dry_reason;
  };
  const std::vector<Case> cases = {
      {"a full file system across devices",
       [&] { return scratch.Write("in/big.bin", test::RandomBytes(256 << 10, 1)); },
       small + "/big.bin", PlaceOutcome::kFailed, Reason(ENOSPC), PlaceOutcome::kWouldMove, ""},
      {"a read-only file system", [&] { return ro + "/in/a.bin"; }, ro + "/out/a.bin",
       PlaceOutcome::kFailed, Reason(EROFS), PlaceOutcome::kFailed, Reason(EROFS)},
      {"a folder on a read-only file system", [&] { return ro + "/in/b.bin"; }, ro + "/new/b.bin",
       PlaceOutcome::kNoFolder, kNoFolderReasonPrefix + Reason(EROFS), PlaceOutcome::kNoFolder,
       kNoFolderReasonPrefix + Reason(EROFS)},
      {"a 300-byte file name", [&] { return scratch.Write("in/c.bin", "c"); },
       scratch / "out/" + name300, PlaceOutcome::kFailed, Reason(ENAMETOOLONG),
       PlaceOutcome::kWouldMove, ""},
      {"a 300-byte folder name", [&] { return scratch.Write("in/d.bin", "d"); },
       scratch / "out/" + name300 + "/d.bin", PlaceOutcome::kNoFolder,
       kNoFolderReasonPrefix + Reason(ENAMETOOLONG), PlaceOutcome::kNoFolder,
       kNoFolderReasonPrefix + Reason(ENAMETOOLONG)},
      {"a file where a folder must be", [&] { return scratch.Write("in/e.bin", "e"); },
       scratch / "out/plain/deeper/e.bin", PlaceOutcome::kNoFolder,
       kNoFolderReasonPrefix + Reason(ENOTDIR), PlaceOutcome::kNoFolder,
       kNoFolderReasonPrefix + Reason(ENOTDIR)},
      {"a root that is a file", [&] { return scratch.Write("in/f.bin", "f"); },
       scratch / "out/plain/f.bin", PlaceOutcome::kNoFolder,
       kNoFolderReasonPrefix + Reason(ENOTDIR), PlaceOutcome::kNoFolder,
       kNoFolderReasonPrefix + Reason(ENOTDIR)},
      {"an immutable source",
       [&] {
         const std::string s = scratch.Write("in/g.bin", "g");
         return SetImmutable(s, true) ? s : std::string();
       },
       scratch / "out/g.bin", PlaceOutcome::kFailed, Reason(EPERM), PlaceOutcome::kWouldMove, ""},
  };
  scratch.Write("out/plain", "a file, not a folder");
  std::filesystem::create_directories(ro + "/in");
  std::filesystem::create_directories(ro + "/out");
  for (const char* name : {"in/a.bin", "in/b.bin"}) test::WriteFile(ro + "/" + name, name);
  ASSERT_TRUE(RemountReadOnly(ro, true)) << std::strerror(errno);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = c.source();
    if (source.empty()) {
      ADD_FAILURE() << "could not prepare the source";
      continue;
    }
    const std::string before = ReadFileBytes(source);
    ExpectPlaced(Place(source, c.target, true), c.dry_outcome, c.dry_reason);
    ExpectPlaced(Place(source, c.target), c.outcome, c.reason);
    EXPECT_EQ(ReadFileBytes(source), before);
    EXPECT_FALSE(PathExists(c.target));
    if (c.outcome == PlaceOutcome::kFailed) {
      int error = 0;
      EXPECT_EQ(MoveFileNoReplace(source, c.target, {}, &error), MoveResult::kFailed);
      EXPECT_EQ(Reason(error), c.reason);
    } else {
      int error = 0;
      const std::string folder = c.target.substr(0, c.target.rfind('/'));
      EXPECT_FALSE(MakeFolders(folder, nullptr, &error));
      EXPECT_EQ(kNoFolderReasonPrefix + Reason(error), c.reason);
      EXPECT_FALSE(CanMakeFolders(folder, &error));
      EXPECT_EQ(kNoFolderReasonPrefix + Reason(error), c.reason);
    }
  }
  (void)SetImmutable(scratch / "in/g.bin", false);
  // Nothing was left behind in the full file system: no partial copy, no hidden one.
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(small)) ++left;
  EXPECT_EQ(left, 0u);
}

// One run into one destination: the outcome of each file is the one it gets alone, whatever
// the run met before. nth file's source in/Fn, target D/Fn; D/F3 exists before the run.
struct RunCase {
  const char* name;
  // Called after the first file's placement; changes the destination midway.
  std::function<void(const std::string& root)> midway;
  std::vector<PlaceOutcome> outcomes;  // for F1, F2, F3
  std::vector<std::string> reasons;
};

void ExpectRunMatchesFirstMoves(const std::string& root, const RunCase& c) {
  SCOPED_TRACE(c.name);
  PlacementRun run;
  for (std::size_t n = 0; n < c.outcomes.size(); ++n) {
    const std::string file = "F" + std::to_string(n + 1);
    SCOPED_TRACE(file);
    const Placed got = Place(root + "/in/" + file, root + "/D/" + file, false, &run);
    ExpectPlaced(got, c.outcomes[n], c.reasons[n]);
    if (n == 0 && c.midway) c.midway(root);
  }
  // Alone, the last file gets the same.
  const Placed alone = Place(root + "/in/F3", root + "/D/F3");
  ExpectPlaced(alone, c.outcomes.back(), c.reasons.back());
}

void PutRunFiles(const std::string& root) {
  std::filesystem::create_directories(root + "/in");
  std::filesystem::create_directories(root + "/D");
  for (const char* name : {"in/F1", "in/F2", "in/F3", "D/F3"})
    test::WriteFile(root + "/" + name, name);
}

TEST(RefusedMoves, AKnownFolderGivesTheOutcomeOfAFirstMove) {
  REQUIRE_ROOT();
  {
    // Source and destination on a file system that refuses writes from the start: the first
    // move is refused, and the file whose target exists is told so.
    TempDir scratch;
    const std::string m = scratch / "m";
    const test::TmpfsMount fs(m, "size=1m");
    ASSERT_TRUE(fs.Mounted()) << fs.Reason();
    PutRunFiles(m);
    ASSERT_TRUE(RemountReadOnly(m, true));
    ExpectRunMatchesFirstMoves(
        m, {"read-only from the start",
            {},
            {PlaceOutcome::kFailed, PlaceOutcome::kFailed, PlaceOutcome::kExists},
            {Reason(EROFS), Reason(EROFS), ""}});
  }
  {
    // The first move reaches D; then the file system is made read-only.
    TempDir scratch;
    const std::string m = scratch / "m";
    const test::TmpfsMount fs(m, "size=1m");
    ASSERT_TRUE(fs.Mounted()) << fs.Reason();
    PutRunFiles(m);
    ExpectRunMatchesFirstMoves(
        m, {"made read-only midway",
            [](const std::string& root) { ASSERT_TRUE(RemountReadOnly(root, true)); },
            {PlaceOutcome::kMoved, PlaceOutcome::kFailed, PlaceOutcome::kExists},
            {"", Reason(EROFS), ""}});
  }
}

// A folder its user may write and search but not read (0333), and one that may be read and
// searched but not written (0555), as a user without root's privileges: the moves into the
// first work, across file systems too (as mv's do); into the second they are refused, and a
// file whose target exists is told so, as it is alone.
TEST(RefusedMoves, FoldersThatMayNotBeReadOrNotWritten) {
  REQUIRE_ROOT();
  TempDir scratch;
  const std::string other = scratch / "other";
  const test::TmpfsMount other_fs(other, "size=1m,mode=0777");
  ASSERT_TRUE(other_fs.Mounted()) << other_fs.Reason();
  for (const std::string& root : {scratch / "same", other + "/cross"}) {
    PutRunFiles(root);
    std::filesystem::create_directories(root + "/W");
  }
  ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
  // The sources on the temporary folder's disk, the write-only folder on both.
  for (const std::string& path :
       {scratch / "same", scratch / "same/in", scratch / "same/D", scratch / "same/W",
        other + "/cross", other + "/cross/D", other + "/cross/W"})
    ASSERT_EQ(::chown(path.c_str(), test::kNobody, test::kNobody), 0) << path;
  for (const char* name : {"in/F1", "in/F2", "in/F3", "D/F3"})
    ASSERT_EQ(::chown((scratch / "same/" + name).c_str(), test::kNobody, test::kNobody), 0);
  ASSERT_EQ(::chmod((scratch / "same/W").c_str(), 0333), 0);
  ASSERT_EQ(::chmod((other + "/cross/W").c_str(), 0333), 0);
  ASSERT_EQ(::chmod((scratch / "same/D").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((other + "/cross/D").c_str(), 0555), 0);

  const test::ChildOutcome child = test::RunInChild(
      [&] {
        std::string text;
        const auto say = [&](const std::string& what, const Placed& p) {
          text += what + " " + std::to_string(static_cast<int>(p.outcome)) + " " + p.reason + "\n";
        };
        const std::string in = scratch / "same/in/";
        say("same W", Place(in + "F1", scratch / "same/W/F1"));
        say("cross W", Place(in + "F2", other + "/cross/W/F2"));
        PlacementRun run;
        say("D F3 first", Place(in + "F3", scratch / "same/D/F1", false, &run));
        say("D F3 exists", Place(in + "F3", scratch / "same/D/F3", false, &run));
        say("cross D refused", Place(in + "F3", other + "/cross/D/F1", false, &run));
        say("cross D exists", Place(in + "F3", other + "/cross/D/F3", false, &run));
        return text;
      },
      true);
  ASSERT_EQ(child.exit_code, 0) << child.text;
  const auto line = [](const char* what, PlaceOutcome outcome, const std::string& reason) {
    return std::string(what) + " " + std::to_string(static_cast<int>(outcome)) + " " + reason +
           "\n";
  };
  EXPECT_EQ(child.text, line("same W", PlaceOutcome::kMoved, "") +
                            line("cross W", PlaceOutcome::kMoved, "") +
                            line("D F3 first", PlaceOutcome::kFailed, Reason(EACCES)) +
                            line("D F3 exists", PlaceOutcome::kExists, "") +
                            line("cross D refused", PlaceOutcome::kFailed, Reason(EACCES)) +
                            line("cross D exists", PlaceOutcome::kExists, ""));
  EXPECT_EQ(ReadFileBytes(scratch / "same/W/F1"), "in/F1");
  EXPECT_EQ(ReadFileBytes(other + "/cross/W/F2"), "in/F2");
  EXPECT_EQ(ReadFileBytes(scratch / "same/in/F3"), "in/F3");
  EXPECT_FALSE(PathExists(scratch / "same/in/F1"));
  EXPECT_FALSE(PathExists(scratch / "same/in/F2"));
}

}  // namespace
}  // namespace morvelin
