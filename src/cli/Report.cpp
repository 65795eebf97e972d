/*
 * Turns each outcome into one CSV record or one JSON object and hands it to the output file as a
 * single write. The format and the choice of member columns are fixed at construction, so the CSV
 * header and the lines below it agree on their columns.
 */
#include "cli/Report.h"

namespace morvelin {

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // An inner quote gets a second one before it: a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Each line is one write straight to the system (kLogOutput): nothing waits in a buffer of ours
// when the process dies.
ReportWriter::ReportWriter(const std::string& path, ReportFormat format, bool with_members)
    : format_(format), with_members_(with_members), file_(path, kLogOutput) {
  if (format_ == ReportFormat::kCsv)
    file_.Write(with_members_ ? "source,target,outcome,reason,archive,member\n"
                              : "source,target,outcome,reason\n");
}

void ReportWriter::Line(std::string_view source, std::string_view target, std::string_view outcome,
                        std::string_view reason, std::string_view archive,
                        std::string_view member) {
  std::string line;
  if (format_ == ReportFormat::kCsv) {
    line = CsvField(source) + "," + CsvField(target) + "," + CsvField(outcome) + "," +
           CsvField(reason);
    // Without the member columns both arguments are dropped, which keeps four fields under the
    // four-column header.
    if (with_members_) line += "," + CsvField(archive) + "," + CsvField(member);
    line += "\n";
  } else {
    line = "{\"source\":" + JsonString(source) + ",\"target\":" + JsonString(target) +
           ",\"outcome\":" + JsonString(outcome) + ",\"reason\":" + JsonString(reason);
    if (with_members_)
      line += ",\"archive\":" + JsonString(archive) + ",\"member\":" + JsonString(member);
    line += "}\n";
  }
  file_.Write(line);
}

void ReportWriter::Close() { file_.Commit(); }

}  // namespace morvelin
