#include "platform/ReadAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PathAt.h"

namespace morvelin {

namespace {

// fd: a regular file of length bytes, more than none.
FileResidence AskFor(int fd, off_t length, bool look_first) {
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
    if (n > 0) return FileResidence::kInMemory;
    if (n < 0 && errno != EAGAIN) return FileResidence::kNotLearned;
  }
  return ::posix_fadvise(fd, 0, length, POSIX_FADV_WILLNEED) == 0 ? FileResidence::kRequested
                                                                  : FileResidence::kNotLearned;
}

}  // namespace

FileResidence BeginReadingAhead(const std::string& path, bool look_first) {
  const PathAt at(path);
  if (!at.Ok()) return FileResidence::kNotLearned;
  // O_NONBLOCK: a FIFO put under the name since it was listed must not hold this thread.
  const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileResidence::kNotLearned;
  FileResidence residence = FileResidence::kNotLearned;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    residence = st.st_size == 0 ? FileResidence::kInMemory : AskFor(fd, st.st_size, look_first);
  ::close(fd);
  return residence;
}

}  // namespace morvelin
