#pragma once

// The reading rules of text files and database lines, read as plainly as they are stated: the
// oracle that the fast readers (LineSplitter, ForEachRecord) are checked against in the tests
// and the fuzz targets. Kept obvious on purpose, byte by byte, sharing no code with them;
// header-only so that the fuzz targets, which do not link the test support library, use it
// too.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/RecordLine.h"

namespace morvelin::oracle {

// The text up to its first NUL, cut into lines at CR LF, a lone CR and LF; the last line needs
// no line end. Views into text.
inline std::vector<std::string_view> SplitLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(begin, i - begin));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

// One line (without its line end) as a record, or nullopt when it is none: 25 characters or
// fewer once bytes <= 0x20 are trimmed from both ends, or "//" as its own first two
// characters. Fields are cut from the untrimmed line at its first two ";". Views into line.
inline std::optional<IdentRecord> ParseRecordLine(std::string_view line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && static_cast<unsigned char>(line[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(line[end - 1]) <= 0x20) --end;
  if (end - begin <= 25) return std::nullopt;
  if (line.substr(0, 2) == "//") return std::nullopt;
  IdentRecord record;
  std::string_view rest = line;
  if (const auto semi = rest.find(';'); semi != std::string_view::npos) {
    record.CrcField = rest.substr(0, semi);
    rest = rest.substr(semi + 1);
    if (const auto second = rest.find(';'); second != std::string_view::npos) {
      record.SizeField = rest.substr(0, second);
      rest = rest.substr(second + 1);
    }
  }
  record.NameField = rest;
  return record;
}

// The records of a database text: each line of SplitLines that ParseRecordLine takes.
inline std::vector<IdentRecord> ReadRecords(std::string_view text) {
  std::vector<IdentRecord> records;
  for (const std::string_view line : SplitLines(text)) {
    if (const auto record = ParseRecordLine(line)) records.push_back(*record);
  }
  return records;
}

}  // namespace morvelin::oracle
