#include "cli/Report.h"

#include "core/Utf8.h"

namespace morvelin {

std::string_view OutcomeWord(bool has_target, PlaceOutcome outcome) {
  if (!has_target) return "no-target";
  switch (outcome) {
    case PlaceOutcome::kMoved:
      return "moved";
    case PlaceOutcome::kExists:
      return "exists";
    case PlaceOutcome::kWouldMove:
      return "would-move";
    case PlaceOutcome::kNoTarget:
      return "no-target";
    case PlaceOutcome::kFailed:
    case PlaceOutcome::kNoFolder:
      break;
  }
  return "failed";
}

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

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    const std::size_t length = Utf8CharAt(text, pos).length;
    if (length == 0) {
      out += "\\udc";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++pos;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(pos, length));
      pos += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++pos;
  }
  out += '"';
  return out;
}

// Each line is one write straight to the system (LogFile): nothing waits in a buffer of ours
// when the process dies.
ReportWriter::ReportWriter(const std::string& path, ReportFormat format)
    : format_(format), file_(path) {
  if (format_ == ReportFormat::kCsv) file_.Write("source,target,outcome\n");
}

void ReportWriter::Line(std::string_view source, std::string_view target,
                        std::string_view outcome) {
  std::string line;
  if (format_ == ReportFormat::kCsv) {
    line = CsvField(source) + "," + CsvField(target) + "," + CsvField(outcome) + "\n";
  } else {
    line = "{\"source\":" + JsonString(source) + ",\"target\":" + JsonString(target) +
           ",\"outcome\":" + JsonString(outcome) + "}\n";
  }
  file_.Write(line);
}

void ReportWriter::Close() { file_.Close(); }

}  // namespace morvelin
