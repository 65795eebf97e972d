/*
 * Checks what replacing a file's contents leaves on disk: the new bytes, the old permissions, no
 * stray entries, and the error text when the replacement cannot be made. The tests each build
 * their own tree in a TempDir, call ReplaceFile and read the tree back, so no state passes between
 * them. Counting a folder's entries shows a leftover temporary file without the test having to
 * know its name. The last test calls ReplaceFile in a child process, since permissions do not hold
 * root back, and the parent then looks at the files.
 */
#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/PathAt.h"
#include "platform/ShareLock.h"
#include "support/ChildProcess.h"
#include "support/FileTrees.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// Counts direct entries only: a subfolder or a link is one entry, whatever lies behind it, and "."
// and ".." are not listed.
std::size_t EntriesIn(const std::string& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(ReplaceFile, GivesTheFileTheNewBytesAndLeavesNothingBeside) {
  TempDir dir;
  const std::string fresh = dir / "fresh.txt";
  // The length is given because the bytes hold a NUL: without the 5 the string would end after
  // "a\r\n".
  ReplaceFile(fresh, std::string("a\r\n\0b", 5));
  EXPECT_EQ(ReadFileBytes(fresh), std::string("a\r\n\0b", 5));

  // The old text is longer than the new, so a tail left by overwriting without truncating would
  // show in the comparison.
  const std::string old = dir.Write("old.txt", "old content, longer than the new");
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  ReplaceFile(old, "new");
  EXPECT_EQ(ReadFileBytes(old), "new");
  struct stat st {};
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the old file's permissions stay";

  // Nothing is written through a link the program did not make: the link itself is
  // replaced, and the file it led to keeps its bytes.
  const std::string target = dir.Write("sub/target.txt", "before");
  const std::string link = dir / "link.txt";
  ASSERT_EQ(::symlink("sub/target.txt", link.c_str()), 0);
  ReplaceFile(link, "after");
  EXPECT_EQ(ReadFileBytes(target), "before");
  EXPECT_EQ(ReadFileBytes(link), "after");
  struct stat link_st {};
  // lstat looks at the entry itself; stat would follow a surviving link and report a regular file
  // either way.
  ASSERT_EQ(::lstat(link.c_str(), &link_st), 0);
  EXPECT_TRUE(S_ISREG(link_st.st_mode));

  EXPECT_EQ(EntriesIn(dir.Path()), 4u) << "fresh, old, link, sub: no temporary file left";
  EXPECT_EQ(EntriesIn(dir / "sub"), 1u);
}

// What a killed replacement of the file left beside it goes at the next one; a live
// writer's file, another file's, and the user's own files named alike stay.
TEST(ReplaceFile, RemovesWhatAKilledReplacementLeftAndNothingElse) {
  TempDir dir;
  const std::string path = dir.Write("s.ini", "old");
  const std::string left = dir.Write("s.ini.morvelin-Ab12Cd34", "killed");
  // Each differs from the removed file in one respect: a lock is held on it, it lacks the
  // ".morvelin-" part, it has four characters after the dash instead of eight, or it belongs to
  // t.ini.
  const std::vector<std::string> staying = {
      dir.Write("s.ini.morvelin-LiveLive", "being written"), dir.Write("s.ini.backup", "mine"),
      dir.Write("s.ini.morvelin-Ab12", "mine"), dir.Write("t.ini.morvelin-Ab12Cd34", "another's")};
  // Opened for writing because an fcntl write lock needs that, and kept open until ReplaceFile has
  // returned, since closing would give the lock up.
  const int writer = ::open(staying[0].c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(share_lock::Take(writer, F_WRLCK));
  ReplaceFile(path, "new");
  ::close(writer);
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_FALSE(test::PathExists(left));
  for (const std::string& file : staying) EXPECT_TRUE(test::PathExists(file)) << file;
  // s.ini and the four files that stay.
  EXPECT_EQ(EntriesIn(dir.Path()), 5u);
}

TEST(ReplaceFile, WorksBelowAPathLongerThanPathMax) {
  TempDir dir;
  const std::string path = dir.MakeDeepDir(5000) + "/settings.ini";
  ReplaceFile(path, "first");
  ReplaceFile(path, "second");
  // The whole path is too long for one system call, so the file is read back through the folder
  // and last name that PathAt gives.
  const PathAt at(path);
  EXPECT_EQ(test::ReadAt(at.Dir(), at.Name()), std::optional<std::string>("second"));
}

TEST(ReplaceFile, FailuresNameTheFileAndTheSystemsReason) {
  TempDir dir;
  const std::string folder = dir.MakeDir("folder");
  struct Case {
    const char* name;
    std::string path;
    int reason;
  };
  const Case cases[] = {
      {"a folder", folder, EISDIR},
      {"missing folder", dir / "no/such/file.txt", ENOENT},
      {"empty path", "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReplaceFile(c.path, "bytes");
      // Reached only if ReplaceFile returned without throwing.
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(kCannotCreate) + " \"" + c.path + "\": " + std::strerror(c.reason));
    }
  }
  // The one entry is the folder made above, so the missing "no/such" was not created on the way
  // either.
  EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "nothing created beside";
}

// A folder where nobody (root aside) may create files, holding a file anyone may write and
// one nobody may: the first is written in place, the second refused. Run as nobody
// in a child when the test runs as root, whom no permission stops.
TEST(ReplaceFile, InAFolderThatRefusesNewFilesAWritableFileIsWrittenInPlace) {
  TempDir dir;
  const std::string open_file = dir.Write("shared/open.txt", "old");
  const std::string owned = dir.Write("shared/owned.txt", "kept");
  const std::string elsewhere = dir.Write("elsewhere.txt", "not through a link");
  // Writable by anyone, so if the write through the link fails, the target's own permissions are
  // not the reason.
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0666), 0);
  const std::string link = dir / "shared/link.txt";
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  ASSERT_EQ(::chmod(open_file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(owned.c_str(), 0444), 0);
  // The child may run as nobody and has to pass through this folder to reach "shared".
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  // Comes after the files and the link are made: from here on, a user other than root can add
  // nothing to the folder.
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 0555), 0);
  const test::ChildOutcome child = test::RunInChild(
      [&]() -> std::string {
        // Faults are gathered as text and handed to the parent, which expects an empty string.
        std::string wrong;
        try {
          ReplaceFile(open_file, "new");
        } catch (const Error& e) {
          wrong += std::string("the writable file was refused: ") + e.what() + "\n";
        }
        try {
          ReplaceFile(link, "lost");
          wrong += "the link was written through\n";
        } catch (const Error&) {
        }
        try {
          ReplaceFile(owned, "lost");
          wrong += "the file nobody may write was replaced\n";
        } catch (const Error& e) {
          const std::string expected =
              std::string(kCannotCreate) + " \"" + owned + "\": " + std::strerror(EACCES);
          if (e.what() != expected) wrong += std::string("refused with: ") + e.what() + "\n";
        }
        return wrong;
      },
      /*as_nobody=*/::geteuid() == 0);
  ASSERT_EQ(child.exit_code, 0) << "the child could not give up root";
  EXPECT_EQ(child.text, "");
  // Gives the owner write permission back, without which a user other than root could not delete
  // the folder's contents.
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 0755), 0);
  EXPECT_EQ(ReadFileBytes(open_file), "new");
  EXPECT_EQ(ReadFileBytes(elsewhere), "not through a link");
  EXPECT_EQ(EntriesIn(dir / "shared"), 3u) << "no temporary file left";
}

}  // namespace
}  // namespace morvelin
