#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "runs/CachedCrcSource.h"
#include "runs/FingerprintCacheFile.h"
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
  std::istringstream in;
  std::ostringstream out, err;
  Console console{in, out, err};
  const int code = RunCli(args, console);
  EXPECT_EQ(code, 0) << err.str();
  return code;
}

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return FileStamp{static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   st.st_mtim.tv_sec,
                   st.st_ctim.tv_sec,
                   static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                   static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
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
    std::istringstream in;
    std::ostringstream out, err;
    Console console{in, out, err};
    return RunCli(args, console);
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
