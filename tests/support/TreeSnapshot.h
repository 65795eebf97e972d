#pragma once

// What a folder tree holds, for checking that a run and its undo leave it as it was: every
// file's content digest, mode and modification time, and every folder, by relative path.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "support/FileTrees.h"

namespace morvelin::test {

struct FileState {
  Digest digest;
  unsigned mode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const FileState& f) {
  return os << f.digest << " mode " << std::oct << f.mode << std::dec << " mtime " << f.mtime_ns;
}

struct TreeState {
  std::map<std::string, FileState> files;
  std::set<std::string> folders;  // relative paths, "" not included
  bool operator==(const TreeState&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TreeState& t) {
  for (const auto& [path, state] : t.files) os << "\n  file " << path << ": " << state;
  for (const std::string& folder : t.folders) os << "\n  folder " << folder;
  return os;
}

// The tree below root; links are not followed, hidden names are included.
inline TreeState SnapshotTree(const std::string& root) {
  TreeState tree;
  std::set<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string rel = *pending.begin();
    pending.erase(pending.begin());
    DIR* d = ::opendir((root + "/" + rel).c_str());
    if (d == nullptr) continue;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        tree.folders.insert(path);
        pending.insert(path);
      } else if (S_ISREG(st.st_mode)) {
        const auto bytes = ReadAt(::dirfd(d), e->d_name);
        tree.files[path] = {bytes ? DigestOf(*bytes) : Digest{}, st.st_mode & 07777u,
                            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
      }
    }
    ::closedir(d);
  }
  return tree;
}

}  // namespace morvelin::test
