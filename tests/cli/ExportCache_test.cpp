#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Commands.h"
#include "platform/Error.h"
#include "platform/StatIdentity.h"
#include "runs/fingerprints/CachedCrcSource.h"
#include "runs/fingerprints/FingerprintCacheFile.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// Points $XDG_CACHE_HOME at a folder of the test's own for the object's life.
class CacheHome {
 public:
  explicit CacheHome(const std::string& folder) {
    if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old;
    ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  }
  CacheHome(const CacheHome&) = delete;
  CacheHome& operator=(const CacheHome&) = delete;
  ~CacheHome() {
    if (old_)
      ::setenv("XDG_CACHE_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
  }

 private:
  std::optional<std::string> old_;
};

int RunExportLine(const std::vector<std::string>& args) {
  const test::CliRun run = test::RunCliHere(args);
  EXPECT_EQ(run.code, 0) << run.err;
  return run.code;
}

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return StampOfStat(st);
}

TEST(ExportCommand, NoCacheIsAFlagOfTheExportOnly) {
  const ParsedCommand parsed =
      ParseCommandLine({"export", "--root", "r", "--out", "o", "--no-cache"});
  EXPECT_TRUE(parsed.export_command.no_cache);
  EXPECT_FALSE(ParseCommandLine({"export", "--root", "r", "--out", "o"}).export_command.no_cache);
  EXPECT_THROW((void)ParseCommandLine({"export", "--root", "r", "--out", "o", "--no-cache=1"}),
               UsageError);
  EXPECT_THROW(
      (void)ParseCommandLine({"identify", "--in", "i", "--db", "d", "--to", "t", "--no-cache"}),
      UsageError);
}

