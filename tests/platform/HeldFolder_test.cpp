// Folders reached without following links, and the calls made relative to them.
#include "platform/HeldFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/PathAt.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

// Gives the device, inode, size and modification time that a move or removal compares with the
// file it finds. It looks with lstat, so for a link it would describe the link itself and not the
// file behind it. A failed look marks the test as failed but does not stop it, and the zeroed stat
// is then returned.
FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Each test of resolving runs with the kernel's openat2 and with the level by level way.
class Resolving : public ::testing::TestWithParam<bool> {
 protected:
  // The switch is static and outlives the test, so TearDown sets it back to true; otherwise a
  // level_by_level run would change the way taken by the tests that run after it in the same
  // process.
  void SetUp() override { HeldFolder::UseOpenat2(GetParam()); }
  void TearDown() override { HeldFolder::UseOpenat2(true); }
};
INSTANTIATE_TEST_SUITE_P(Ways, Resolving, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "openat2" : "level_by_level");
                         });

// Both links lead to the same folder outside the root, which has a folder b of its own. Were the
// link followed, "link/b" would open, so ELOOP there shows a refusal and not merely a missing
// name.
TEST_P(Resolving, BelowTheRootNoLevelIsALinkAndNoPieceClimbs) {
  TempDir dir;
  dir.MakeDir("root/a/b");
  dir.MakeDir("elsewhere/b");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "root/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "root-link").c_str()), 0);
  dir.Write("root/a/file", "x");
  const HeldFolder root = HeldFolder::Open(dir / "root");
  ASSERT_TRUE(root.Ok());
  struct Case {
    const char* rel;
    int error;  // 0: opened
  };
  // An empty path gives the root itself, and doubled separators and "." pieces are skipped. A ".."
  // piece is refused wherever it stands, even in "a/../a", which would end inside the root; so is
  // a path that starts with a separator.
  const Case kCases[] = {
      {"", 0},
      {"a", 0},
      {"a/b", 0},
      {"a//b/.", 0},
      {"./a/./b", 0},
      {"link", ELOOP},
      {"link/b", ELOOP},
      {"a/missing", ENOENT},
      {"a/file", ENOTDIR},
      {"a/../a", EINVAL},
      {"..", EINVAL},
      {"/a", EINVAL},
      {"a/b/..", EINVAL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rel);
    const HeldFolder below = root.Below(c.rel);
    EXPECT_EQ(below.Ok(), c.error == 0);
    EXPECT_EQ(below.Error(), c.error);
    EXPECT_EQ(below.LinkInTheWay(), c.error == ELOOP);
  }
  // The root itself is the user's: a link there is followed.
  const HeldFolder through_link = HeldFolder::Open(dir / "root-link");
  ASSERT_TRUE(through_link.Ok());
  // Only elsewhere has a b directly below it, so this opens only if the link at the root was
  // followed.
  EXPECT_TRUE(through_link.Below("b").Ok());
}

TEST_P(Resolving, MakeBelowMakesTheMissingLevelsButNeverThroughALink) {
  TempDir dir;
  dir.MakeDir("root/a");
  dir.MakeDir("elsewhere");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "root/link").c_str()), 0);
  const HeldFolder root = HeldFolder::Open(dir / "root");
  std::vector<std::string> made;
  EXPECT_TRUE(root.MakeBelow("a/b//c", &made).Ok());
  // Only levels that were missing are reported, outermost first and spelled as the caller gave
  // them: a existed already, and the doubled separator stays in "a/b//c".
  EXPECT_EQ(made, (std::vector<std::string>{"a/b", "a/b//c"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "root/a/b/c"));
  // Emptied so that the check below sees only what the refused call reports.
  made.clear();
  const HeldFolder refused = root.MakeBelow("link/new", &made);
  EXPECT_TRUE(refused.LinkInTheWay());
  EXPECT_TRUE(made.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

// An open folder stays the same folder when its name changes: sub was opened before the rename, so
// the file must arrive in root/real, while a move that resolved the name again would land in
// elsewhere.
TEST(HeldFolder, AMoveGoesIntoTheFolderAsOpenedEvenWhenALinkTookItsNameSince) {
  TempDir dir;
  dir.MakeDir("root/sub");
  dir.MakeDir("elsewhere");
  const std::string file = dir.Write("lib/x", "content");
  const HeldFolder root = HeldFolder::Open(dir / "root");
  const HeldFolder lib = HeldFolder::Open(dir / "lib");
  const HeldFolder sub = root.Below("sub");
  ASSERT_TRUE(sub.Ok());
  // Between the check and the move, the folder is moved away and a link put in its place.
  std::filesystem::rename(dir / "root/sub", dir / "root/real");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "root/sub").c_str()), 0);
  EXPECT_EQ(lib.MoveTo("x", sub, "x", IdentityOf(file), dir / "root/sub/x"),
            HeldFolder::Move::kMoved);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
  EXPECT_EQ(test::ReadFileBytes(dir / "root/real/x"), "content");

  // Never over anything, and only the file expected.
  const std::string other = dir.Write("lib/y", "other");
  dir.Write("root/real/y", "taken");
  EXPECT_EQ(lib.MoveTo("y", sub, "y", IdentityOf(other), ""), HeldFolder::Move::kTaken);
  // The name z is free, so only the identity, which is that of another file, can be the reason for
  // this refusal.
  EXPECT_EQ(lib.MoveTo("y", sub, "z", IdentityOf(dir / "root/real/x"), ""),
            HeldFolder::Move::kNotTheFile);
  ASSERT_EQ(::symlink(other.c_str(), (dir / "lib/ylink").c_str()), 0);
  // The identity is that of the file the link leads to, so a check that followed the link would
  // accept it; the link's own identity differs.
  EXPECT_EQ(lib.MoveTo("ylink", sub, "w", IdentityOf(other), ""), HeldFolder::Move::kNotTheFile);
  EXPECT_EQ(test::ReadFileBytes(dir / "root/real/y"), "taken");
}

