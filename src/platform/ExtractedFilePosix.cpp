#include "platform/ExtractedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/PathAt.h"
#include "platform/PosixIo.h"
#include "platform/StatIdentity.h"
#include "platform/Steps.h"

namespace morvelin {

namespace {

std::optional<std::size_t> PreadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  while (true) {
    const ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace

std::string ExtractionTemporaryName(const std::string& target) {
  static std::mt19937_64 generator{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, "%s%012llx", kExtractPrefix,
                static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
  const std::size_t slash = target.rfind('/');
  return (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + text;
}

namespace {

// The file made without a name in its folder, then linked under the name, which it takes only
// if nothing stands there (as O_EXCL, and never through a link there): the folder is locked
// for the link alone, not while the file system finds the new file an inode, which ext4
// without a journal does by passing over every inode freed in the last minute or more. The
// members written ahead are made in one folder by several threads while the run's thread
// renames out of it, and each rename waited for those creations. -1 with errno when the
// folder holds no file without a name or the link cannot be made through /proc: the caller
// creates the file under its name instead.
int CreateLinked(const PathAt& at, const std::string& path) {
  const std::string folder = at.Dir() == AT_FDCWD ? Split(path).folder : std::string(".");
  const int fd = ::openat(at.Dir(), folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, at.Dir(), at.Name(), AT_SYMLINK_FOLLOW) == 0) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

std::unique_ptr<ExtractedFile> ExtractedFile::Create(const std::string& path, int* error_number) {
  const PathAt at(path);
  int fd = -1;
  if (at.Ok()) {
    fd = CreateLinked(at, path);
    if (fd < 0 && errno != EEXIST)
      fd = ::openat(at.Dir(), at.Name(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } else {
    errno = at.Error();
  }
  const int error = fd < 0 ? errno : 0;
  PassStep(Step::kExtractCreated, path);
  if (fd < 0) {
    if (error_number) *error_number = error;
    return nullptr;
  }
  return std::unique_ptr<ExtractedFile>(new ExtractedFile(fd, path));
}

ExtractedFile::~ExtractedFile() {
  if (!keep_) {
    // Only the file this object made: the name may have been taken since by another.
    struct stat by_fd {
    }, by_name{};
    const PathAt at(path_);
    if (::fstat(fd_, &by_fd) == 0 && at.Ok() &&
        ::fstatat(at.Dir(), at.Name(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
        by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino)
      (void)::unlinkat(at.Dir(), at.Name(), 0);
  }
  ::close(fd_);
}

int ExtractedFile::Write(const void* data, std::size_t count) {
  return posix_io::WriteFully(fd_, static_cast<const char*>(data), count);
}

std::optional<std::size_t> ExtractedFile::ReadAt(void* buffer, std::size_t count,
                                                 std::uint64_t offset) const {
  return PreadAt(fd_, buffer, count, offset);
}

void ExtractedFile::StartWriteback() const {
  (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int ExtractedFile::SetTime(std::int64_t mtime_sec, long mtime_nsec) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime_sec);
  times[1].tv_nsec = mtime_nsec >= 0 && mtime_nsec < 1000000000 ? mtime_nsec : 0;
  return ::futimens(fd_, times) == 0 ? 0 : errno;
}

int ExtractedFile::Sync() {
  const int error = ::fsync(fd_) == 0 ? 0 : errno;
  PassStep(Step::kExtractSynced, path_);
  return error;
}

std::optional<FileIdentity> ExtractedFile::Identity() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

std::unique_ptr<AnonymousFile> AnonymousFile::Create(int* error_number) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without O_TMPFILE: a name of its own, removed at once.
    std::string name = folder + "/.morvelin-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) (void)::unlink(name.c_str());
  }
  if (fd < 0) {
    if (error_number) *error_number = errno;
    return nullptr;
  }
  return std::unique_ptr<AnonymousFile>(new AnonymousFile(fd));
}

AnonymousFile::~AnonymousFile() { ::close(fd_); }

int AnonymousFile::Write(const void* data, std::size_t count) {
  return posix_io::WriteFully(fd_, static_cast<const char*>(data), count);
}

std::optional<std::size_t> AnonymousFile::ReadAt(void* buffer, std::size_t count,
                                                 std::uint64_t offset) const {
  return PreadAt(fd_, buffer, count, offset);
}

bool RemoveExtractionLeftover(const std::string& path, std::uint64_t size) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.rfind(kExtractPrefix, 0) != 0) return false;
  const PathAt at(path);
  struct stat st {};
  if (!at.Ok() || ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::uint64_t>(st.st_size) > size)
    return false;
  return ::unlinkat(at.Dir(), at.Name(), 0) == 0;
}

}  // namespace morvelin
