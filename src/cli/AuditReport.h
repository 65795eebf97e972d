#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandFrame.h"
#include "platform/OutputFile.h"

namespace morvelin {

// The report file of an audit: one line per library file and per missing record, written
// straight to the system as the run goes, with the escaping of the identification report
// (CsvField, JsonString). Columns: status (ok, moved, new, unreadable, refused-name,
// missing), path (empty for a record), size and crc (as a database writes them; crc empty
// for a file not read), folder (the name an export would record, or the record's name;
// empty for a refused name) and recorded_in (the names a moved or refused-name file's
// fingerprint is recorded under). Names are given as native text. The report begins with a
// line per database, in the order read: status "database", its path, and its format
// (DatabaseFormatName) in the folder column.
// CSV: a header line; recorded_in holds its names one per line inside the quoted field (a
// database name never holds a line end). JSON lines: recorded_in is an array.
class AuditReport {
 public:
  struct Entry {
    std::string_view status;
    std::string_view path;
    std::string_view size;
    std::string_view crc;
    std::string folder;                    // native
    std::vector<std::string> recorded_in;  // native
  };

  // Creates (replaces) the file and writes the CSV header. Throws Error naming the file.
  AuditReport(const std::string& path, ReportFormat format);

  // Throws Error when the line cannot be written.
  void Line(const Entry& entry);
  // Throws Error when the file cannot be closed cleanly.
  void Close();

 private:
  ReportFormat format_;
  OutputFile file_;
};

}  // namespace morvelin
