#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace morvelin::test {

// Marks a file or folder immutable (FS_IMMUTABLE_FL) or append-only (FS_APPEND_FL), which
// even root cannot then remove or replace, and clears the mark again. Setting a mark needs
// root and a file system that keeps it: Set() says whether it took.
class MarkedFile {
 public:
  MarkedFile(const std::string& path, int flag) : fd_(::open(path.c_str(), O_RDONLY)) {
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
    int marked = flags_ | flag;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &marked) == 0;
  }
  ~MarkedFile() {
    if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  MarkedFile(const MarkedFile&) = delete;
  MarkedFile& operator=(const MarkedFile&) = delete;
  bool Set() const { return set_; }

 private:
  int fd_;
  int flags_ = 0;
  bool set_ = false;
};

}  // namespace morvelin::test
