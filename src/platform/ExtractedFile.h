#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileIdentity.h"

namespace morvelin {

// How the hidden name of a member being extracted begins: it lies beside its target until it
// is whole, checked and durable, and only then takes the target's name (MoveFileNoReplace).
inline constexpr const char* kExtractPrefix = ".morvelin-extract-";

// A fresh hidden name beside target for its extraction: kExtractPrefix and twelve hex digits,
// in target's folder.
std::string ExtractionTemporaryName(const std::string& target);

// A file being written from an archive's member under a hidden name of its own. Created
// exclusively (never through a link, never over anything), written, read back, made durable;
// removed again when it goes without Keep() having been called. Any path length (PathAt).
class ExtractedFile {
 public:
  // nullptr with the errno in error_number when the file cannot be created.
  static std::unique_ptr<ExtractedFile> Create(const std::string& path, int* error_number);
  ~ExtractedFile();
  ExtractedFile(const ExtractedFile&) = delete;
  ExtractedFile& operator=(const ExtractedFile&) = delete;

  // 0, or the errno of the write that failed (ENOSPC for one that took nothing).
  [[nodiscard]] int Write(const void* data, std::size_t count);
  // Up to count bytes at offset of what was written: the number read, nullopt (errno set) on
  // a read error.
  [[nodiscard]] std::optional<std::size_t> ReadAt(void* buffer, std::size_t count,
                                                  std::uint64_t offset) const;
  // Starts writing the content to the disk without waiting for it (a later sync waits
  // less); nothing is promised.
  void StartWriteback() const;
  // Sets the modification time; 0 or the errno.
  [[nodiscard]] int SetTime(std::int64_t mtime_sec, long mtime_nsec);
  // Syncs content and times; 0 or the errno.
  [[nodiscard]] int Sync();
  // What is under the name now, from the open file (fstat): device, inode, length, mtime.
  [[nodiscard]] std::optional<FileIdentity> Identity() const;
  // The file stays when this object goes (it has been given another name).
  void Keep() { keep_ = true; }
  const std::string& Path() const { return path_; }

 private:
  ExtractedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  bool keep_ = false;
};

// A file without a name (O_TMPFILE in the system's temporary folder, else one removed right
// after its creation) for content that has to wait: a member of a compressed tar or a solid
// 7z whose CRC-32 is known only once it has been read, and whose target only then. Gone when
// this object goes, whatever happens.
class AnonymousFile {
 public:
  static std::unique_ptr<AnonymousFile> Create(int* error_number);
  ~AnonymousFile();
  AnonymousFile(const AnonymousFile&) = delete;
  AnonymousFile& operator=(const AnonymousFile&) = delete;
  [[nodiscard]] int Write(const void* data, std::size_t count);
  [[nodiscard]] std::optional<std::size_t> ReadAt(void* buffer, std::size_t count,
                                                  std::uint64_t offset) const;

 private:
  explicit AnonymousFile(int fd) : fd_(fd) {}
  int fd_;
};

// Removes a leftover hidden extraction file: only a regular file (no link is followed) whose
// name begins with kExtractPrefix, of this process's user, holding at most size bytes.
// Returns whether it was removed.
bool RemoveExtractionLeftover(const std::string& path, std::uint64_t size);

}  // namespace morvelin
