#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.h"
#include "platform/PosixIo.h"
#include "platform/ShareLock.h"
#include "platform/Steps.h"

namespace morvelin {

namespace {

// Opens, locks and empties the file; the descriptor, or -1 with reason set to the text.
int CreateLocked(const std::string& path, std::string& reason) {
  // O_NONBLOCK only for the open itself: a FIFO without a reader would otherwise hold the
  // run forever; with it the open fails (ENXIO) and the run reports that.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    reason = SystemReason(errno);
    return -1;
  }
  // The lock is taken before the file is emptied: a file that another program holds open
  // (a reader or another export) must not be cut short under it. Creating the file empty
  // and opening it for writing are therefore one open here, with the same effect.
  if (!share_lock::Take(fd, F_WRLCK)) {
    const int error = errno;
    reason = share_lock::HeldElsewhere(error) ? share_lock::HeldElsewhereReason(fd, F_WRLCK)
                                              : SystemReason(error);
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  struct stat st {};
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::fstat(fd, &st) != 0 ||
      // Devices and pipes have no length to cut; only a regular file is emptied.
      (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    reason = SystemReason(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  std::string reason;
  fd_ = CreateLocked(path, reason);
  PassStep(Step::kOutputCreated, path_);
  if (fd_ < 0) throw Error(FileErrorText(kCannotCreate, path, reason));
}

OutputFile::~OutputFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  PassStep(Step::kOutputClosed, path_);
}

void OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) ThrowFileError(kCannotWrite, path_, EBADF);
  const int reason = posix_io::WriteFully(fd_, bytes.data(), bytes.size());
  PassStep(Step::kOutputWritten, path_);
  if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  const int reason = posix_io::CloseChecked(fd);
  PassStep(Step::kOutputClosed, path_);
  if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
}

}  // namespace morvelin
