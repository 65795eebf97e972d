#pragma once

// Files whose bytes are on the disk and not in memory, so that reading them waits for the
// device: what a run meets after drop_caches, for one file at a time.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace morvelin::test {

// Whether any page of the file is in the page cache.
inline bool AnyPageCached(const std::string& path, std::size_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return true;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> pages((length + static_cast<std::size_t>(page) - 1) /
                                   static_cast<std::size_t>(page));
  const bool ok = ::mincore(map, length, pages.data()) == 0;
  ::munmap(map, length);
  if (!ok) return true;
  for (const unsigned char p : pages)
    if (p & 1) return true;
  return false;
}

inline bool InMemoryFileSystem(const std::string& folder) {
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// Writes the file, puts it on the disk and has the kernel drop it from memory, which it does
// for clean pages nobody maps.
inline void WriteOutOfMemory(const std::string& path, const std::string& bytes) {
  test::WriteFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fsync(fd), 0);
  ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ::close(fd);
  ASSERT_FALSE(AnyPageCached(path, bytes.size())) << "the kernel kept " << path << " in memory";
}

}  // namespace morvelin::test
