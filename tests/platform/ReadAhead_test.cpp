// Asking for a file ahead of its reading: where its bytes were, on each file system, and the
// paths that give nothing to ask for.
#include "platform/ReadAhead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "support/EachFileSystem.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

constexpr long kTmpfsMagic = 0x01021994;
constexpr long kOverlayMagic = 0x794c7630;

long FileSystemOf(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
}

// Writes the file through to its disk and lets the page cache drop its bytes, as a cold cache
// would have them; false when the file system keeps them (tmpfs holds files only in memory).
bool OutOfMemory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool droppable = FileSystemOf(path) != kTmpfsMagic && ::fsync(fd) == 0 &&
                         ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return droppable;
}

// Where a file system can read without waiting (RWF_NOWAIT), a file read lately is found in
// memory and one whose bytes were let go of is asked for. tmpfs and overlayfs cannot here
// (EOPNOTSUPP), and then the look learns nothing, but tmpfs is never taken to need the
// device, nor a file overlayfs let go of to be in memory. Asking without a look asks in any
// case, and what was asked for reads as the file stands.
TEST(BeginReadingAhead, FindsAFileReadLatelyInMemoryAndAsksForOneThatIsNot) {
  const std::string content = test::RandomBytes(256 * 1024, 7);
  test::OnEachFileSystem([&](const std::string& top) { test::WriteFile(top + "/f.bin", content); },
                         [&](const std::string& top) {
                           const std::string path = top + "/f.bin";
                           const long kind = FileSystemOf(path);
                           const bool may_not_tell = kind == kTmpfsMagic || kind == kOverlayMagic;
                           ASSERT_EQ(test::ReadFileBytes(path), content);
                           const FileResidence read_lately = BeginReadingAhead(path, true);
                           if (may_not_tell && read_lately == FileResidence::kNotLearned) {
                             std::cout << "this file system cannot say what is in memory\n";
                           } else {
                             EXPECT_EQ(read_lately, FileResidence::kInMemory);
                           }
                           EXPECT_EQ(BeginReadingAhead(path, false), FileResidence::kRequested);
                           if (OutOfMemory(path)) {
                             const FileResidence let_go = BeginReadingAhead(path, true);
                             if (may_not_tell) {
                               EXPECT_NE(let_go, FileResidence::kInMemory);
                             } else {
                               EXPECT_EQ(let_go, FileResidence::kRequested);
                             }
                           }
                           EXPECT_EQ(test::ReadFileBytes(path), content);
                         });
}

// Nothing that cannot be opened or is not a regular file is asked for, and none of them holds
// the caller: a FIFO without a writer, a folder, a name that leads nowhere. An empty file has
// nothing to bring in. A file below a path longer than any single call takes is reached.
TEST(BeginReadingAhead, AsksForRegularFilesOnlyAtAnyPathLength) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string deep = test::WriteFile(dir.MakeDeepDir(5000) + "/deep.bin", "some bytes");
  const struct Case {
    const char* name;
    std::string path;
    FileResidence expected;
  } cases[] = {
      {"a FIFO", fifo, FileResidence::kNotLearned},
      {"a folder", dir.MakeDir("folder"), FileResidence::kNotLearned},
      {"a missing file", dir / "missing.bin", FileResidence::kNotLearned},
      {"below a missing folder", dir / "missing/f.bin", FileResidence::kNotLearned},
      {"an empty file", dir.Write("empty.bin", ""), FileResidence::kInMemory},
      {"a deep file", deep, FileResidence::kRequested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BeginReadingAhead(c.path, false), c.expected);
  }
  EXPECT_EQ(BeginReadingAhead(deep, true), FileResidence::kInMemory) << "just written";
}

}  // namespace
}  // namespace morvelin
