#pragma once

#include <cstddef>
#include <string>

namespace morvelin::posix_io {

// Writes every byte to fd, repeating the request after a short write or an interrupted one.
// Returns 0 when all were written, or the system's reason (errno) for the first failure; a
// write that takes nothing and reports nothing only happens when no room is left, ENOSPC.
// For the platform's own files (and the tests' child processes): above platform, no
// program code sees a descriptor.
[[nodiscard]] int WriteFully(int fd, const char* data, std::size_t size);

// Closes fd and returns 0, or the system's reason when closing reports a failure (where some
// file systems, NFS and FUSE among them, report what a write could not). EINTR counts as
// closed: on Linux the descriptor is gone either way, and it must not be closed again.
[[nodiscard]] int CloseChecked(int fd);

// Appends what is left of fd to text, up to its end, repeating a read that was interrupted.
// Returns 0 at the end, or the system's reason (errno) when a read fails. fd stays open.
[[nodiscard]] int ReadToEnd(int fd, std::string& text);

// Closes a descriptor when it goes, on every way out; Release() hands it over (to an explicit,
// checked close, or to an owner that outlives the scope).
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  ~Fd() { Reset(-1); }
  int get() const { return fd_; }
  void Reset(int fd);
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace morvelin::posix_io
