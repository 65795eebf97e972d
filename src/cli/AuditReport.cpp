/*
 * Turns each audit entry into one line of CSV or JSON, by the format chosen at construction, and
 * hands it to the output file at once. The constructor writes the CSV header ahead of any entry.
 * Close commits the file and belongs after the last line.
 */
#include "cli/AuditReport.h"

#include "cli/Report.h"

namespace morvelin {

namespace {

std::string CsvLine(const AuditReport::Entry& e) {
  std::string recorded;
  for (const std::string& name : e.recorded_in) {
    if (!recorded.empty()) recorded += '\n';
    recorded += name;
  }
  return CsvField(e.status) + "," + CsvField(e.path) + "," + CsvField(e.size) + "," +
         CsvField(e.crc) + "," + CsvField(e.folder) + "," + CsvField(recorded) + "\n";
}

std::string JsonLine(const AuditReport::Entry& e) {
  std::string recorded = "[";
  for (const std::string& name : e.recorded_in) {
    // The opening bracket is already one character, so only a size above 1 means that a name
    // stands before this one.
    if (recorded.size() > 1) recorded += ',';
    recorded += JsonString(name);
  }
  recorded += ']';
  return "{\"status\":" + JsonString(e.status) + ",\"path\":" + JsonString(e.path) +
         ",\"size\":" + JsonString(e.size) + ",\"crc\":" + JsonString(e.crc) +
         ",\"folder\":" + JsonString(e.folder) + ",\"recorded_in\":" + recorded + "}\n";
}

}  // namespace

AuditReport::AuditReport(const std::string& path, ReportFormat format)
    : format_(format), file_(path, kLogOutput) {
  if (format_ == ReportFormat::kCsv) file_.Write("status,path,size,crc,folder,recorded_in\n");
}

void AuditReport::Line(const Entry& entry) {
  file_.Write(format_ == ReportFormat::kCsv ? CsvLine(entry) : JsonLine(entry));
}

void AuditReport::Close() { file_.Commit(); }

}  // namespace morvelin
