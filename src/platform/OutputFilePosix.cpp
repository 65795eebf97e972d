#include "platform/OutputFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/Error.h"
#include "platform/Leftovers.h"
#include "platform/PathAt.h"
#include "platform/PosixIo.h"
#include "platform/ShareLock.h"
#include "platform/StatIdentity.h"
#include "platform/Steps.h"

namespace morvelin {

namespace {

// The size of one write request. A record line is some 60 bytes; a library of 20,000 files
// is then one or two requests instead of 20,001.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kTailLength = 8;
constexpr char kTailLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Opens the folder, following links as a plain open of the path would; -1 with errno set.
int OpenFolder(const std::string& folder) {
  const PathAt at(folder);
  if (!at.Ok()) {
    errno = at.Error();
    return -1;
  }
  return ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens the file at name itself, never what a link there leads to; -1 when it cannot.
int OpenOwnName(int folder, const std::string& name) {
  return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Whether the open file or folder is marked immutable or append-only, which keeps even root
// from removing or replacing it (or, for a folder, what is in it). File systems without such
// marks answer ENOTTY: not marked.
bool Marked(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// Whether another program holds the file at name open for writing.
bool HeldByWriterAt(int folder, const std::string& name) {
  const int fd = OpenOwnName(folder, name);
  if (fd < 0) return false;
  const bool held = share_lock::HeldByWriter(fd);
  ::close(fd);
  return held;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const OutputOptions& options)
    : path_(path), options_(options) {
  const std::string reason = Prepare();
  Pass(Step::kOutputCreated);
  if (!reason.empty()) {
    Discard();
    throw Error(FileErrorText(kCannotCreate, path_, reason));
  }
}

std::string OutputFile::Prepare() {
  if (path_.empty()) return SystemReason(ENOENT);  // never a hidden file in the working folder
  if (path_.back() == '/') {
    struct stat st {};
    const PathAt at(path_);
    if (!at.Ok()) return SystemReason(at.Error());
    if (::fstatat(at.Dir(), at.Name(), &st, 0) != 0) return SystemReason(errno);
    return SystemReason(S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
  }
  const SplitPath place = Split(path_);
  name_ = place.name;
  folder_ = OpenFolder(place.folder);
  if (folder_ < 0) return SystemReason(errno);
  struct stat folder {};
  if (::fstat(folder_, &folder) != 0) return SystemReason(errno);
  folder_device_ = static_cast<std::uint64_t>(folder.st_dev);
  folder_inode_ = static_cast<std::uint64_t>(folder.st_ino);

  struct stat target {};
  if (::fstatat(folder_, name_.c_str(), &target, 0) == 0) {
    if (S_ISDIR(target.st_mode)) return SystemReason(EISDIR);
    if (!S_ISREG(target.st_mode) && options_.replace_at_commit) return OpenDevice();
  }
  if (!options_.replace_at_commit) return OpenAtName();
  struct stat own {};
  const bool old_file =
      ::fstatat(folder_, name_.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(own.st_mode);
  if (old_file) {
    old_ = IdentityOfStat(own);
    if (options_.share_lock && HeldByWriterAt(folder_, name_)) return share_lock::kHeldForWriting;
  }
  // What killed exports left here; a live one holds its file locked.
  leftovers::RemoveIn(folder_, [](std::string_view name) {
    return leftovers::NamedWithTail(name, kOutputTempPrefix, kTailLength);
  });

  // The new database gets the old one's permissions; a first one, what the umask leaves of
  // rw for all, as any new file.
  const mode_t mode = old_file ? (own.st_mode & 0777) : 0666;
  thread_local std::mt19937 generator{std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    std::string temp(kOutputTempPrefix);
    for (std::size_t i = 0; i < kTailLength; ++i)
      temp += kTailLetters[generator() % (sizeof kTailLetters - 1)];
    fd_ = ::openat(folder_, temp.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd_ >= 0) {
      temp_ = temp;
      break;
    }
    if (errno != EEXIST || attempt == 100) return SystemReason(errno);
  }
  // Locked at once, so that no other export takes it for a leftover; one that lists the
  // folder in the moment between the two calls could remove it, and this run would then fail
  // at its rename, with the old file whole.
  if (!share_lock::Take(fd_, F_WRLCK)) return SystemReason(errno);
  if (old_file && (own.st_mode & 07777) != mode) (void)::fchmod(fd_, own.st_mode & 0777);
  return {};
}

std::string OutputFile::OpenDevice() {
  // O_NONBLOCK only for the open itself: a FIFO without a reader would otherwise hold the
  // run forever; with it the open fails (ENXIO) and the run reports that.
  fd_ = ::openat(folder_, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return SystemReason(errno);
  if (const std::string reason = LockInPlace(); !reason.empty()) return reason;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return SystemReason(errno);
  return {};
}

std::string OutputFile::OpenAtName() {
  if (options_.share_lock && HeldByWriterAt(folder_, name_)) return share_lock::kHeldForWriting;
  fd_ = ::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) return SystemReason(errno);
  return LockInPlace();
}

std::string OutputFile::LockInPlace() {
  if (!options_.share_lock || share_lock::Take(fd_, F_WRLCK)) return {};
  const int error = errno;
  return share_lock::HeldElsewhere(error) ? share_lock::HeldElsewhereReason(fd_, F_WRLCK)
                                          : SystemReason(error);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Pass(Step step) const {
  if (options_.steps) PassStep(step, path_);
}

void OutputFile::Discard() noexcept {
  // Removed while still locked, so no other export can take it for a leftover meanwhile.
  if (fd_ >= 0 && !committed_ && !temp_.empty()) (void)::unlinkat(folder_, temp_.c_str(), 0);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    Pass(Step::kOutputClosed);
  }
  if (folder_ >= 0) {
    ::close(folder_);
    folder_ = -1;
  }
}

void OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) ThrowFileError(kCannotWrite, path_, EBADF);
  if (!options_.gather) {
    const int reason = posix_io::WriteFully(fd_, bytes.data(), bytes.size());
    Pass(Step::kOutputWritten);
    if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
    return;
  }
  buffer_.append(bytes);
  if (buffer_.size() >= kPiece) Flush();
}

void OutputFile::Flush() {
  if (buffer_.empty()) return;
  const int reason = posix_io::WriteFully(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  Pass(Step::kOutputWritten);
  if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
}

void OutputFile::Commit() {
  if (committed_) return;
  if (fd_ < 0) ThrowFileError(kCannotWrite, path_, EBADF);
  Flush();
  if (!temp_.empty()) {
    // Durable before it takes the name: after a power cut the name holds the old database
    // or the whole new one, never an empty or partial file.
    if (::fsync(fd_) != 0 && errno != EINVAL) ThrowFileError(kCannotWrite, path_, errno);
    Pass(Step::kOutputSynced);
    // Another program began writing the old file meanwhile: its work must not vanish.
    if (options_.share_lock && HeldByWriterAt(folder_, name_))
      throw Error(FileErrorText(kCannotWrite, path_, share_lock::kHeldForWriting));
    const bool renamed = ::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) == 0;
    const int reason = errno;
    Pass(Step::kOutputRenamed);
    if (!renamed) ThrowFileError(kCannotWrite, path_, reason);
    committed_ = true;
    // Where the folder cannot be synced (some file systems refuse), the rename is as
    // durable as they make it.
    (void)::fsync(folder_);
    Pass(Step::kOutputFolderSynced);
  }
  committed_ = true;
  const int fd = fd_;
  fd_ = -1;
  const int reason = posix_io::CloseChecked(fd);
  Pass(Step::kOutputClosed);
  ::close(folder_);
  folder_ = -1;
  if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
}

bool OutputFile::IsOutput(const std::string& path) const {
  // The name first, without splitting the path: an export asks this of every file it lists.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  const bool exact = name == name_;
  // File systems that ignore case (FAT, exFAT, NTFS drivers) list the output under any
  // spelling; the file itself then tells.
  if (!exact && !(old_ && EqualIgnoringAsciiCase(name, name_))) return false;
  const SplitPath place = Split(path);
  struct stat st {};
  const PathAt folder(place.folder);
  if (!folder.Ok() || ::fstatat(folder.Dir(), folder.Name(), &st, 0) != 0) return false;
  if (static_cast<std::uint64_t>(st.st_dev) != folder_device_ ||
      static_cast<std::uint64_t>(st.st_ino) != folder_inode_)
    return false;
  if (exact) return true;
  const PathAt file(path);
  return file.Ok() && ::fstatat(file.Dir(), file.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         static_cast<std::uint64_t>(st.st_dev) == old_->device &&
         static_cast<std::uint64_t>(st.st_ino) == old_->inode;
}

bool OutputReplaceable(const std::string& path) {
  if (path.empty() || path.back() == '/') return true;
  const SplitPath place = Split(path);
  const int folder = OpenFolder(place.folder);
  if (folder < 0) return true;  // the preparation says why
  struct stat own {
  }, target{}, holder{};
  bool replaceable = true;
  const bool there = ::fstatat(folder, place.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0;
  // A device or pipe is written in place, and a folder refused, when the file is prepared.
  const bool file =
      there && (S_ISREG(own.st_mode) ||
                (S_ISLNK(own.st_mode) && (::fstatat(folder, place.name.c_str(), &target, 0) != 0 ||
                                          S_ISREG(target.st_mode))));
  if (file && ::fstat(folder, &holder) == 0) {
    const uid_t me = ::geteuid();
    // Replacing a name is removing it: the folder must let this user create and remove names,
    // and a sticky folder (/tmp) lets a user remove only names of their own or in their own
    // folder, root aside.
    replaceable =
        ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0 && !Marked(folder) &&
        !((holder.st_mode & S_ISVTX) != 0 && me != 0 && own.st_uid != me && holder.st_uid != me);
    if (replaceable && S_ISREG(own.st_mode)) {
      const int fd = OpenOwnName(folder, place.name);
      if (fd >= 0) {
        replaceable = !Marked(fd) && !share_lock::HeldByWriter(fd);
        ::close(fd);
      }
    }
  }
  ::close(folder);
  return replaceable;
}

}  // namespace morvelin
