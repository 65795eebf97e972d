#pragma once

// Builds by hand what a move across file systems leaves when it is killed: after its copy
// took the target's name and before the source was removed, a complete copy carrying the
// mark; before that, a hidden copy (whole or not) carrying it.

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace morvelin::test {

// The mark for a copy of the file now at source, written in the documented form.
inline std::string MoveMarkFor(const std::string& source, const std::string& named_path) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return {};
  char head[160];
  std::snprintf(
      head, sizeof head, "1 %llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(st.st_dev),
      static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
      static_cast<unsigned long long>(st.st_mtim.tv_sec),
      static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  return head + named_path;
}

// Puts value on path as the mark; false (errno set) when the file system refuses it.
inline bool PutMoveMark(const std::string& path, const std::string& value) {
  return ::setxattr(path.c_str(), kMoveMarkAttribute, value.data(), value.size(), 0) == 0;
}

// The mark on path, or nullopt when it has none.
inline std::optional<std::string> MoveMarkOn(const std::string& path) {
  char value[8192];
  const ssize_t n = ::getxattr(path.c_str(), kMoveMarkAttribute, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

// Whether the file system under folder keeps user extended attributes.
inline bool KeepsMoveMarks(const std::string& folder) {
  const std::string probe = folder + "/.xattr-probe";
  std::FILE* f = std::fopen(probe.c_str(), "w");
  if (!f) return false;
  std::fclose(f);
  const bool ok = PutMoveMark(probe, "probe") && MoveMarkOn(probe) == std::string("probe");
  std::remove(probe.c_str());
  return ok;
}

// A hidden copy of source in folder as a move killed while copying leaves it: named
// kMoveCopyPrefix + suffix, holding bytes, marked for source. Its path, or "" when it cannot
// be made or marked.
inline std::string PutHiddenCopy(const std::string& folder, const std::string& suffix,
                                 const std::string& source, std::string_view bytes) {
  const std::string path = folder + "/" + kMoveCopyPrefix + suffix;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return {};
  }
  return PutMoveMark(path, MoveMarkFor(source, source)) ? path : std::string();
}

}  // namespace morvelin::test
