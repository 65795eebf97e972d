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

}  // namespace

bool FileExists(const std::string& path) { return StatIs(path, S_IFREG); }

bool FolderExists(const std::string& path) { return StatIs(path, S_IFDIR); }

void MakeFolders(const std::string& path, std::vector<std::string>* created) {
  const auto make = [created](const std::string& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) {
      if (created != nullptr) created->push_back(folder);
      return true;
    }
    return errno == EEXIST;
  };
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || FolderExists(folder)) return;
  // Outermost first: make every prefix that ends before a "/", then the folder itself.
  for (std::size_t pos = folder.find('/', 1); pos != std::string::npos;
       pos = folder.find('/', pos + 1)) {
    if (folder[pos - 1] == '/') continue;  // a doubled separator names the same folder
    const std::string prefix = folder.substr(0, pos);
    if (!make(prefix)) return;
  }
  (void)make(folder);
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
