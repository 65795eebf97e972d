#include "platform/InputFile.h"
#include "platform/StatIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/Error.h"
#include "platform/Memory.h"
#include "platform/PathAt.h"
#include "platform/ShareLock.h"
#include "platform/Steps.h"

namespace morvelin {

namespace {

// The system has no text for these cases (a FIFO, say, opens without complaint).
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kShorter = "the file is shorter than its length when it was opened";

[[noreturn]] void ThrowWithReason(const char* action, const std::string& path, const char* reason) {
  throw Error(FileErrorText(action, path, reason));
}

// Linux moves at most this much in one read() (0x7ffff000 bytes).
constexpr std::size_t kMaxReadCall = 0x7ffff000;

// A listening test may make system calls of its own; the caller still sees the read's errno.
void PassRead(const std::string& path) {
  const int reason = errno;
  PassStep(Step::kFileRead, path);
  errno = reason;
}

}  // namespace

InputFile InputFile::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO without a writer would otherwise hold the caller forever before its
  // type could be checked. It stays set: Linux ignores it when reading regular files, and
  // clearing it would cost two more system calls per file (Read clears it should a file
  // system ever answer EAGAIN). O_NOCTTY: a terminal never becomes ours. A path of any
  // length is reached (PathAt): files deep in a library are read like any other.
  const PathAt at(path);
  if (!at.Ok()) ThrowFileError(kCannotOpen, path, at.Error());
  const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) ThrowFileError(kCannotOpen, path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int reason = errno;
    ::close(fd);
    ThrowFileError(kCannotOpen, path, reason);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) ThrowFileError(kCannotOpen, path, EISDIR);
    ThrowWithReason(kCannotOpen, path, kNotRegular);
  }
  if (!share_lock::Take(fd, F_RDLCK)) {
    const int reason = errno;
    if (share_lock::HeldElsewhere(reason)) {
      const char* held = share_lock::HeldElsewhereReason(fd, F_RDLCK);
      ::close(fd);
      ThrowWithReason(kCannotOpen, path, held);
    }
    ::close(fd);
    ThrowFileError(kCannotOpen, path, reason);
  }
  return InputFile(fd, IdentityOfStat(st), path);
}

InputFile::InputFile(int fd, const FileIdentity& identity, std::string path)
    : fd_(fd), length_(identity.size), identity_(identity), path_(std::move(path)) {}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      length_(other.length_),
      identity_(other.identity_),
      path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    length_ = other.length_;
    identity_ = other.identity_;
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  // Closing the descriptor also releases the share lock.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> InputFile::Read(void* buffer, std::size_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, count);
    PassRead(path_);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Opened without blocking (see Open); from here on, wait for the data like any read.
      if (::fcntl(fd_, F_SETFL, 0) != 0) return std::nullopt;
      continue;
    }
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<std::size_t> InputFile::ReadAt(void* buffer, std::size_t count,
                                             std::uint64_t offset) const {
  if (fd_ < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EINVAL;
    return std::nullopt;
  }
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
    PassRead(path_);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // As in Read: the descriptor was opened without blocking.
      if (::fcntl(fd_, F_SETFL, 0) != 0) return std::nullopt;
      continue;
    }
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<std::size_t> InputFile::ReadAtNotingDevice(void* buffer, std::size_t count,
                                                         std::uint64_t offset,
                                                         bool& from_device) const {
  if (fd_ >= 0 && count > 0 &&
      offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    iovec piece{buffer, count};
    ssize_t n;
    do {
      n = ::preadv2(fd_, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      PassRead(path_);
      // A short read here is what the cache held of the piece (or the end of the file,
      // which a length taken at opening does not ask past): either way, more was not there.
      if (static_cast<std::size_t>(n) < count) from_device = true;
      return static_cast<std::size_t>(n);
    }
    // EAGAIN: none of it was in memory. Any other refusal (EOPNOTSUPP where the file system
    // cannot say, an error) is left to the plain read, which reports it as it always has.
    if (n < 0 && errno == EAGAIN) from_device = true;
  }
  return ReadAt(buffer, count, offset);
}

std::string ReadWholeFile(const std::string& path) {
  InputFile file = InputFile::Open(path);
  std::string bytes;
  // A length that cannot be held in memory fails here, as the allocation of the buffer.
  if (file.Length() > bytes.max_size()) ThrowFileError(kCannotRead, path, EFBIG);
  const auto length = static_cast<std::size_t>(file.Length());
  bytes.reserve(length);
  AdviseHugePages(bytes.data(), length);
  bytes.resize(length);
  std::size_t done = 0;
  while (done < length) {
    // As much as one call will take: a page-cached file comes in with a single copy.
    const std::size_t want = std::min(length - done, kMaxReadCall);
    const std::optional<std::size_t> got = file.Read(bytes.data() + done, want);
    if (!got) ThrowFileError(kCannotRead, path, errno);
    if (*got == 0) ThrowWithReason(kCannotRead, path, kShorter);
    done += *got;
  }
  return bytes;
}

std::string ReadFileToEnd(const std::string& path) {
  const PathAt at(path);
  if (!at.Ok()) ThrowFileError(kCannotOpen, path, at.Error());
  const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) ThrowFileError(kCannotOpen, path, errno);
  struct stat st {};
  int reason = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (reason != 0) {
    ::close(fd);
    ThrowFileError(kCannotOpen, path, reason);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    reason = n < 0 ? errno : 0;
    break;
  }
  ::close(fd);
  if (reason != 0) ThrowFileError(kCannotRead, path, reason);
  return bytes;
}

}  // namespace morvelin
