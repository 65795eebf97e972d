#pragma once

// What files hold, read without the code under test: content digests of single files and of
// whole trees (at any depth), emptying a tree of any depth, and patterned content.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelin::test {

// Length and FNV-1a 64 of a file's bytes: enough to tell an intact file from a cut,
// grown or mixed one.
struct Digest {
  std::uint64_t length = 0;
  std::uint64_t hash = 0;
  bool operator==(const Digest&) const = default;
};

inline Digest DigestOf(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return {bytes.size(), h};
}

inline std::ostream& operator<<(std::ostream& os, const Digest& d) {
  return os << d.length << " bytes #" << std::hex << d.hash << std::dec;
}

// Reads through an open folder, so that paths deeper than PATH_MAX still work.
inline std::optional<std::string> ReadAt(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

inline std::optional<Digest> DigestOfFile(const std::string& path) {
  const auto bytes = ReadAt(AT_FDCWD, path.c_str());
  if (!bytes) return std::nullopt;
  return DigestOf(*bytes);
}

namespace detail {

// Each folder's subfolders are opened before the folder is closed, so a deep chain holds
// only a few descriptors at a time.
inline void WalkTree(int dir, const std::string& prefix, std::map<std::string, Digest>& out) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return;
  }
  std::vector<std::pair<int, std::string>> subfolders;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) subfolders.emplace_back(sub, prefix + name + "/");
    } else if (S_ISREG(st.st_mode)) {
      if (const auto bytes = ReadAt(::dirfd(d), name.c_str()))
        out[prefix + name] = DigestOf(*bytes);
    }
  }
  ::closedir(d);
  for (const auto& [sub, sub_prefix] : subfolders) WalkTree(sub, sub_prefix, out);
}

}  // namespace detail

// Every regular file below root, relative path -> digest. Links are not followed (each file
// is seen under its real name once); folders of any depth are walked.
inline std::map<std::string, Digest> FileTree(const std::string& root) {
  std::map<std::string, Digest> out;
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) detail::WalkTree(dir, "", out);
  return out;
}

// The names in a folder, sorted ("." and ".." are none of them).
inline std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Empties a folder however deep its tree goes (std::filesystem gives up past PATH_MAX): the
// subfolders of each folder are first renamed up into the top folder, so no path grows long
// and only two folders are open at a time.
inline void EmptyFolder(const std::string& path) {
  const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  std::vector<std::string> pending;
  if (DIR* d = ::fdopendir(::dup(top))) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        pending.emplace_back(e->d_name);
    ::closedir(d);
  }
  unsigned counter = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    struct stat st {};
    if (::fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(top, name.c_str(), 0);
      continue;
    }
    ::fchmodat(top, name.c_str(), 0700, 0);
    const int sub = ::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub < 0) continue;
    std::vector<std::string> entries;
    if (DIR* d = ::fdopendir(::dup(sub))) {
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          entries.emplace_back(e->d_name);
      ::closedir(d);
    }
    for (const std::string& entry : entries) {
      struct stat est {};
      if (::fstatat(sub, entry.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(est.st_mode)) {
        ::unlinkat(sub, entry.c_str(), 0);
        continue;
      }
      const std::string moved = ".up-" + std::to_string(++counter);
      if (::renameat(sub, entry.c_str(), top, moved.c_str()) == 0) pending.push_back(moved);
    }
    ::close(sub);
    ::unlinkat(top, name.c_str(), AT_REMOVEDIR);
  }
  ::close(top);
}

// A file of length bytes of a repeating, position-dependent pattern, written fast.
inline std::string PatternBytes(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::size_t i = 0; i < length; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, std::min<std::size_t>(8, length - i));
  }
  return bytes;
}

}  // namespace morvelin::test
