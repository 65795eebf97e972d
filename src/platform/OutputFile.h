#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileIdentity.h"
#include "platform/Steps.h"

namespace morvelin {

// The hidden name a database being written has beside its output file: this prefix and eight
// letters or digits. Nothing else is to be named so.
inline constexpr std::string_view kOutputTempPrefix = ".morvelin-export-";

// How an OutputFile is written. The defaults are the export's database; kLogOutput is a
// run's log, such as the terminal's report.
struct OutputOptions {
  // Written to a hidden file beside the output (kOutputTempPrefix and a random tail, in the
  // same folder) and given the output's name only by Commit, once whole and durable, in one
  // rename over the old file: until then every reader of the name finds the old file whole.
  // False: the file at the name, or what a link there leads to, is emptied and written where
  // it is, opened as a shell's redirection opens it (a FIFO waits for its reader).
  bool replace_at_commit = true;
  // Holds the file being written with the write share lock, which InputFile::Open refuses,
  // and refuses to replace a file that another program holds open for writing. The hidden
  // file is locked either way: that is how the next run tells a live one from a leftover.
  bool share_lock = true;
  // Gathers writes into large pieces (nobody sees a hidden file grow, so a line need not be
  // a write request of its own). False: each Write is handed straight to the system, so that
  // nothing waits in a buffer when the process dies.
  bool gather = true;
  // Passes the named steps Step::kOutput* (platform/Steps.h) as it goes.
  bool steps = true;
};

// A run's log: written in place as it goes, with no lock and no steps. It is no database, and
// any program may read or replace it meanwhile.
inline constexpr OutputOptions kLogOutput{
    .replace_at_commit = false, .share_lock = false, .gather = false, .steps = false};

// A file a run writes: the export's database (the default options), or a log (kLogOutput).
//
// A database is written to a hidden file, created afresh and locked as the file being
// written; only Commit gives it the output's name. A run that fails or is killed leaves the
// previous database whole: a failed one removes its hidden file, a killed one leaves it,
// hidden and unlocked, for the next OutputFile in that folder to remove. A name that leads to
// a pipe, a terminal or another device (/dev/stdout, say) has no old content to keep and
// cannot be renamed over: the bytes go straight to it, as they are made.
class OutputFile {
 public:
  // Prepares the file. A database first removes what killed exports left in the folder: files
  // named kOutputTempPrefix and eight letters or digits that are regular files of this user
  // with one name, which no open file holds locked (a live export holds its own). Throws Error
  // (kCannotCreate + path + reason) when the file cannot be created (an empty path, a missing
  // folder, the path names a folder, no access) or, with share_lock, when another program
  // holds the old file open for writing; nothing is changed then.
  explicit OutputFile(const std::string& path, const OutputOptions& options = {});
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without Commit: a hidden file is removed and the old file stays as it was; a file written
  // in place keeps what was written.
  ~OutputFile();

  // Appends the bytes. Throws Error (kCannotWrite + path + reason) when the system refuses a
  // write (full disk, I/O error), or after Commit.
  void Write(std::string_view bytes);

  // Writes what is gathered and closes. A database is first made durable and given the
  // output's name, which is made durable in turn. Throws Error (kCannotWrite + path + reason)
  // when any of it fails, or, with share_lock, when another program now holds the old file
  // open for writing; the old file then stays as it was. A second call does nothing.
  void Commit();

  // Whether a listed path names the file this run replaces: the output's name in its folder
  // (the same folder, however the path reaches it). Its content is the database being
  // replaced, about to be gone.
  bool IsOutput(const std::string& path) const;

 private:
  // Opens the folder and creates the hidden file (or opens the file at the name); the reason
  // it could not, "" when it could.
  std::string Prepare();
  std::string OpenDevice();
  std::string OpenAtName();
  // Takes the write share lock on a file written in place, when the options ask for it; the
  // reason it could not, "" when it could or need not.
  std::string LockInPlace();
  void Flush();
  void Discard() noexcept;
  void Pass(Step step) const;

  std::string path_;
  OutputOptions options_;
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
