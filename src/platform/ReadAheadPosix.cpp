#include "platform/ReadAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PathAt.h"

namespace morvelin {

FileResidence BeginReadingAhead(const std::string& path, bool look_first) {
  const PathAt at(path);
  if (!at.Ok()) return FileResidence::kNotLearned;
  // O_NONBLOCK: a FIFO put under the name since it was listed must not hold this thread.
  const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileResidence::kNotLearned;
  FileResidence residence = FileResidence::kNotLearned;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    residence = FileResidence::kRequested;
    if (look_first) {
      // One byte without waiting tells whether the file's start is in memory. (Where it is
      // not, the kernel has begun reading the start already; the advice below asks for the
      // rest.)
      char byte;
      iovec piece{&byte, 1};
      ssize_t n;
      do {
        n = ::preadv2(fd, &piece, 1, 0, RWF_NOWAIT);
      } while (n < 0 && errno == EINTR);
      if (n > 0) residence = FileResidence::kInMemory;
      if (n < 0 && errno != EAGAIN) residence = FileResidence::kNotLearned;
    }
    if (residence == FileResidence::kRequested &&
        ::posix_fadvise(fd, 0, st.st_size, POSIX_FADV_WILLNEED) != 0)
      residence = FileResidence::kNotLearned;
  }
  ::close(fd);
  return residence;
}

}  // namespace morvelin
