#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/ShareLock.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// Whether another open file description could take the given share lock on path now.
bool CanLock(const std::string& path, short type) {
  const int fd = ::open(path.c_str(), type == F_WRLCK ? O_WRONLY : O_RDONLY);
  if (fd < 0) return false;
  const bool ok = share_lock::Take(fd, type);
  ::close(fd);
  return ok;
}

TEST(OutputFile, ReplacesAnyOldContentAndWritesBlocksInOrder) {
  TempDir dir;
  const std::string path = dir.Write("out.txt", "old content that must go");
  {
    OutputFile out(path);
    EXPECT_EQ(ReadFileBytes(path), "") << "the file is empty once it is open";
    out.Write("first\r\n");
    out.Write("");
    out.Write(std::string("\0\xFF;", 3));
    out.Close();
    out.Close();  // a second close does nothing
  }
  EXPECT_EQ(ReadFileBytes(path), std::string("first\r\n\0\xFF;", 10));

  const std::string fresh = dir / "new.txt";
  { OutputFile out(fresh); }
  EXPECT_EQ(ReadFileBytes(fresh), "") << "a missing file is created empty";
}

TEST(OutputFile, OthersMayReadButNotWriteWhileItIsOpen) {
  TempDir dir;
  const std::string path = dir / "out.txt";
  {
    OutputFile out(path);
    out.Write("kept");
    EXPECT_FALSE(CanLock(path, F_RDLCK)) << "a share-mode reader is refused";
    EXPECT_FALSE(CanLock(path, F_WRLCK));
    try {
      OutputFile second(path);
      ADD_FAILURE() << "a second writer opened the file";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(path), "kept") << "the refused writer must not empty the file";
  }
  EXPECT_TRUE(CanLock(path, F_RDLCK)) << "closing releases the lock";
  EXPECT_EQ(ReadFileBytes(path), "kept");
}

// Refused, the file keeps its content, and the reason says who holds it, in the words a
// reader refused by a writer is given too (InputFile).
TEST(OutputFile, RefusesAFileHeldOpenElsewhereAndSaysHow) {
  TempDir dir;
  struct Case {
    const char* name;
    short held;
    const char* reason;
  };
  const Case cases[] = {
      {"a reader", F_RDLCK, "file is held open for reading by another program"},
      {"another writer", F_WRLCK, "file is held open for writing by another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("held.txt", "being used");
    const int holder = ::open(path.c_str(), c.held == F_WRLCK ? O_WRONLY : O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(share_lock::Take(holder, c.held));
    try {
      OutputFile out(path);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(kCannotCreate) + " \"" + path + "\": " + c.reason);
    }
    ::close(holder);
    EXPECT_EQ(ReadFileBytes(path), "being used");
  }
}

TEST(OutputFile, CreationFailuresNameTheFileAndTheSystemsReason) {
  TempDir dir;
  dir.MakeDir("folder");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    int reason;
  };
  const Case cases[] = {
      {"empty path", "", ENOENT},
      {"missing folder", dir / "no/such/out.txt", ENOENT},
      {"a folder", dir / "folder", EISDIR},
      {"a pipe nobody reads", fifo, ENXIO},  // must fail, not wait for a reader
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      OutputFile out(c.path);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(kCannotCreate) + " \"" + c.path + "\": " + std::strerror(c.reason));
    }
  }
}

TEST(OutputFile, AFailedWriteIsAnErrorNamingTheFile) {
  // /dev/full accepts the open and refuses every write with ENOSPC, like a full disk.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  OutputFile out("/dev/full");
  try {
    out.Write("line\r\n");
    ADD_FAILURE() << "the write was reported as done";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(kCannotWrite) + " \"/dev/full\": " + std::strerror(ENOSPC));
  }
}

}  // namespace
}  // namespace morvelin