// The cache holds, for a file exactly as it stands, a CRC-32 that is not its own: only a
// run that takes it from the cache writes it.
TEST(ExportCommand, TakesCrcsFromTheUsersCacheUnlessToldNotTo) {
  TempDir dir;
  const CacheHome home(dir / "cache-home");
  const std::string file = dir.Write("lib/books/abc.txt", "abc");
  const std::string cache_file = dir / "cache-home/morvelin/fingerprints";
  ASSERT_EQ(DefaultFingerprintCachePath(), cache_file);
  FingerprintCache planted;
  planted.Put(file, CacheEntry{StampOf(file), 7});
  SaveFingerprintCache(cache_file, planted, ThisMachineTag());
  const std::string planted_bytes = ReadFileBytes(cache_file);
  struct stat folder {};
  ASSERT_EQ(::stat((dir / "cache-home/morvelin").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "it lists the user's paths: the user's alone";

  RunExportLine(
      {"export", "--root", dir / "lib", "--out", dir / "plain.txt", "--no-cache", "--quiet"});
  EXPECT_NE(ReadFileBytes(dir / "plain.txt").find("00891568578;000000000003;books\r\n"),
            std::string::npos)
      << "CRC-32 of \"abc\" is 0x352441C2";
  EXPECT_EQ(ReadFileBytes(cache_file), planted_bytes) << "--no-cache leaves the cache alone";

  RunExportLine({"export", "--root", dir / "lib", "--out", dir / "cached.txt", "--quiet"});
  EXPECT_NE(ReadFileBytes(dir / "cached.txt").find("00000000007;000000000003;books\r\n"),
            std::string::npos);

  // Gone files leave the cache at the end of a complete export.
  ASSERT_TRUE(std::filesystem::remove(file));
  RunExportLine({"export", "--root", dir / "lib", "--out", dir / "empty.txt", "--quiet"});
  EXPECT_EQ(LoadFingerprintCache(cache_file, ThisMachineTag()).Size(), 0u);
}

// Files changed long ago, which the cache keeps (one changed in the last two seconds is not
// kept: a write in the same clock tick would leave its times as they were). Every Debian
// system has them (base-files).
constexpr const char* kOldFiles = "/usr/share/common-licenses";

// A cache that is not the user's own, or is reached through a link, could hand the export a
// CRC-32 that is not the file's (the planted 7): it is neither read nor written. The export
// still completes, reads every file, and says on stderr why the cache was not saved.
TEST(ExportCommand, ACacheThroughALinkOrInAnotherUsersFolderIsNeitherReadNorWritten) {
  TempDir dir;
  const std::string file = dir.Write("lib/books/abc.txt", "abc");
  const std::string real_line = "00891568578;000000000003;books\r\n";
  FingerprintCache planted;
  planted.Put(file, CacheEntry{StampOf(file), 7});
  // A planted cache of the user's own, somewhere the links lead.
  const std::string target = dir / "elsewhere/fingerprints";
  SaveFingerprintCache(target, planted, ThisMachineTag());
  const std::string target_bytes = ReadFileBytes(target);

  struct Case {
    const char* name;
    std::string home;
    std::string saved;  // the stderr line; "" when the cache is saved
  };
  std::vector<Case> cases;
  {
    const std::string home = dir / "folder-link";
    std::filesystem::create_directories(home);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (home + "/morvelin").c_str()), 0);
    cases.push_back({"the cache folder is a link", home,
                     "morvelin-cli: fingerprint cache not saved: " + std::string(kCannotCreate) +
                         " \"" + home +
                         "/morvelin\": the folder is a symbolic link, which is not followed here"});
  }
  {
    const std::string home = dir / "file-link";
    std::filesystem::create_directories(home + "/morvelin");
    ASSERT_EQ(::symlink(target.c_str(), (home + "/morvelin/fingerprints").c_str()), 0);
    cases.push_back({"the cache file is a link", home, ""});
  }
  if (::geteuid() == 0) {
    const std::string home = dir / "foreign";
    SaveFingerprintCache(home + "/morvelin/fingerprints", planted, ThisMachineTag());
    ASSERT_EQ(::chown((home + "/morvelin/fingerprints").c_str(), test::kNobody, test::kNobody), 0);
    ASSERT_EQ(::chown((home + "/morvelin").c_str(), test::kNobody, test::kNobody), 0);
    cases.push_back({"the cache folder is another user's", home,
                     "morvelin-cli: fingerprint cache not saved: " + std::string(kCannotCreate) +
                         " \"" + home + "/morvelin\": the folder belongs to another user (uid " +
                         std::to_string(test::kNobody) + ")"});
  } else {
    std::cout << "[ skipped  ] another user's cache folder needs root to be made\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CacheHome home(c.home);
    const std::string out = c.home + "/out.txt";
    const test::CliRun run =
        test::RunCliHere({"export", "--root", dir / "lib", "--root", kOldFiles, "--masks",
                          "abc.txt;GPL-3", "--out", out, "--quiet"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(ReadFileBytes(out).find(real_line), std::string::npos) << "the planted CRC-32";
    if (c.saved.empty()) {
      EXPECT_EQ(run.err.find("not saved"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find(c.saved + "\n"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadFileBytes(target), target_bytes) << "written through a link";
  }
  // The link at the cache's name was replaced by the cache itself, the user's alone.
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "file-link/morvelin/fingerprints").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(LoadFingerprintCache(dir / "file-link/morvelin/fingerprints", ThisMachineTag()).Size(),
            1u);
}

// A cache folder that exists with a wider mode (made by hand, or by an older version) is
// closed to others at the next save.
TEST(ExportCommand, AnExistingCacheFolderIsClosedToOthers) {
  TempDir dir;
  const CacheHome home(dir / "cache-home");
  const std::string folder = dir.MakeDir("cache-home/morvelin");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  RunExportLine(
      {"export", "--root", kOldFiles, "--masks", "GPL-3", "--out", dir / "out.txt", "--quiet"});
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(test::PathExists(folder + "/fingerprints"));
}

// The planted CRC-32 is not the file's: only an audit that trusts the cache sees a difference.
TEST(AuditCommand, TrustsTheCacheOnlyWhenTold) {
  TempDir dir;
  const CacheHome home(dir / "cache-home");
  const std::string file = dir.Write("lib/books/abc.txt", "abc");
  const std::string db = dir.Write("db.txt", "00891568578;000000000003;books\r\n");
  const std::string cache_file = dir / "cache-home/morvelin/fingerprints";
  FingerprintCache planted;
  planted.Put(file, CacheEntry{StampOf(file), 7});
  SaveFingerprintCache(cache_file, planted, ThisMachineTag());

  const auto audit = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"audit", "--root", dir / "lib", "--db", db, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::RunCliHere(args).code;
  };
  EXPECT_EQ(audit({"--trust-cache"}), kExitDifferences);
  EXPECT_EQ(audit({}), kExitFinished) << "by default every file with a recorded length is read";
  EXPECT_EQ(audit({"--no-cache"}), kExitFinished);
  EXPECT_EQ(LoadFingerprintCache(cache_file, ThisMachineTag()).Size(), 1u);

  ASSERT_TRUE(std::filesystem::remove(file));
  EXPECT_EQ(audit({}), kExitDifferences);
  EXPECT_EQ(LoadFingerprintCache(cache_file, ThisMachineTag()).Size(), 0u)
      << "a complete audit drops the entries of files that are gone, as an export does";
}

}  // namespace
}  // namespace morvelin
