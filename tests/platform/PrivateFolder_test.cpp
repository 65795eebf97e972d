#include "platform/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/JournalFile.h"
#include "platform/PathAt.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// The text MakePrivateFolder throws, or "" when it does not.
std::string Refusal(const std::string& folder, int levels) {
  try {
    MakePrivateFolder(folder, levels);
    return {};
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(MakePrivateFolder, MakesTheMissingLevelsAndClosesTheOwnOnesToOthers) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  EXPECT_EQ(Refusal(dir / "base/app/inner", 2), "");
  for (const char* level : {"base", "base/app", "base/app/inner"})
    EXPECT_EQ(ModeOf(dir / level) & 07777, 0700u) << level;

  // Folders that exist with a wider mode: the own levels are closed, the one above is the
  // user's set-up and stays as it is.
  dir.MakeDir("open/app/inner");
  for (const char* level : {"open", "open/app", "open/app/inner"})
    ASSERT_EQ(::chmod((dir / level).c_str(), 0755), 0);
  EXPECT_EQ(Refusal(dir / "open/app/inner/", 2), "");
  EXPECT_EQ(ModeOf(dir / "open") & 07777, 0755u);
  EXPECT_EQ(ModeOf(dir / "open/app") & 07777, 0700u);
  EXPECT_EQ(ModeOf(dir / "open/app/inner") & 07777, 0700u);
  EXPECT_EQ(ModeOf(dir.Path()) & 07777, 0755u) << "never a level above the ones named";

  // A link above the own levels (a cache folder kept on another disk) is followed.
  dir.MakeDir("disk");
  ASSERT_EQ(::symlink((dir / "disk").c_str(), (dir / "home-cache").c_str()), 0);
  EXPECT_EQ(Refusal(dir / "home-cache/app", 1), "");
  EXPECT_TRUE(S_ISDIR(ModeOf(dir / "disk/app")));
}

// A level that is a link, a file, or another user's is refused, and nothing is made below it
// nor changed where it leads.
TEST(MakePrivateFolder, RefusesALinkAFileAndAnotherUsersFolder) {
  TempDir dir;
  const std::string elsewhere = dir.MakeDir("elsewhere");
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir / "linked").c_str()), 0);
  dir.Write("file", "x");
  struct Case {
    const char* name;
    std::string folder;
    int levels;
    std::string refused;  // the level named in the error
    std::string why;
  };
  std::vector<Case> cases = {
      {"the folder is a link", dir / "linked", 1, dir / "linked",
       "the folder is a symbolic link, which is not followed here"},
      {"a level above it is a link", dir / "linked/journal", 2, dir / "linked",
       "the folder is a symbolic link, which is not followed here"},
      {"a file", dir / "file", 1, dir / "file", std::strerror(ENOTDIR)},
  };
  if (::geteuid() == 0) {
    const std::string foreign = dir.MakeDir("foreign");
    ASSERT_EQ(::chown(foreign.c_str(), test::kNobody, test::kNobody), 0);
    cases.push_back(
        {"another user's", foreign, 1, foreign,
         "the folder belongs to another user (uid " + std::to_string(test::kNobody) + ")"});
  } else {
    std::cout << "[ skipped  ] another user's folder needs root to be made\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Refusal(c.folder, c.levels),
              std::string(kCannotCreate) + " \"" + c.refused + "\": " + c.why);
    EXPECT_TRUE(PrivateFolderRefused(c.folder, c.levels).has_value());
  }
  EXPECT_EQ(ModeOf(elsewhere) & 07777, 0755u);
  EXPECT_FALSE(test::PathExists(elsewhere + "/journal"));
  EXPECT_FALSE(PrivateFolderRefused(elsewhere, 1).has_value());
  EXPECT_TRUE(PrivateFolderRefused(dir / "missing", 1).has_value());
}

// Points $XDG_STATE_HOME at a folder for the object's life.
class StateHome {
 public:
  explicit StateHome(const std::string& folder) {
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }
  StateHome(const StateHome&) = delete;
  StateHome& operator=(const StateHome&) = delete;
  ~StateHome() {
    if (old_)
      ::setenv("XDG_STATE_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_STATE_HOME");
  }

 private:
  std::optional<std::string> old_;
};

// The journal folder and the program's state folder above it are both the program's own.
TEST(MakePrivateFolders, TheJournalFolderAndTheStateFolderAboveItAreHeldToTheRules) {
  TempDir dir;
  const StateHome home(dir / "state");
  const std::string journal = JournalFolderPath();
  ASSERT_EQ(journal, dir / "state/morvelin/journal");
  dir.MakeDir("state/morvelin/journal");
  ASSERT_EQ(::chmod((dir / "state/morvelin").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(journal.c_str(), 0777), 0);
  MakePrivateFolders(journal);
  EXPECT_EQ(ModeOf(dir / "state/morvelin") & 07777, 0700u);
  EXPECT_EQ(ModeOf(journal) & 07777, 0700u);

  // The state folder replaced by a link: refused, although the journal folder it leads to
  // is a real folder of the user's.
  const std::string elsewhere = dir.MakeDir("elsewhere/journal");
  ASSERT_EQ(::rename((dir / "state/morvelin").c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "state/morvelin").c_str()), 0);
  try {
    MakePrivateFolders(journal);
    ADD_FAILURE() << "a linked state folder was taken";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), std::string(kCannotCreate) + " \"" + (dir / "state/morvelin") +
                                         "\": the folder is a symbolic link, which is not "
                                         "followed here");
  }
  // A folder a caller names (not the journal folder) is held to the rules alone.
  EXPECT_NO_THROW(MakePrivateFolders(dir / "state/morvelin/journal-of-a-test"));
}

// A cache home below a path longer than PATH_MAX (a test's, or a deep mount point).
TEST(MakePrivateFolder, WorksBelowAPathLongerThanPathMax) {
  TempDir dir;
  const std::string deep = dir.MakeDeepDir(5000);
  MakePrivateFolder(deep + "/cache/morvelin", 1);
  EXPECT_FALSE(PrivateFolderRefused(deep + "/cache/morvelin", 1).has_value());
  const PathAt at(deep + "/cache/morvelin");
  struct stat st {};
  ASSERT_EQ(::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(ReadPrivateFile(deep + "/cache/morvelin/none"), std::nullopt);
}

TEST(ReadPrivateFile, ReadsOnlyARegularFileOfThisUserAtTheNameItself) {
  TempDir dir;
  const std::string file = dir.Write("cache", std::string("bytes\0more", 10));
  EXPECT_EQ(ReadPrivateFile(file), std::string("bytes\0more", 10));
  ASSERT_EQ(::symlink(file.c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(ReadPrivateFile(dir / "link"), std::nullopt) << "a link is not followed";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadPrivateFile(dir / "fifo"), std::nullopt) << "refused at once, not waited on";
  EXPECT_EQ(ReadPrivateFile(dir / "missing"), std::nullopt);
  EXPECT_EQ(ReadPrivateFile(dir.Path()), std::nullopt);
  if (::geteuid() == 0) {
    const std::string foreign = dir.Write("foreign", "theirs");
    ASSERT_EQ(::chown(foreign.c_str(), test::kNobody, test::kNobody), 0);
    EXPECT_EQ(ReadPrivateFile(foreign), std::nullopt);
  }
}

}  // namespace
}  // namespace morvelin
