#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvelin {

// The export's output file: created empty (replacing any file of that name), then opened
// for writing while others may read it but not write it (an exclusive open-file-description
// lock, which InputFile::Open of the same file refuses while this one is open).
//
// Written in place, under its own name, as other programs expect to find it while it grows.
// A process killed while writing leaves exactly what its Writes had written: each Write is
// one write request, so a kill between two leaves the header and whole record lines, a
// database that is short and says nothing about it. What tells it from a finished one is the
// run's end: the window's completion after no error, the terminal's exit status 0. A rerun
// replaces the file and writes it whole.
class OutputFile {
 public:
  // Creates the file empty and opens it for writing at its start. Throws Error
  // (kCannotCreate + path + reason) when it cannot be created or opened, and when another
  // open file holds it, a reader or a writer (the reason says which; the file stays as it is).
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes the bytes with one write request (repeated only for a short write). Throws
  // Error (kCannotWrite + path + reason) when the system refuses (full disk, I/O error).
  void Write(std::string_view bytes);

  // Closes the file; throws Error when the system reports a failure on closing.
  // The destructor closes too, ignoring errors.
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace morvelin
