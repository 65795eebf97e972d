/*
 * Turns raw descriptor calls into a result of 0 or an errno value, and closes what an Fd holds.
 */
#include "platform/PosixIo.h"

#include <unistd.h>

#include <cerrno>

namespace morvelin::posix_io {

int WriteFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that takes nothing would be repeated forever.
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int CloseChecked(int fd) {
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

int ReadToEnd(int fd, std::string& text) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Bytes appended before the failure stay in text.
    if (n < 0) return errno;
    if (n == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

void Fd::Reset(int fd) {
  // A negative value means nothing is held, as after Release().
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace morvelin::posix_io
