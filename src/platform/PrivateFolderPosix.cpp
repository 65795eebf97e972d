#include "platform/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Error.h"
#include "platform/PathAt.h"
#include "platform/PosixIo.h"

namespace morvelin {

namespace {

constexpr const char* kIsLink = "the folder is a symbolic link, which is not followed here";

// The path without the "/" that may end it ("/" itself stays).
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder's last n levels as paths, the uppermost first: "/a/b/c" with 2 gives "/a/b" and
// "/a/b/c". The root and a path's relative start ("." or "..") are never among them.
std::vector<std::string> LastLevels(const std::string& folder, int n) {
  std::vector<std::string> levels;
  std::string level = WithoutTrailingSlashes(folder);
  for (int i = 0; i < n && !level.empty() && level != "/"; ++i) {
    const std::size_t slash = level.rfind('/');
    const std::string name = slash == std::string::npos ? level : level.substr(slash + 1);
    if (name == "." || name == "..") break;
    levels.insert(levels.begin(), level);
    if (slash == std::string::npos) break;
    level = WithoutTrailingSlashes(level.substr(0, slash == 0 ? 1 : slash));
  }
  return levels;
}

// Opens the level as a folder without following a link at its name; -1 with why set.
int OpenLevel(const std::string& level, std::string& why) {
  const PathAt at(level);
  if (!at.Ok()) {
    why = SystemReason(at.Error());
    return -1;
  }
  const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int error = errno;
  struct stat st {};
  const bool link =
      ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  why = link ? kIsLink : SystemReason(error);
  return -1;
}

// Why the open folder may not hold the user's private files; "" when it may.
std::string Refusal(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return SystemReason(errno);
  // Another user who owns it could read what is kept there, or put files of their own there.
  if (st.st_uid != ::geteuid())
    return "the folder belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  return {};
}

}  // namespace

void MakePrivateFolder(const std::string& folder, int own_levels) {
  const std::string whole = WithoutTrailingSlashes(folder);
  const std::vector<std::string> own = LastLevels(whole, own_levels);
  // The levels above the own ones, as mkdir -p would make them; each own level is made only
  // once the one above it has passed, so nothing is made where a link leads.
  const std::string above =
      own.empty() ? whole : own.front().substr(0, own.front().find_last_of('/') + 1);
  for (std::size_t slash = above.find('/', 1);; slash = above.find('/', slash + 1)) {
    const std::string part = WithoutTrailingSlashes(above.substr(0, slash));
    if (!part.empty() && part != "/") {
      const PathAt at(part);
      if (at.Ok()) (void)::mkdirat(at.Dir(), at.Name(), 0700);
    }
    if (slash == std::string::npos) break;
  }
  for (const std::string& level : own) {
    {
      const PathAt at(level);
      if (at.Ok()) (void)::mkdirat(at.Dir(), at.Name(), 0700);
    }
    std::string why;
    const int fd = OpenLevel(level, why);
    if (fd < 0) throw Error(FileErrorText(kCannotCreate, level, why));
    struct stat st {};
    why = Refusal(fd, st);
    // Made by another program or by the user with a wider mode: what is kept there names
    // the user's files, so nobody else may list it.
    if (why.empty() && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
      why = SystemReason(errno);
    ::close(fd);
    if (!why.empty()) throw Error(FileErrorText(kCannotCreate, level, why));
  }
  struct stat st {};
  const PathAt at(whole);
  if (!at.Ok()) ThrowFileError(kCannotCreate, folder, at.Error());
  if (::fstatat(at.Dir(), at.Name(), &st, 0) != 0) ThrowFileError(kCannotCreate, folder, errno);
  if (!S_ISDIR(st.st_mode)) ThrowFileError(kCannotCreate, folder, ENOTDIR);
}

std::optional<std::string> PrivateFolderRefused(const std::string& folder, int own_levels) {
  const std::string whole = WithoutTrailingSlashes(folder);
  for (const std::string& level : LastLevels(whole, own_levels)) {
    std::string why;
    const int fd = OpenLevel(level, why);
    if (fd < 0) return FileErrorText(kCannotOpen, level, why);
    struct stat st {};
    why = Refusal(fd, st);
    ::close(fd);
    if (!why.empty()) return FileErrorText(kCannotOpen, level, why);
  }
  struct stat st {};
  const PathAt at(whole);
  if (!at.Ok()) return FileErrorText(kCannotOpen, folder, SystemReason(at.Error()));
  if (::fstatat(at.Dir(), at.Name(), &st, 0) != 0)
    return FileErrorText(kCannotOpen, folder, SystemReason(errno));
  if (!S_ISDIR(st.st_mode)) return FileErrorText(kCannotOpen, folder, SystemReason(ENOTDIR));
  return std::nullopt;
}

std::optional<std::string> ReadPrivateFile(const std::string& path) {
  const PathAt at(path);
  if (!at.Ok()) return std::nullopt;
  // O_NONBLOCK: a FIFO put at the name must not hold the program; it is refused below.
  const int fd =
      ::openat(at.Dir(), at.Name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  const int error = posix_io::ReadToEnd(fd, bytes);
  ::close(fd);
  if (error != 0) return std::nullopt;
  return bytes;
}

}  // namespace morvelin