// a/f and b/f are two hard links to one file, while c/f has the same bytes in a file of its own.
// Equal content must therefore not be enough to remove a name.
TEST(HeldFolder, ASecondNameGoesOnlyWhenBothNamesAreOneFile) {
  TempDir dir;
  const std::string a = dir.Write("a/f", "one file");
  dir.MakeDir("b");
  ASSERT_EQ(::link(a.c_str(), (dir / "b/f").c_str()), 0);
  const std::string c = dir.Write("c/f", "one file");
  const HeldFolder fa = HeldFolder::Open(dir / "a"), fb = HeldFolder::Open(dir / "b"),
                   fc = HeldFolder::Open(dir / "c");
  // Removing a hard link changes neither size nor modification time, so this identity still fits
  // a/f in the last attempt, which is refused because b/f is gone by then.
  const FileIdentity id = IdentityOf(a);
  EXPECT_FALSE(fc.RemoveSecondName("f", fa, "f", IdentityOf(c))) << "two files alike";
  EXPECT_FALSE(fb.RemoveSecondName("f", fa, "f", IdentityOf(c))) << "not the file expected";
  EXPECT_TRUE(fb.RemoveSecondName("f", fa, "f", id));
  EXPECT_FALSE(test::PathExists(dir / "b/f"));
  EXPECT_EQ(test::ReadFileBytes(a), "one file");
  EXPECT_FALSE(fa.RemoveSecondName("f", fb, "f", id)) << "the last name stays";
  EXPECT_TRUE(test::PathExists(c));
}

TEST(HeldFolder, OnlyAnEmptyFolderIsRemovedNeverALinkToOne) {
  TempDir dir;
  dir.MakeDir("root/empty");
  dir.MakeDir("root/full");
  dir.Write("root/full/f", "x");
  dir.MakeDir("elsewhere");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "root/link").c_str()), 0);
  const HeldFolder root = HeldFolder::Open(dir / "root");
  EXPECT_FALSE(root.RemoveEmptyFolder("link"));
  EXPECT_FALSE(root.RemoveEmptyFolder("full"));
  EXPECT_TRUE(root.RemoveEmptyFolder("empty"));
  // The refused call must leave both the link and the folder it leads to in place.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "root/link"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "elsewhere"));
}

TEST_P(Resolving, FoldersPastPathMaxAreReachedAndMade) {
  TempDir dir;
  const std::string deep = dir.MakeDeepDir(9000);
  // PATH_MAX is 4096 on Linux, so a path longer than 8192 bytes cannot be opened with one split;
  // it takes three pieces or more.
  ASSERT_GT(deep.size(), 2u * 4096u);
  // The extra 1 drops the separator after the temporary folder's path, since a relative path that
  // starts with one is refused with EINVAL.
  const std::string rel = deep.substr(dir.Path().size() + 1);
  const HeldFolder root = HeldFolder::Open(dir.Path());
  const HeldFolder below = root.Below(rel);
  ASSERT_TRUE(below.Ok()) << below.Error();
  std::vector<std::string> made;
  const HeldFolder more = root.MakeBelow(rel + "/new/newer", &made);
  ASSERT_TRUE(more.Ok()) << more.Error();
  EXPECT_EQ(made, (std::vector<std::string>{rel + "/new", rel + "/new/newer"}));
  // The long root itself opens too, a piece at a time.
  const HeldFolder long_root = HeldFolder::Open(deep + "/new");
  ASSERT_TRUE(long_root.Ok());
  // Equal inodes show that both ways, from the short root and from the long one, end in the same
  // folder.
  EXPECT_EQ(long_root.Below("newer").Inode(), more.Inode());
  // This must come before newer is removed, since new would be empty afterwards and could go.
  EXPECT_TRUE(below.RemoveEmptyFolder("new") == false) << "new holds newer";
  EXPECT_TRUE(long_root.RemoveEmptyFolder("newer"));
}

}  // namespace
}  // namespace morvelin
