#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/DatabaseFormat.h"
#include "core/DatabaseWriter.h"
#include "core/TextEncodings.h"
#include "runs/fingerprints/CrcSource.h"

namespace morvelin {

class RunHost;

// What the export runs take from the window when they start. Texts as they stand.
struct ExportSettings {
  std::string output_path;
  std::string mask_text;  // masks separated by ";"
  std::vector<std::string> library_roots;
  std::vector<std::string> old_databases;  // read by ExportNewFiles only
  // What is written: the program's own database by default.
  OutputFormat format = OutputFormat::kNative;
  // The older databases' text encoding when it is forced (LoadIdentIndex); nullopt: by content.
  std::optional<TextEncoding> database_encoding = std::nullopt;
  // A DAT's or SFV's header; empty fields take defaults (ExportHeader).
  DatHeader header = {};
};

// The header an export writes: the given fields, and where they are empty the output file's
// name without its folder and last extension as the name and description, and today's date
// (UTC, YYYY-MM-DD) as the date and version.
DatHeader ExportHeader(const ExportSettings& settings);

// Told what an export does, for summaries; the window passes none.
class ExportObserver {
 public:
  virtual ~ExportObserver() = default;
  // One listing of a root with a mask is complete.
  virtual void Listed(const FoundFiles& /*files*/) {}
  virtual void Fingerprinted(std::size_t /*index*/, const FileCrc& /*crc*/) {}
  // The record line of files.Paths[index] was written.
  virtual void Written(std::size_t /*index*/) {}
  // files.Paths[index] was left out, unread: its folder's name cannot be written as it
  // stands (the host is told the folder, RunEvents::NameRefused).
  virtual void NameRefused(std::size_t /*index*/) {}
};

struct ExportOptions {
  CrcSource* crc_source = nullptr;     // nullptr: FileCrc32 on this thread; every file needed
  ExportObserver* observer = nullptr;  // nullptr: nobody is told
  // Threads that list folders ahead of the walk (0: the run's thread lists alone). What is
  // listed and shown, and in which order, does not depend on it.
  unsigned listing_threads = 0;
};

// How an export that returned ended. kNotBegun: it stopped at a message before its output
// file was open (the output is one of the older databases, or the old output cannot be
// replaced), so it walked nothing and wrote nothing; kWritten: the database took the output
// file's name. An export that cannot finish throws instead.
enum class ExportEnd { kNotBegun, kWritten };

// Clears list and fills it with the pieces of text between ";" (empty pieces kept, a single
// ";" at the very end adds nothing, blanks kept).
void SplitMasks(std::string_view text, std::vector<std::string>& list);

// Writes a database of every file below each root that matches a mask, named by its folder
// relative to the root, in settings.format (a DAT: a game per folder name, a rom per file
// under its own name; SFV: the file's path below the root). Output-file problems before it is open
// are reported as the message box or Error; after that the notebook is disabled, and every way out
// closes the file, enables it and shows "Операция завершена... " before an Error leaves this call.
// Nothing is left out in silence: each folder that cannot be read is told to the host
// (FolderUnreadable), and each folder whose name the database cannot hold exactly
// (LibraryRecordName, DatabaseWriter::Refusal) is told (NameRefused) and its files are not
// written; each folder once per run, whichever roots and masks reach it. A file that the
// format cannot hold although its folder could be (a file name, or a clash with another file
// of the same DAT game) is told by its path.
// The database takes the output file's name only when the run completes: one that ends
// with an Error, or is killed, leaves the previous file at that name as it was. The output
// file met below a root, the database being replaced, ends the run with an Error at its turn.
ExportEnd ExportAllFiles(const ExportSettings& settings, RunHost& host,
                         const ExportOptions& options = {});
// The same, passing over files whose key the older databases hold.
ExportEnd ExportNewFiles(const ExportSettings& settings, RunHost& host,
                         const ExportOptions& options = {});

// The start button: kind 0 runs ExportAllFiles, 1 ExportNewFiles, anything else nothing
// (kNotBegun).
ExportEnd StartExport(int kind, const ExportSettings& settings, RunHost& host,
                      const ExportOptions& options = {});

}  // namespace morvelin
