#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/Error.h"
#include "platform/PosixIo.h"

namespace morvelin {

namespace {

// The file the path leads to through its links (at most 127 of them), so that a link stays a
// link and its target gets the content; a path that leads nowhere is kept as it is.
std::string FinalPath(const std::string& path) {
  std::string current = path;
  for (int depth = 1; depth < 128; ++depth) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[4096];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof target) return path;
    std::string next(target, static_cast<std::size_t>(n));
    const std::size_t slash = current.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    current = next;
  }
  return path;
}

// Creates path.XXXXXX (six random letters or digits) beside path; -1 with errno on failure.
int CreateBeside(const std::string& path, mode_t mode, std::string& name) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = path + '.';
    for (int i = 0; i < 6; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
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
  const std::string final_path = FinalPath(path);
  struct stat existing {};
  const bool exists = ::stat(final_path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) ThrowFileError(kCannotCreate, path, EISDIR);
  if (exists && ::access(final_path.c_str(), W_OK) != 0) ThrowFileError(kCannotCreate, path, errno);

  // Until it has the old file's permissions, the new one is nobody else's to read.
  std::string temp;
  const int fd = CreateBeside(final_path, exists ? 0600 : 0666, temp);
  if (fd < 0) {
    const int reason = errno;
    if (reason != EACCES) ThrowFileError(kCannotCreate, path, reason);
    const int direct = ::open(final_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (direct < 0) ThrowFileError(kCannotCreate, path, errno);
    const int failed = WriteAndClose(direct, bytes, sync);
    if (failed != 0) ThrowFileError(kCannotWrite, path, failed);
    return;
  }
  // A writer who does not own the old file may still replace it; its permissions are then
  // what the system lets this one have.
  if (exists) (void)::fchmod(fd, existing.st_mode & 07777);
  int reason = WriteAndClose(fd, bytes, sync);
  if (reason == 0 && ::rename(temp.c_str(), final_path.c_str()) != 0) reason = errno;
  if (reason != 0) {
    (void)::unlink(temp.c_str());
    ThrowFileError(kCannotWrite, path, reason);
  }
}

}  // namespace morvelin
