#include "platform/PathAt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace morvelin {

namespace {

// Where the last piece begins: after the last "/" that is followed by something other than
// "/" (so "a/b/" names "b/" in "a/"). npos when the path is one piece.
std::size_t LastPieceStart(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  return slash == std::string::npos ? std::string::npos : slash + 1;
}

// Opens the folder part [0, length) of path a piece at a time, each shorter than PATH_MAX and
// ending at a "/". Returns the descriptor, or -1 with errno set.
int OpenFolderPart(const std::string& path, std::size_t length) {
  int dir = AT_FDCWD;
  std::size_t start = 0;
  while (start < length) {
    std::size_t end = length;
    if (end - start >= PATH_MAX) {
      // The longest piece that still fits, cut just after a "/".
      const std::size_t slash = path.rfind('/', start + PATH_MAX - 2);
      if (slash == std::string::npos || slash < start) {
        if (dir != AT_FDCWD) ::close(dir);
        errno = ENAMETOOLONG;  // one name longer than PATH_MAX: no file system holds it
        return -1;
      }
      end = slash + 1;
    }
    const std::string piece = path.substr(start, end - start);
    const int next = ::openat(dir, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int reason = errno;
    if (dir != AT_FDCWD) ::close(dir);
    if (next < 0) {
      errno = reason;
      return -1;
    }
    dir = next;
    start = end;
  }
  return dir;
}

}  // namespace

bool PathAt::IsLong(const std::string& path) { return path.size() >= PATH_MAX; }

PathAt::PathAt(const std::string& path) : dir_(AT_FDCWD) {
  if (!IsLong(path)) {
    name_ = path;
    return;
  }
  const std::size_t last = LastPieceStart(path);
  if (last == std::string::npos || path.size() - last >= PATH_MAX) {
    Fail(ENAMETOOLONG);  // one name longer than PATH_MAX: no file system holds it
    return;
  }
  name_ = path.substr(last);
  owned_ = OpenFolderPart(path, last);
  if (owned_ < 0) {
    owned_ = -1;
    Fail(errno);
    return;
  }
  dir_ = owned_;
}

void PathAt::Fail(int error_number) {
  error_ = error_number;
  dir_ = -1;
}

PathAt::PathAt(PathAt&& other) noexcept
    : dir_(other.dir_),
      owned_(std::exchange(other.owned_, -1)),
      error_(other.error_),
      name_(std::move(other.name_)) {
  other.dir_ = AT_FDCWD;
}

PathAt::~PathAt() {
  if (owned_ >= 0) ::close(owned_);
}

SplitPath Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace morvelin
