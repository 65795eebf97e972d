#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvelin::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
// base may name another parent (e.g. "/dev/shm" for a second file system).
class TempDir {
 public:
  explicit TempDir(const std::string& base = "");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // The folder's path, without a trailing "/".
  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(std::string_view relative) const;

  // Writes a file (making missing folders) with the given bytes; returns its full path.
  std::string Write(std::string_view relative, std::string_view bytes) const;
  // Makes a folder with its parents; returns its full path.
  std::string MakeDir(std::string_view relative) const;
  // Makes a chain of folders below this one, each named by 200 bytes, until the full path
  // is at least min_length bytes long (longer than PATH_MAX, say, which no path-based call
  // can reach); returns that path. Made relative to folder descriptors.
  std::string MakeDeepDir(std::size_t min_length) const;

 private:
  std::string path_;
};

// Writes a file at path with the given bytes, replacing what was there, and returns path.
// Missing folders are made below PATH_MAX; a longer path is reached through folder
// descriptors (PathAt), its folder made beforehand (MakeDeepDir). Throws std::runtime_error
// on failure.
std::string WriteFile(const std::string& path, std::string_view bytes);

// Whole content of a file; throws std::runtime_error when it cannot be read.
std::string ReadFileBytes(const std::string& path);
bool PathExists(const std::string& path);
// Deterministic pseudo-random bytes (fixed seed per call).
std::string RandomBytes(std::size_t count, std::uint64_t seed);

}  // namespace morvelin::test
