#pragma once

#include <string>
#include <string_view>

namespace morvelin {

// A file that a run writes as it goes, such as the terminal's report: created (replaced)
// empty, then each Write handed straight to the system, so that nothing waits in a buffer
// when the process dies. Unlike OutputFile it takes no share lock and passes no steps: it is
// no database, and any program may read or replace it meanwhile.
class LogFile {
 public:
  // Creates the file, or empties an existing one. Throws Error (kCannotCreate + path +
  // reason) when it cannot.
  explicit LogFile(const std::string& path);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Writes the bytes with one write request (repeated only for a short write). Throws
  // Error (kCannotWrite + path + reason) when the system refuses, or after Close.
  void Write(std::string_view bytes);

  // Closes the file; throws Error (kCannotWrite + path + reason) when the system reports a
  // failure on closing. The destructor closes too, ignoring errors.
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace morvelin
