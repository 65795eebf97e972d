/*
 * Holds one descriptor from the constructor until Close or the destructor, with -1 meaning closed,
 * and turns refused calls into errors that name the path.
 */
#include "platform/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.h"
#include "platform/PosixIo.h"

namespace morvelin {

LogFile::LogFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) ThrowFileError(kCannotCreate, path, errno);
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::Write(std::string_view bytes) {
  const int reason = posix_io::WriteFully(fd_, bytes.data(), bytes.size());
  if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
}

void LogFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // Cleared before the close, so that a failure thrown below leaves the destructor nothing to
  // close a second time.
  fd_ = -1;
  const int reason = posix_io::CloseChecked(fd);
  if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
}

}  // namespace morvelin
