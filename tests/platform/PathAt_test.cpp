// Paths longer than PATH_MAX: what the kernel refuses by name is reached through the pieces.

#include "platform/PathAt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

// Checks that PathAt turns a path into a directory descriptor and a name for the *at calls, even
// when the whole path exceeds PATH_MAX. A short path keeps AT_FDCWD and its full text. Long ones
// are set up through openat and then looked up with fstatat. A path whose folder part cannot be
// opened must report an errno and leave a pair that fstatat fails on.
TEST(PathAt, AShortPathIsUsedAsItStandsWithoutADescriptor) {
  TempDir dir;
  const std::string file = dir.Write("a/b.txt", "x");
  const PathAt at(file);
  ASSERT_TRUE(at.Ok());
  EXPECT_EQ(at.Dir(), AT_FDCWD);
  EXPECT_EQ(std::string(at.Name()), file);
}

TEST(PathAt, ReachesFilesAndFoldersBelowAPathLongerThanPathMax) {
  TempDir dir;
  const std::string deep = dir.MakeDeepDir(5000);
  ASSERT_GT(deep.size(), std::size_t{PATH_MAX});
  struct stat st {};
  // Shows that the kernel refuses the whole string, so the lookups below can succeed only through
  // the split.
  ASSERT_NE(::stat(deep.c_str(), &st), 0);
  ASSERT_EQ(errno, ENAMETOOLONG);

  struct Case {
    const char* name;
    std::string path;
  };
  const Case kCases[] = {
      {"a file in the deep folder", deep + "/f.txt"},
      {"the deep folder with its trailing separator", deep + "/"},
      {"the deep folder", deep},
  };
  {
    const PathAt file(deep + "/f.txt");
    ASSERT_TRUE(file.Ok());
    // O_EXCL makes the open fail if the file already exists, so the three bytes are written to a
    // new file.
    const int fd = ::openat(file.Dir(), file.Name(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const PathAt at(c.path);
    ASSERT_TRUE(at.Ok()) << std::strerror(at.Error());
    EXPECT_NE(at.Dir(), AT_FDCWD);
    EXPECT_EQ(::fstatat(at.Dir(), at.Name(), &st, 0), 0) << std::strerror(errno);
  }
  const PathAt file(deep + "/f.txt");
  ASSERT_EQ(::fstatat(file.Dir(), file.Name(), &st, 0), 0);
  // The size matches the "abc" written earlier, so a newly built PathAt leads to the same file.
  EXPECT_EQ(st.st_size, 3);
}

TEST(PathAt, AFolderPartThatCannotBeOpenedFailsWithItsReasonAndNoDescriptor) {
  TempDir dir;
  const std::string deep = dir.MakeDeepDir(5000);
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  // Splitting at separators cannot shorten a single name, so this one stays too long.
  const std::string long_name(PATH_MAX + 10, 'n');
  const Case kCases[] = {
      {"a missing level", deep + "/missing/f.txt", ENOENT},
      {"a file as a level", deep + "/f/g.txt", ENOTDIR},
      {"one name longer than PATH_MAX", dir.Path() + "/" + long_name, ENAMETOOLONG},
  };
  dir.Write("f", "");
  {
    // This file must exist before the loop: without it, "/f/g.txt" would give ENOENT instead of
    // ENOTDIR.
    const PathAt file(deep + "/f");
    const int fd = ::openat(file.Dir(), file.Name(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const PathAt at(c.path);
    EXPECT_FALSE(at.Ok());
    EXPECT_EQ(at.Error(), c.error);
    struct stat st {};
    // Even a caller that skips Ok() must not reach a file through the failed pair.
    EXPECT_NE(::fstatat(at.Dir(), at.Name(), &st, 0), 0);
  }
}

}  // namespace
}  // namespace morvelin
