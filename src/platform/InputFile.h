#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileIdentity.h"

namespace morvelin {

// A file opened for reading while others may read it but not write it. On Linux the share
// mode is emulated with open-file-description locks: opening fails when another open file
// description holds the file's write lock (see OutputFile), and while this one is open it
// holds a read lock that keeps cooperating writers out. Locks are advisory, as on Linux.
class InputFile {
 public:
  // Throws Error (kCannotOpen + path + reason) when the file does not exist, is a folder,
  // cannot be opened for reading, or is held open for writing ("file in use").
  static InputFile Open(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The length taken when the file was opened.
  std::uint64_t Length() const { return length_; }

  // Reads up to count bytes at the current position. Returns the number read (0 at the end
  // of the file), or nullopt when the system reports a read error.
  [[nodiscard]] std::optional<std::size_t> Read(void* buffer, std::size_t count);

  // Reads up to count bytes at offset, leaving the current position alone, so several
  // threads may read different parts of one open file at once. Returns the number read
  // (0 at or past the end of the file), or nullopt when the system reports a read error,
  // whose errno is left for the caller to take.
  [[nodiscard]] std::optional<std::size_t> ReadAt(void* buffer, std::size_t count,
                                                  std::uint64_t offset) const;

  // ReadAt that first takes only what the page cache holds, without waiting for the device:
  // from_device is set when not all the bytes asked for were in memory, and those are then
  // read as ReadAt reads them. Where the system cannot tell, from_device is left as it was.
  [[nodiscard]] std::optional<std::size_t> ReadAtNotingDevice(void* buffer, std::size_t count,
                                                              std::uint64_t offset,
                                                              bool& from_device) const;

  const std::string& Path() const { return path_; }

  // The file's identity when it was opened (its length is Length()): what its content was
  // read as. A later look at its name that finds another identity finds another file, or
  // this one written to since.
  const FileIdentity& Identity() const { return identity_; }

 private:
  InputFile(int fd, const FileIdentity& identity, std::string path);
  int fd_ = -1;
  std::uint64_t length_ = 0;
  FileIdentity identity_;
  std::string path_;
};

// Reads a whole file with InputFile's share mode. Throws Error when it cannot be opened,
// or when reading fails or brings fewer bytes than the length taken at opening.
std::string ReadWholeFile(const std::string& path);

// Reads a file to its end as any program would: no share lock, and as much as the system
// gives, whatever length the file shows (a procfs file shows none). For the small text
// files the window keeps, which another program may hold open. Throws Error (kCannotOpen
// or kCannotRead + path + the system's reason) when the file is missing, a folder, or
// cannot be opened or read.
std::string ReadFileToEnd(const std::string& path);

}  // namespace morvelin
