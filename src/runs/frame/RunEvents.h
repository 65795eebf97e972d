#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace morvelin {

struct FoundFiles;
struct LoadedDatabase;

// The steps of a run, in the order a run takes them (the export lists and works through one
// listing per library root and mask, so it goes through the listing and the files again).
enum class RunPhase {
  kListing,           // a folder is walked: the scanner's "Scan =<n>  <path>" per file found and
                      // "dir <folder>" per folder entered
  kLoadingDatabases,  // "загружаем базу в списки..."
  kWorkingOnFiles,  // one "<i>/<n> Работа с файлом <path>" per file (the export's after
                    // "Ext- <mask> ")
  kFinished,  // "Операция завершена... ", on every way out of a run that began
};

// What a run is doing, as typed events, for whoever shows progress (the terminal's progress
// line, the window's status line, tests). The status texts say the same to a person; nothing
// need read them to follow a run. Each event comes before the status text it announces, so
// a listener knows what a text is when it arrives. Every event has an empty default.
class RunEvents {
 public:
  virtual ~RunEvents() = default;

  // A phase begins; every status text until the next phase belongs to it.
  virtual void PhaseBegins(RunPhase /*phase*/) {}
  // kLoadingDatabases: the databases are read, each with its format and what of it was left
  // out (DatabaseReadText).
  virtual void DatabasesRead(const std::vector<LoadedDatabase>& /*databases*/) {}
  // kListing: before each of the scanner's texts, the number of files the listing holds.
  virtual void FilesFound(std::size_t /*count*/) {}
  // kWorkingOnFiles, once as it begins: the listing, which of its files will be read, and
  // the export's mask ("" in the identification run, which takes every file). Valid until
  // the next phase begins.
  virtual void FilesChosen(const FoundFiles& /*files*/, const std::vector<bool>& /*needed*/,
                           std::string_view /*mask*/) {}
  // kWorkingOnFiles: the turn of file index (from 0) of total begins.
  virtual void FileBegins(std::size_t /*index*/, std::size_t /*total*/) {}

  // What a run leaves out, each folder told once per run. folder is native, as the walk
  // reached it (the folder text without the "/" that ends it).
  //
  // kListing: a folder that could not be opened or read through (its files, or the rest
  // of them, and everything below it are not in the listing); error_number is the
  // system's reason (errno, for strerror). ENOENT: the folder is not there (a root that does
  // not exist, a folder removed while the run went on), so nothing of it is left out.
  virtual void FolderUnreadable(std::string_view /*folder*/, int /*error_number*/) {}
  // kWorkingOnFiles (the export and the audit): a folder whose name the database cannot
  // hold as it stands, so that every file below it is left out rather than written under
  // an altered name; why says what in the name, in English ("a line break", ...). Told at
  // the turn of the first file it leaves out.
  virtual void NameRefused(std::string_view /*folder*/, std::string_view /*why*/) {}
};

}  // namespace morvelin
