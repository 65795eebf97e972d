#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRC32.h"
#include "core/TextEncodings.h"
#include "runs/fingerprints/CrcSource.h"

namespace morvelin {

class RunHost;
struct FoundFiles;
struct LoadedDatabase;

// What the audit takes when it starts. Texts as they stand; the library is walked as the
// exports walk it (LibraryWalk.h).
struct AuditSettings {
  std::vector<std::string> library_roots;
  std::vector<std::string> databases;  // read in the order given
  std::string mask_text = "*.*";       // masks separated by ";"
  // The databases' text encoding when it is forced (LoadIdentIndex); nullopt: by content.
  std::optional<TextEncoding> encoding = std::nullopt;
};

// How a library file or a database record compares.
enum class AuditVerdict {
  kOk,          // the file's fingerprint is recorded under the name an export would give it
  kMoved,       // its fingerprint is recorded, but only under other names
  kNew,         // no record has its fingerprint
  kUnreadable,  // the file could not be read to the end, so it could not be compared
  kMissing,     // a record whose fingerprint no file of the library has
  // The name an export would give it cannot be written as it stands (LibraryRecordName: in
  // Windows-1251, and also in UTF-8 when some database holds UTF-8 names), so an export in
  // their format leaves it out and it is compared with no name. Its records still count as
  // matched: the file is there.
  kRefusedName,
};

// One file of the library as the audit found it. Views are valid during the call only.
struct AuditedFile {
  AuditVerdict verdict = AuditVerdict::kNew;
  std::string_view path;       // native, as found
  std::string_view size_text;  // SizeText of its length
  // CrcText of its content; "" when it was not read (no record has its length) or could
  // not be read.
  std::string_view crc_text;
  // Native: the name an export would record for it ("" when refused). It is ok where a
  // record holds that name exactly, in the record's own text (Windows-1251 or UTF-8).
  std::string_view name;
  // kMoved, kRefusedName: every name its fingerprint is recorded under (native), each once,
  // in database order.
  std::vector<std::string> recorded_names;
};

// Told what the audit finds, as it finds it; for reports and summaries.
class AuditObserver {
 public:
  virtual ~AuditObserver() = default;
  // The databases are read: each with its format and what it left out.
  virtual void DatabasesRead(const std::vector<LoadedDatabase>& /*databases*/) {}
  // One listing of a root with a mask is complete.
  virtual void Listed(const FoundFiles& /*files*/) {}
  virtual void Fingerprinted(std::size_t /*index*/, const FileCrc& /*crc*/) {}
  // Once per file of the library, whichever masks and roots list it.
  virtual void FileAudited(const AuditedFile& /*file*/) {}
  // After the walk, in database order: a record no file of the library matches. The CRC and
  // size fields are as the database holds them (untrimmed); the name is native text.
  virtual void RecordMissing(std::string_view /*crc_field*/, std::string_view /*size_field*/,
                             std::string_view /*name_field*/) {}
};

struct AuditCounts;

struct AuditOptions {
  CrcSource* crc_source = nullptr;    // nullptr: FileCrc32 on this thread
  AuditObserver* observer = nullptr;  // nullptr: nobody is told
  // When set, the counts are kept here as the audit goes, so that a caller still has what
  // was found after an Error ended the run.
  AuditCounts* counts = nullptr;
  // Threads that list folders ahead of the walk (0: the run's thread lists alone). What is
  // listed and shown, and in which order, does not depend on it.
  unsigned listing_threads = 0;
};

struct AuditCounts {
  std::size_t ok = 0, moved = 0, added = 0, unreadable = 0, missing = 0, refused_name = 0;
  // Counts one file or record.
  void Add(AuditVerdict verdict);
  // Every file and every record is ok.
  bool AllOk() const {
    return moved == 0 && added == 0 && unreadable == 0 && missing == 0 && refused_name == 0;
  }
};

// Compares a library with the databases that describe it: loads the databases, then walks
// every root with every mask as an export does and sorts each file (ok, moved, new,
// unreadable, refused name), then each record that no file matched (missing). A file listed
// by several masks or roots counts once, as first listed. Only files whose length some
// record carries are read; the rest are new unread. Each folder that cannot be read, and
// each folder whose name an export would refuse, is told to the host once
// (FolderUnreadable, NameRefused). A file that could not be read to the end is shown as
// the identification run shows it and the audit goes on. The notebook is disabled for the
// run, and on every way out enabled again with "Операция завершена... " shown before an
// error that ended the run (Error: a database or a file that cannot be opened) leaves.
AuditCounts AuditLibrary(const AuditSettings& settings, RunHost& host,
                         const AuditOptions& options = {});

}  // namespace morvelin
