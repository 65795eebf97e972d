#include "platform/FileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace morvelin {

namespace {

bool StatIs(const std::string& path, mode_t type) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// The length of path's parent folder as a prefix of path (doubled separators name the same
// folder), or 0 when it has none that a mkdir could make.
std::size_t ParentLength(const std::string& path, std::size_t length) {
  std::size_t end = path.rfind('/', length - 1);
  if (end == std::string::npos) return 0;
  while (end > 0 && path[end - 1] == '/') --end;
  return end;
}

}  // namespace

bool FileExists(const std::string& path) { return StatIs(path, S_IFREG); }

bool FolderExists(const std::string& path) { return StatIs(path, S_IFDIR); }

bool MakeFolders(const std::string& path, std::vector<std::string>* created) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  const auto made = [&](std::size_t length) {
    if (created != nullptr) created->push_back(folder.substr(0, length));
  };
  // Up from the folder itself until a mkdir works or meets an existing folder; the folders
  // passed on the way, deepest first, are made after, outermost first.
  std::vector<std::size_t> missing;
  for (std::size_t length = folder.size();;) {
    const std::string prefix = folder.substr(0, length);
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      made(length);
      break;
    }
    if (errno == EEXIST) {
      if (!FolderExists(prefix)) return false;
      break;
    }
    if (errno != ENOENT) return false;
    missing.push_back(length);
    length = ParentLength(folder, length);
    if (length == 0) return false;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string prefix = folder.substr(0, *it);
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      made(*it);
    } else if (errno != EEXIST || !FolderExists(prefix)) {
      return false;  // another process may make a folder first; anything else ends it
    }
  }
  return true;
}

bool RemoveFile(const std::string& path) {
  if (FolderExists(path)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return a == b;
}

std::string OwnExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace morvelin
