// The reader of every text file: splitting at CR LF / CR / LF up to the first NUL, and the
// cutting rule that turns a database line into a record (or skips it). Each is checked
// against a plain reading of its rules, and FormatRecordLine against ParseRecordLine.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/Lines.h"
#include "core/RecordLine.h"

namespace {

using morvelin::fuzz::IsViewInto;

// Lines by another route: every line end becomes one LF, then the text is cut at each LF.
std::vector<std::string> ReferenceLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string normal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normal += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normal += text[i];
    }
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < normal.size()) {
    const std::size_t lf = normal.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(normal.substr(start));
      break;
    }
    lines.push_back(normal.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

struct Fields {
  std::string crc, size, name;
};

// The cutting rule read straight: trim bytes <= 0x20 for the length test only, "//" on the
// line itself, then cut the untrimmed line at its first two ";".
std::optional<Fields> ReferenceRecord(std::string_view line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && static_cast<unsigned char>(line[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(line[end - 1]) <= 0x20) --end;
  if (end - begin <= 25) return std::nullopt;
  if (line.size() >= 2 && line[0] == '/' && line[1] == '/') return std::nullopt;
  Fields f;
  std::string rest(line);
  if (const auto semi = rest.find(';'); semi != std::string::npos) {
    f.crc = rest.substr(0, semi);
    rest = rest.substr(semi + 1);
  }
  if (const auto semi = rest.find(';'); semi != std::string::npos) {
    f.size = rest.substr(0, semi);
    f.name = rest.substr(semi + 1);
  } else {
    f.name = rest;
  }
  return f;
}

void CheckRecord(std::string_view line) {
  const auto record = morvelin::ParseRecordLine(line);
  const auto expected = ReferenceRecord(line);
  FUZZ_CHECK(record.has_value() == expected.has_value());
  if (!record) return;
  FUZZ_CHECK(record->CrcField == expected->crc);
  FUZZ_CHECK(record->SizeField == expected->size);
  FUZZ_CHECK(record->NameField == expected->name);
  // The fields view the line itself: the index keeps them without copying.
  FUZZ_CHECK(IsViewInto(record->CrcField, line));
  FUZZ_CHECK(IsViewInto(record->SizeField, line));
  FUZZ_CHECK(IsViewInto(record->NameField, line));
}

void CheckSplitting(std::string_view text) {
  const std::vector<std::string> expected = ReferenceLines(text);
  const std::vector<std::string_view> lines = morvelin::SplitLines(text);
  FUZZ_CHECK(lines.size() == expected.size());
  const char* previous_end = text.data();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i] == expected[i]);
    // Views in order, each after the previous one and its line end.
    FUZZ_CHECK(IsViewInto(lines[i], text));
    if (!lines[i].empty()) FUZZ_CHECK(lines[i].data() >= previous_end);
    if (!lines[i].empty()) previous_end = lines[i].data() + lines[i].size();
  }
  // The incremental splitter gives the same lines, then stays used up.
  morvelin::LineSplitter splitter(text);
  std::string_view line;
  std::size_t count = 0;
  while (splitter.Next(line)) {
    FUZZ_CHECK(count < lines.size());
    FUZZ_CHECK(line == lines[count]);
    ++count;
  }
  FUZZ_CHECK(count == lines.size());
  FUZZ_CHECK(!splitter.Next(line));

  for (const std::string_view l : lines) CheckRecord(l);
}

// FormatRecordLine writes one line that the reader cuts back into the same three texts.
void CheckFormatRoundTrip(const std::vector<std::string_view>& pieces) {
  if (pieces.size() < 3) return;
  const std::string_view crc = pieces[0], size = pieces[1], name = pieces[2];
  if (crc.find(';') != std::string_view::npos || size.find(';') != std::string_view::npos) return;
  const std::string written = morvelin::FormatRecordLine(crc, size, name);
  FUZZ_CHECK(written.size() == crc.size() + size.size() + name.size() + 4);
  FUZZ_CHECK(written.ends_with("\r\n"));
  const std::vector<std::string_view> read = morvelin::SplitLines(written);
  FUZZ_CHECK(read.size() == 1);
  FUZZ_CHECK(read[0] == std::string_view(written).substr(0, written.size() - 2));
  CheckRecord(read[0]);
  const auto record = morvelin::ParseRecordLine(read[0]);
  if (record) {
    FUZZ_CHECK(record->CrcField == crc);
    FUZZ_CHECK(record->SizeField == size);
    FUZZ_CHECK(record->NameField == name);
  }
}

// A line list written as the settings and list files are (each line, the last one too,
// followed by CR LF) reads back as the same lines; an empty list is zero bytes, no lines.
void CheckLineListRoundTrip(const std::vector<std::string_view>& lines) {
  std::string written;
  for (const std::string_view line : lines) written.append(line).append("\r\n");
  const std::vector<std::string_view> read = morvelin::SplitLines(written);
  FUZZ_CHECK(read.size() == lines.size());
  for (std::size_t i = 0; i < read.size(); ++i) FUZZ_CHECK(read[i] == lines[i]);
}

void CheckTexts(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return;
  std::uint64_t length;
  std::uint32_t crc;
  std::memcpy(&length, data, sizeof length);
  std::memcpy(&crc, data + 8, sizeof crc);
  const std::string size_text = morvelin::SizeText(length);
  const std::string crc_text = morvelin::CrcText(crc);
  const std::string digits = std::to_string(length);
  FUZZ_CHECK(size_text.size() == (digits.size() < 12 ? 12 : digits.size()));
  FUZZ_CHECK(size_text.ends_with(digits));
  FUZZ_CHECK(size_text.find_first_not_of('0') == size_text.size() - digits.size() || length == 0);
  FUZZ_CHECK(crc_text.size() == 11 && crc_text[0] == '0');
  FUZZ_CHECK(std::stoull(crc_text) == crc);
  FUZZ_CHECK(morvelin::RecordKey(crc_text, size_text) == crc_text + size_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckSplitting(text);
  CheckRecord(text);  // a whole input as one line, line ends and NULs included
  const std::vector<std::string_view> lines = morvelin::SplitLines(text);
  CheckFormatRoundTrip(lines);
  CheckLineListRoundTrip(lines);
  CheckTexts(data, size);
  return 0;
}
