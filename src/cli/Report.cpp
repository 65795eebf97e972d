#include "cli/Report.h"

namespace morvelin {

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Each line is one write straight to the system (LogFile): nothing waits in a buffer of ours
// when the process dies.
ReportWriter::ReportWriter(const std::string& path, ReportFormat format)
    : format_(format), file_(path) {
  if (format_ == ReportFormat::kCsv) file_.Write("source,target,outcome,reason\n");
}

void ReportWriter::Line(std::string_view source, std::string_view target, std::string_view outcome,
                        std::string_view reason) {
  std::string line;
  if (format_ == ReportFormat::kCsv) {
    line = CsvField(source) + "," + CsvField(target) + "," + CsvField(outcome) + "," +
           CsvField(reason) + "\n";
  } else {
    line = "{\"source\":" + JsonString(source) + ",\"target\":" + JsonString(target) +
           ",\"outcome\":" + JsonString(outcome) + ",\"reason\":" + JsonString(reason) + "}\n";
  }
  file_.Write(line);
}

void ReportWriter::Close() { file_.Close(); }

}  // namespace morvelin
