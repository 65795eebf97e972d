#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileIdentity.h"

namespace morvelin {

// The hidden name a database being written has beside its output file: this prefix and eight
// letters or digits. Nothing else is to be named so.
inline constexpr std::string_view kOutputTempPrefix = ".morvelin-export-";

// The export's output file. The database is written to a hidden file beside it, in the same
// folder (kOutputTempPrefix and a random tail), created afresh and locked as the file being
// written (an exclusive open-file-description lock, which InputFile::Open refuses); only
// Commit, once it is whole and durable, gives it the output's name, in one rename over the old
// file. Until then every reader of the output's name finds the previous database, whole, and
// a run that fails or is killed leaves it so: a failed one removes its hidden file, a killed
// one leaves it, hidden and unlocked, for the next OutputFile in that folder to remove.
//
// A name that leads to a pipe, a terminal or another device (/dev/stdout, say) has no old
// content to keep and cannot be renamed over: the bytes go straight to it, as they are made.
//
// Writes are gathered into large pieces: nobody sees the hidden file grow, so a line need not
// be a write request of its own.
class OutputFile {
 public:
  // Prepares the file. Removes first what killed exports left in the folder: files named
  // kOutputTempPrefix and eight letters or digits that are regular files of this user with
  // one name, which no open file holds locked (a live export holds its own). Throws Error
  // (kCannotCreate + path + reason) when the hidden file cannot be created (an empty path, a
  // missing folder, the path names a folder, no access) or when another program holds the old file
  // open for writing; nothing is changed then.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without Commit: the hidden file is removed and the old file stays as it was.
  ~OutputFile();

  // Appends the bytes. Throws Error (kCannotWrite + path + reason) when the system refuses a
  // write (full disk, I/O error).
  void Write(std::string_view bytes);

  // Writes what is gathered, makes it durable, gives it the output's name and makes that
  // durable, and closes. Throws Error (kCannotWrite + path + reason) when any of it fails, or
  // when another program now holds the old file open for writing; the old file then stays as
  // it was. A second call does nothing.
  void Commit();

  // Whether a listed path names the file this run replaces: the output's name in its folder
  // (the same folder, however the path reaches it). Its content is the database being
  // replaced, about to be gone.
  bool IsOutput(const std::string& path) const;

 private:
  // Opens the folder and creates the hidden file (or opens a device in place); the reason
  // it could not, "" when it could.
  std::string Prepare();
  std::string OpenInPlace();
  void Flush();
  void Discard() noexcept;

  std::string path_;
  std::string name_;  // the last piece of path_
  std::string temp_;  // the hidden file's name in the folder; "" when written in place
  int folder_ = -1;
  int fd_ = -1;
  std::uint64_t folder_device_ = 0, folder_inode_ = 0;
  std::optional<FileIdentity> old_;  // the file at the name when the run began
  std::string buffer_;
  bool committed_ = false;
};

// Whether a file at path could be replaced by this process. False when one is there and its
// folder may not be written (read-only, no permission, its sticky bit keeps another user's
// file), it is marked immutable or append-only, or another program holds it open for writing
// (the write share lock). True when nothing is there, and for a folder or a device (whose
// errors come when the file is prepared).
[[nodiscard]] bool OutputReplaceable(const std::string& path);

}  // namespace morvelin
