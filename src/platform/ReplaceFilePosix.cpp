#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/Error.h"
#include "platform/Leftovers.h"
#include "platform/PathAt.h"
#include "platform/PosixIo.h"
#include "platform/ShareLock.h"
#include "platform/Steps.h"

namespace morvelin {

namespace {

// The new file's name: the file's own, this, and kTailLength letters or digits. Distinct
// enough that no file of the user's (a "name.backup") is taken for one.
constexpr std::string_view kTempInfix = ".morvelin-";
constexpr std::size_t kTailLength = 8;
constexpr const char* kLinkInPlace = "the name is a symbolic link, which is not written through";

// Creates name.morvelin-XXXXXXXX beside name in dir, never through a link that may already
// stand at that name, and locks it; -1 with errno on failure.
int CreateBeside(int dir, const std::string& name, mode_t mode, std::string& temp) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = name + std::string(kTempInfix);
    for (std::size_t i = 0; i < kTailLength; ++i)
      temp += kLetters[generator() % (sizeof kLetters - 1)];
    const int fd = ::openat(dir, temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      // Locked at once: a file of a killed replacement is one that nobody holds locked. The
      // lock goes when the file is closed, just before the rename (a failure the system
      // reports only on closing must keep the old content); another replacement of the same
      // file in that moment could take it for a leftover, and this one then fails at its
      // rename, the old content kept.
      (void)share_lock::Take(fd, F_WRLCK);
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  return -1;
}

// Removes what killed replacements of this file left beside it (unlocked, see CreateBeside).
void RemoveLeftoversOf(const std::string& path) {
  const SplitPath place = Split(path);
  const std::string prefix = place.name + std::string(kTempInfix);
  const PathAt at(place.folder);
  if (!at.Ok()) return;
  const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  leftovers::RemoveIn(fd, [&prefix](std::string_view name) {
    return leftovers::NamedWithTail(name, prefix, kTailLength);
  });
  ::close(fd);
}

// Writes, syncs (where the file system can) and closes; 0 or the system's reason.
int WriteAndClose(int fd, std::string_view bytes, ReplaceSync sync) {
  int reason = posix_io::WriteFully(fd, bytes.data(), bytes.size());
  if (sync == ReplaceSync::kSynced) (void)::fsync(fd);
  const int closed = posix_io::CloseChecked(fd);
  return reason != 0 ? reason : closed;
}

}  // namespace

void ReplaceFile(const std::string& path, std::string_view bytes, ReplaceSync sync) {
  // No name: nothing to create, and never a hidden file in the working folder.
  if (path.empty()) ThrowFileError(kCannotCreate, path, ENOENT);
  if (path.back() == '/') ThrowFileError(kCannotCreate, path, EISDIR);
  const PathAt at(path);
  if (!at.Ok()) ThrowFileError(kCannotCreate, path, at.Error());
  // The name itself, not what a link there leads to: a link is replaced by the new file,
  // and its target is never written.
  struct stat existing {};
  const bool exists = ::fstatat(at.Dir(), at.Name(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  const bool link = exists && S_ISLNK(existing.st_mode);
  if (exists && S_ISDIR(existing.st_mode)) ThrowFileError(kCannotCreate, path, EISDIR);
  if (exists && !link && ::faccessat(at.Dir(), at.Name(), W_OK, 0) != 0)
    ThrowFileError(kCannotCreate, path, errno);

  RemoveLeftoversOf(path);
  // Until it has the old file's permissions, the new one is nobody else's to read.
  std::string temp;
  const int fd = CreateBeside(at.Dir(), at.Name(), exists && !link ? 0600 : 0666, temp);
  PassStep(Step::kReplaceCreated, path);
  if (fd < 0) {
    const int reason = errno;
    if (reason != EACCES) ThrowFileError(kCannotCreate, path, reason);
    if (link) throw Error(FileErrorText(kCannotCreate, path, kLinkInPlace));
    const int direct =
        ::openat(at.Dir(), at.Name(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (direct < 0) ThrowFileError(kCannotCreate, path, errno);
    const int failed = WriteAndClose(direct, bytes, sync);
    PassStep(Step::kReplaceWritten, path);
    if (failed != 0) ThrowFileError(kCannotWrite, path, failed);
    return;
  }
  // A writer who does not own the old file may still replace it; its permissions are then
  // what the system lets this one have.
  if (exists && !link) (void)::fchmod(fd, existing.st_mode & 07777);
  int reason = WriteAndClose(fd, bytes, sync);
  PassStep(Step::kReplaceWritten, path);
  if (reason == 0) {
    if (::renameat(at.Dir(), temp.c_str(), at.Dir(), at.Name()) != 0) reason = errno;
    PassStep(Step::kReplaceRenamed, path);
  }
  if (reason != 0) {
    (void)::unlinkat(at.Dir(), temp.c_str(), 0);
    ThrowFileError(kCannotWrite, path, reason);
  }
}

}  // namespace morvelin
