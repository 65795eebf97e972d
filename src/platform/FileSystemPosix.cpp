#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/PathAt.h"

namespace morvelin {

namespace {

// fstatat through PathAt, so that a path longer than PATH_MAX is looked at too. errno is the
// reason when it fails.
bool StatAt(const std::string& path, struct stat& st) {
  const PathAt at(path);
  if (!at.Ok()) {
    errno = at.Error();
    return false;
  }
  return ::fstatat(at.Dir(), at.Name(), &st, 0) == 0;
}

bool StatIs(const std::string& path, mode_t type) {
  struct stat st {};
  return StatAt(path, st) && (st.st_mode & S_IFMT) == type;
}

int MakeFolder(const std::string& path) {
  const PathAt at(path);
  if (!at.Ok()) {
    errno = at.Error();
    return -1;
  }
  return ::mkdirat(at.Dir(), at.Name(), 0777);
}

// The length of path's parent folder as a prefix of path (doubled separators name the same
// folder), or 0 when it has none that a mkdir could make.
std::size_t ParentLength(const std::string& path, std::size_t length) {
  std::size_t end = path.rfind('/', length - 1);
  if (end == std::string::npos) return 0;
  while (end > 0 && path[end - 1] == '/') --end;
  return end;
}

void Tell(int* error_number, int error) {
  if (error_number != nullptr) *error_number = error;
}

// Something other than a folder under a name a folder must have: the folder cannot be made
// there, and "Not a directory" says why better than mkdir's EEXIST.
int WhyNotAFolder(const std::string& path) {
  struct stat st {};
  if (StatAt(path, st)) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  return errno == ENOENT ? EEXIST : errno;  // a dangling link: mkdir's own answer
}

// The longest name the file system holding the folder at takes (NAME_MAX when it does not say).
std::size_t LongestName(const PathAt& at) {
  const int fd = ::openat(at.Dir(), at.Name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct statfs fs {};
  const bool known = fd >= 0 && ::fstatfs(fd, &fs) == 0 && fs.f_namelen > 0;
  if (fd >= 0) ::close(fd);
  return known ? static_cast<std::size_t>(fs.f_namelen) : NAME_MAX;
}

// The folder a path names, without the slashes that end it ("/" stays); "" for no path.
std::string FolderToMake(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

bool FileExists(const std::string& path) { return StatIs(path, S_IFREG); }

bool FolderExists(const std::string& path) { return StatIs(path, S_IFDIR); }

bool NameTaken(const std::string& path, int* error_number) {
  Tell(error_number, 0);
  const PathAt at(path);
  struct stat st {};
  const int error = !at.Ok()                                                        ? at.Error()
                    : ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                    : errno;
  if (error == ENOENT) return false;
  Tell(error_number, error);
  return true;
}

bool MakeFolders(const std::string& path, std::vector<std::string>* created, int* error_number) {
  const std::string folder = FolderToMake(path);
  Tell(error_number, folder.empty() ? ENOENT : 0);
  if (folder.empty()) return false;
  const auto made = [&](std::size_t length) {
    if (created != nullptr) created->push_back(folder.substr(0, length));
  };
  // Up from the folder itself until a mkdir works or meets an existing folder; the folders
  // passed on the way, deepest first, are made after, outermost first.
  std::vector<std::size_t> missing;
  for (std::size_t length = folder.size();;) {
    const std::string prefix = folder.substr(0, length);
    if (MakeFolder(prefix) == 0) {
      made(length);
      break;
    }
    if (errno == EEXIST) {
      if (const int why = WhyNotAFolder(prefix); why != 0) {
        Tell(error_number, why);
        return false;
      }
      break;
    }
    if (errno != ENOENT) {
      Tell(error_number, errno);
      return false;
    }
    missing.push_back(length);
    length = ParentLength(folder, length);
    if (length == 0) {
      Tell(error_number, ENOENT);
      return false;
    }
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string prefix = folder.substr(0, *it);
    if (MakeFolder(prefix) == 0) {
      made(*it);
      continue;
    }
    // Another process may make a folder first; anything else ends it.
    const int why = errno == EEXIST ? WhyNotAFolder(prefix) : errno;
    if (why != 0) {
      Tell(error_number, why);
      return false;
    }
  }
  return true;
}

bool CanMakeFolders(const std::string& path, int* error_number) {
  const std::string folder = FolderToMake(path);
  Tell(error_number, folder.empty() ? ENOENT : 0);
  if (folder.empty()) return false;
  // Up to the deepest level that exists; the levels above it are what MakeFolders would make.
  std::size_t longest_missing_name = 0;
  bool any_missing = false;
  for (std::size_t length = folder.size();;) {
    const std::string prefix = folder.substr(0, length);
    struct stat st {};
    if (StatAt(prefix, st)) {
      if (!S_ISDIR(st.st_mode)) {
        Tell(error_number, ENOTDIR);
        return false;
      }
      if (!any_missing) return true;
      const PathAt at(prefix);
      if (!at.Ok() || ::faccessat(at.Dir(), at.Name(), W_OK | X_OK, AT_EACCESS) != 0) {
        Tell(error_number, at.Ok() ? errno : at.Error());
        return false;
      }
      if (longest_missing_name > LongestName(at)) {
        Tell(error_number, ENAMETOOLONG);
        return false;
      }
      return true;
    }
    if (errno != ENOENT) {
      Tell(error_number, errno);
      return false;
    }
    any_missing = true;
    const std::size_t parent = ParentLength(folder, length);
    std::size_t name_start = parent;
    while (name_start < length && folder[name_start] == '/') ++name_start;
    longest_missing_name = std::max(longest_missing_name, length - name_start);
    if (parent == 0 && folder[0] == '/') {
      length = 1;  // the top folder
      continue;
    }
    if (parent == 0) {
      // A relative path's first level lies in the working folder.
      if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        Tell(error_number, errno);
        return false;
      }
      if (longest_missing_name > NAME_MAX) {
        Tell(error_number, ENAMETOOLONG);
        return false;
      }
      return true;
    }
    length = parent;
  }
}

bool CanWriteInto(const std::string& folder, int* error_number) {
  Tell(error_number, 0);
  const PathAt at(folder);
  if (!at.Ok()) {
    Tell(error_number, at.Error());
    return false;
  }
  if (::faccessat(at.Dir(), at.Name(), W_OK | X_OK, AT_EACCESS) == 0) return true;
  Tell(error_number, errno);
  return false;
}

std::vector<std::string> FileNamesIn(const std::string& folder, std::string_view suffix) {
  std::vector<std::string> names;
  const PathAt at(folder);
  const int fd = at.Ok() ? ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
      names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool RemoveFile(const std::string& path) {
  if (FolderExists(path)) return false;
  const PathAt at(path);
  return at.Ok() && ::unlinkat(at.Dir(), at.Name(), 0) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (StatAt(a, sa) && StatAt(b, sb)) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return a == b;
}

std::string OwnExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace morvelin
