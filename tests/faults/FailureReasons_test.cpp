// Identified files that cannot be placed, for every kind of refusal a destination gives: a
// full file system, a read-only one, a name part longer than any file system takes, a file
// standing where a folder must be made, a name the file system refuses. The terminal names
// each with the system's reason, the report carries it, the run exits 3, and the file stays
// whole at its source; a dry run says the same beforehand wherever it can tell without
// moving. On the work folder's own file system always, and as root on fresh tmpfs, ext4,
// btrfs, overlayfs and NTFS (ntfs-3g) mounts (skipped otherwise, saying why), with the source
// on the destination's file system (a rename) and on another (a copy).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "cli/Commands.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/FileTrees.h"
#include "support/Mounts.h"
#include "support/ReferenceCrc.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::TempDir;

const std::string kContent = test::PatternBytes(256 * 1024, 11);
const std::string kLong(300, 'N');

std::string Slashed(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

std::string FolderNotMade(int error_number) {
  return std::string("the folder could not be made: ") + std::strerror(error_number);
}

struct Case {
  const char* name;
  int mode;
  std::string db_name;  // ASCII, so cp1251 as it stands
  // Runs on the destination root (an existing folder) before the run; false: cannot here.
  std::function<bool(const std::string& root)> prepare;
  // The reasons the terminal may give; the first is the one expected, any other one an
  // equally true word for it.
  std::vector<std::string> reasons;
  bool needs_own_fs;         // the case changes the file system itself (root only)
  bool foreseen;             // a dry run can tell without moving (else it says would-move)
  bool only_across = false;  // a rename within the file system cannot meet it
};

bool Remount(const std::string& root, bool read_only) {
  const std::string mount_point = root.substr(0, root.rfind('/'));
  return ::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | (read_only ? MS_RDONLY : 0),
                 nullptr) == 0;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"full",
       1,
       "Full",
       [](const std::string& root) { return test::FillUpTo(root, 0); },
       {std::strerror(ENOSPC)},
       true,
       false,
       true},
      {"read-only, into the root",
       1,
       "ReadOnly",
       [](const std::string& root) { return Remount(root, true); },
       {std::strerror(EROFS)},
       true,
       true},
      {"read-only, a folder to make",
       0,
       "New\\Folder",
       [](const std::string& root) { return Remount(root, true); },
       {FolderNotMade(EROFS)},
       true,
       true},
      {"a name part of 300 bytes",
       1,
       kLong,
       [](const std::string&) { return true; },
       {std::strerror(ENAMETOOLONG)},
       false,
       false},
      {"a folder name of 300 bytes",
       0,
       "Books\\" + kLong,
       [](const std::string&) { return true; },
       {FolderNotMade(ENAMETOOLONG)},
       false,
       true},
      {"a file where a folder must be made",
       0,
       "Taken\\Sub",
       [](const std::string& root) {
         return ::close(::open((root + "/Taken").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) ==
                0;
       },
       {FolderNotMade(ENOTDIR)},
       false,
       true},
  };
  return cases;
}

struct Outcome {
  int code = -1;
  std::string err, report;
};

Outcome Identify(const std::string& in, const std::string& db, const std::string& root, int mode,
                 const std::string& report, bool dry = false) {
  Outcome outcome;
  std::vector<std::string> args = {
      "identify",           "--in",     in,      "--db",    db,       "--to", root,       "--mode",
      std::to_string(mode), "--choose", "first", "--quiet", "--jobs", "1",    "--report", report};
  if (dry) args.push_back("--dry-run");
  const test::CliRun run = test::RunCliHere(args);
  outcome.code = run.code;
  outcome.err = run.err;
  outcome.report = ReadFileBytes(report);
  return outcome;
}

// One case on the destination root `root`, the file to place at in/f.bin.
void Check(const Case& c, const TempDir& dir, const std::string& in, const std::string& root) {
  const std::string source = in + "/f.bin";
  const std::string db = dir.Write("db.txt", test::DbLine(kContent, c.db_name));
  ASSERT_TRUE(c.prepare(root)) << "could not prepare: " << std::strerror(errno);
  // The dry run first: it changes nothing, and where it can tell, it says what the real run
  // then says, reason included.
  const Outcome plan = Identify(in, db, root, c.mode, dir / "plan.csv", /*dry=*/true);
  const Outcome r = Identify(in, db, root, c.mode, dir / "report.csv");
  if (c.foreseen) {
    EXPECT_EQ(plan.code, r.code);
    EXPECT_EQ(plan.report, r.report);
    const std::vector<std::string> planned = test::Lines(plan.err), done = test::Lines(r.err);
    ASSERT_FALSE(planned.empty());
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(planned[0], done[0]);
  } else {
    EXPECT_NE(plan.report.find(",would-move,\n"), std::string::npos) << plan.report;
  }
  EXPECT_EQ(r.code, kExitLeftOut) << r.err;
  EXPECT_EQ(ReadFileBytes(source), kContent);
  const std::string target =
      c.mode == 0 ? root + "/" + Slashed(c.db_name) + "/f.bin" : root + "/" + c.db_name + ".bin";
  EXPECT_FALSE(test::PathExists(target));
  const std::vector<std::string> lines = test::Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;  // the file's line, then the counts
  const std::string head = "Ошибка переноса файла!(Error) " + source + ": ";
  ASSERT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  const std::string reason = lines[0].substr(head.size());
  EXPECT_EQ(std::set<std::string>(c.reasons.begin(), c.reasons.end()).count(reason), 1u)
      << "expected " << c.reasons[0] << ", got " << reason;
  EXPECT_EQ(r.report,
            "source,target,outcome,reason\n" + source + "," + target + ",failed," + reason + "\n");
  EXPECT_NE(lines[1].find(", failed 1, "), std::string::npos) << lines[1];
}

