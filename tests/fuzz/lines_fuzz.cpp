// The readers of text files: LineSplitter (settings and list files) and ForEachRecord (the
// database reader: lines, the cutting rule that turns a line into a record or skips it). Both
// are checked against the plain reading of their rules in support/RecordOracle.h, and
// FormatRecordLine against the reader.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../support/RecordOracle.h"
#include "FuzzCheck.h"
#include "core/Lines.h"
#include "core/RecordLine.h"

namespace {

using morvelin::fuzz::IsViewInto;

std::vector<std::string_view> SplitterLines(std::string_view text) {
  std::vector<std::string_view> lines;
  morvelin::LineSplitter splitter(text);
  std::string_view line;
  while (splitter.Next(line)) lines.push_back(line);
  // Used up, it stays used up.
  FUZZ_CHECK(!splitter.Next(line));
  return lines;
}

std::vector<morvelin::IdentRecord> Records(std::string_view text) {
  std::vector<morvelin::IdentRecord> records;
  morvelin::ForEachRecord(text, [&](const morvelin::IdentRecord& r) { records.push_back(r); });
  return records;
}

// The same views into the text, not only equal texts.
bool SameView(std::string_view a, std::string_view b) {
  return a == b && (a.empty() || a.data() == b.data());
}

// The database reader finds, in its one pass, the records that splitting the text into lines
// and cutting each line finds, and its fields view the text: the index keeps them without
// copying.
void CheckRecords(std::string_view text) {
  const std::vector<morvelin::IdentRecord> records = Records(text);
  const std::vector<morvelin::IdentRecord> expected = morvelin::oracle::ReadRecords(text);
  FUZZ_CHECK(records.size() == expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    FUZZ_CHECK(SameView(records[i].CrcField, expected[i].CrcField));
    FUZZ_CHECK(SameView(records[i].SizeField, expected[i].SizeField));
    FUZZ_CHECK(SameView(records[i].NameField, expected[i].NameField));
    FUZZ_CHECK(IsViewInto(records[i].CrcField, text));
    FUZZ_CHECK(IsViewInto(records[i].SizeField, text));
    FUZZ_CHECK(IsViewInto(records[i].NameField, text));
  }
}

// The line splitter of the settings and list files gives the lines of the plain reading, as
// views in order, each after the previous one and its line end.
void CheckSplitting(std::string_view text, const std::vector<std::string_view>& expected) {
  const std::vector<std::string_view> lines = SplitterLines(text);
  FUZZ_CHECK(lines.size() == expected.size());
  const char* previous_end = text.data();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(SameView(lines[i], expected[i]));
    FUZZ_CHECK(IsViewInto(lines[i], text));
    if (!lines[i].empty()) FUZZ_CHECK(lines[i].data() >= previous_end);
    if (!lines[i].empty()) previous_end = lines[i].data() + lines[i].size();
  }
}

// FormatRecordLine writes one line that the reader cuts back into the same three texts.
void CheckFormatRoundTrip(const std::vector<std::string_view>& pieces) {
  if (pieces.size() < 3) return;
  const std::string_view crc = pieces[0], size = pieces[1], name = pieces[2];
  if (crc.find(';') != std::string_view::npos || size.find(';') != std::string_view::npos) return;
  const std::string written = morvelin::FormatRecordLine(crc, size, name);
  FUZZ_CHECK(written.size() == crc.size() + size.size() + name.size() + 4);
  FUZZ_CHECK(written.ends_with("\r\n"));
  const std::vector<std::string_view> read = morvelin::oracle::SplitLines(written);
  FUZZ_CHECK(read.size() == 1);
  FUZZ_CHECK(read[0] == std::string_view(written).substr(0, written.size() - 2));
  CheckRecords(written);
  const std::vector<morvelin::IdentRecord> records = Records(written);
  FUZZ_CHECK(records.size() == (morvelin::oracle::ParseRecordLine(read[0]) ? 1u : 0u));
  if (!records.empty()) {
    FUZZ_CHECK(records[0].CrcField == crc);
    FUZZ_CHECK(records[0].SizeField == size);
    FUZZ_CHECK(records[0].NameField == name);
  }
}

// A line list written as the settings and list files are (each line, the last one too,
// followed by CR LF) reads back as the same lines; an empty list is zero bytes, no lines.
void CheckLineListRoundTrip(const std::vector<std::string_view>& lines) {
  std::string written;
  for (const std::string_view line : lines) written.append(line).append("\r\n");
  const std::vector<std::string_view> read = SplitterLines(written);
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
  const std::vector<std::string_view> lines = morvelin::oracle::SplitLines(text);
  CheckSplitting(text, lines);
  CheckRecords(text);
  CheckFormatRoundTrip(lines);
  CheckLineListRoundTrip(lines);
  CheckTexts(data, size);
  return 0;
}