TEST(FailureReasons, OnTheWorkFoldersFileSystem) {
  for (const Case& c : Cases()) {
    if (c.needs_own_fs) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("in/f.bin", kContent);
    Check(c, dir, dir / "in", dir.MakeDir("lib"));
  }
}

struct FsKind {
  const char* name;
  test::Fs fs;
};
const FsKind kFileSystems[] = {
    {"tmpfs", test::Fs::kTmpfs},
    {"ext4", test::Fs::kExt4},
    {"btrfs", test::Fs::kBtrfs},
    {"overlayfs", test::Fs::kOverlay},
};

TEST(FailureReasons, OnFreshFileSystemsByRenameAndByCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
  for (const FsKind& kind : kFileSystems) {
    for (const Case& c : Cases()) {
      for (const bool across : {false, true}) {
        if (c.only_across && !across) continue;
        // Filling a btrfs or an overlay's upper layer to the last byte is not reliable, and
        // tmpfs and ext4 already show the full disk's reason.
        if (c.name == std::string("full") && kind.fs != test::Fs::kTmpfs &&
            kind.fs != test::Fs::kExt4)
          continue;
        SCOPED_TRACE(std::string(kind.name) + ", " + c.name +
                     (across ? ", by copy" : ", by rename"));
        TempDir dir;
        const std::string m = dir / "m";
        const test::FreshFs fs(kind.fs, dir.Path(), m, [&](const std::string& top) {
          ASSERT_EQ(::mkdir((top + "/lib").c_str(), 0755), 0);
          if (!across) test::WriteFile(top + "/in/f.bin", kContent);
        });
        ASSERT_TRUE(fs.Ok()) << fs.Why();
        if (across) dir.Write("in/f.bin", kContent);
        const std::string in = across ? dir / "in" : m + "/in";
        Check(c, dir, in, m + "/lib");
        if (c.needs_own_fs) Remount(m + "/lib", false);
      }
    }
  }
}

// NTFS through ntfs-3g with windows_names refuses the names Windows refuses (": * ? \" < > |",
// a trailing dot or space), as a volume shared with Windows is mounted. A loop image of its
// own, mounted for the object's lifetime.
class NtfsMount {
 public:
  NtfsMount(const TempDir& scratch, const std::string& where) : scratch_(scratch), where_(where) {
    ::mkdir(where.c_str(), 0755);
    const std::string image = scratch / "ntfs.img";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, off_t{16} << 20) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized ||
        test::RunProgramInChild({"mkntfs", "-F", "-Q", image}, scratch.Path()).code != 0) {
      why_ = "mkntfs (ntfs-3g) failed or is missing";
      return;
    }
    const test::ProgramRun run =
        test::RunProgramInChild({"ntfs-3g", "-o", "windows_names", image, where}, scratch.Path());
    mounted_ = run.code == 0;
    if (!mounted_) why_ = "ntfs-3g failed: " + run.err;
  }
  NtfsMount(const NtfsMount&) = delete;
  NtfsMount& operator=(const NtfsMount&) = delete;
  ~NtfsMount() {
    if (mounted_ && test::RunProgramInChild({"umount", where_}, scratch_.Path()).code != 0)
      ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  const TempDir& scratch_;
  std::string where_, why_;
  bool mounted_ = false;
};

TEST(FailureReasons, NamesTheFileSystemRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
  const auto nothing = [](const std::string&) { return true; };
  // A dry run cannot know which characters a file system refuses: it says would-move.
  const Case cases[] = {
      {"a colon in the file name", 1, "a:b", nothing, {std::strerror(EINVAL)}, false, false},
      {"a question mark in the file name",
       1,
       "why?",
       nothing,
       {std::strerror(EINVAL)},
       false,
       false},
      {"a folder name ending in a dot",
       0,
       "Folder.\\Sub",
       nothing,
       {FolderNotMade(EINVAL)},
       false,
       false},
      {"a folder name ending in a space",
       0,
       "Folder \\Sub",
       nothing,
       {FolderNotMade(EINVAL)},
       false,
       false},
  };
  for (const Case& c : cases) {
    for (const bool across : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (across ? ", by copy" : ", by rename"));
      TempDir dir;
      const std::string m = dir / "m";
      const NtfsMount ntfs(dir, m);
      if (!ntfs.Ok()) GTEST_SKIP() << ntfs.Why();
      ASSERT_EQ(::mkdir((m + "/lib").c_str(), 0755), 0);
      if (across) {
        dir.Write("in/f.bin", kContent);
      } else {
        test::WriteFile(m + "/in/f.bin", kContent);
      }
      Check(c, dir, across ? dir / "in" : m + "/in", m + "/lib");
    }
  }
}

}  // namespace
}  // namespace morvelin
