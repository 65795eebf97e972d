// The settings and list files' text: decoding file bytes (the UTF-8 mark, else Windows-1251,
// up to the first NUL), encoding native text back, the general file's key lookup and the text
// copy's line breaks. Input: the key, a LF, then the file's bytes (no LF: the whole input is
// the file, the key empty).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../support/RecordOracle.h"
#include "FuzzCheck.h"
#include "Utf8.h"
#include "core/Cp1251.h"
#include "core/SettingsText.h"

namespace {

using morvelin::fuzz::IsUtf8;
using morvelin::fuzz::NextUtf8;

constexpr std::string_view kMark = "\xEF\xBB\xBF";
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// UTF-8 read straight: well-formed characters kept, any other byte one U+FFFD.
std::string ReferenceUtf8(std::string_view bytes) {
  std::string text;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (NextUtf8(bytes, pos)) {
      text.append(bytes.substr(start, pos - start));
    } else {
      text.append(kFffd);
      ++pos;
    }
  }
  return text;
}

// The letter pairs of the lookup, written out: Latin, and the Cyrillic letters Windows-1251
// holds (with the rest of Ѐ-Џ). Indexed by code point; every letter here is below U+0500.
constexpr char32_t kPairedBelow = 0x500;

const std::vector<char32_t>& LowerOf() {
  static const std::vector<char32_t> lower = [] {
    std::vector<char32_t> table(kPairedBelow);
    for (char32_t c = 0; c < kPairedBelow; ++c) table[c] = c;
    for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = c - 'A' + 'a';
    const std::string_view upper = "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏҐ";
    const std::string_view small = "абвгдежзийклмнопрстуфхцчшщъыьэюяѐёђѓєѕіїјљњћќѝўџґ";
    std::size_t u = 0, s = 0;
    while (u < upper.size()) {
      const char32_t big = *NextUtf8(upper, u);
      FUZZ_CHECK(big < kPairedBelow);
      table[big] = *NextUtf8(small, s);
    }
    FUZZ_CHECK(s == small.size());
    return table;
  }();
  return lower;
}

std::vector<char32_t> Folded(std::string_view text) {
  std::vector<char32_t> folded;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const auto c = NextUtf8(text, pos)) {
      folded.push_back(*c < kPairedBelow ? LowerOf()[*c] : *c);
    } else {
      folded.push_back(0x110000 + static_cast<unsigned char>(text[pos++]));
    }
  }
  return folded;
}

std::string ReferenceLookup(const std::vector<std::string>& lines, std::string_view key) {
  const std::vector<char32_t> wanted = Folded(key);
  for (const std::string& line : lines) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos && Folded(line.substr(0, equals)) == wanted)
      return line.substr(equals + 1);
  }
  return "";
}

// Swaps the case of Latin letters: the same key to the lookup.
std::string SwapAsciiCase(std::string_view text) {
  std::string swapped(text);
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return swapped;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string_view line : morvelin::oracle::SplitLines(text)) lines.emplace_back(line);
  return lines;
}

std::string_view UpToNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// Decoding any bytes gives valid UTF-8 without NUL, by the mark rule.
std::string CheckDecode(std::string_view bytes) {
  const std::string text = morvelin::DecodeTextFile(bytes);
  FUZZ_CHECK(IsUtf8(text));
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  if (bytes.starts_with(kMark)) {
    FUZZ_CHECK(text == ReferenceUtf8(UpToNul(bytes.substr(kMark.size()))));
  } else {
    FUZZ_CHECK(text == morvelin::Cp1251ToNative(UpToNul(bytes)));
  }
  return text;
}

// Native text is written in a form that reads back as the same text; it is Windows-1251
// whenever that form reads back right, else the mark and the text's own bytes.
void CheckEncode(std::string_view native) {
  const std::string bytes = morvelin::EncodeTextFile(native);
  const bool valid = IsUtf8(native);
  if (valid && native.find('\0') == std::string_view::npos) {
    FUZZ_CHECK(morvelin::DecodeTextFile(bytes) == native);
  }
  const bool cp1251_reads_back =
      morvelin::Cp1251CanHold(native) && !morvelin::NativeToCp1251(native).starts_with(kMark);
  if (cp1251_reads_back) {
    FUZZ_CHECK(bytes == morvelin::NativeToCp1251(native));
  } else {
    FUZZ_CHECK(bytes.size() == kMark.size() + native.size());
    FUZZ_CHECK(bytes.starts_with(kMark) && bytes.ends_with(native));
  }
  if (!valid) FUZZ_CHECK(!cp1251_reads_back);
}

void CheckLookup(const std::vector<std::string>& lines, std::string_view key) {
  FUZZ_CHECK(morvelin::LookupSetting(lines, key) == ReferenceLookup(lines, key));
  // Keys that some line does hold, as written and in the other case.
  std::size_t tried = 0;
  for (const std::string& line : lines) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (++tried > 4) break;
    const std::string own = line.substr(0, equals);
    const std::string value = morvelin::LookupSetting(lines, own);
    FUZZ_CHECK(value == ReferenceLookup(lines, own));
    FUZZ_CHECK(morvelin::LookupSetting(lines, SwapAsciiCase(own)) == value);
  }
}

// The text copy: what the window holds ("\n" breaks) is written with CR LF and read back the
// same; what a file holds reads with the same lines as the line rule gives.
void CheckTextCopy(std::string_view text) {
  const std::string window = morvelin::LfBreaks(text);
  FUZZ_CHECK(window.find('\r') == std::string::npos);
  FUZZ_CHECK(morvelin::LfBreaks(window) == window);
  const std::string written = morvelin::CrLfBreaks(window);
  FUZZ_CHECK(written.size() == window.size() + static_cast<std::size_t>(
                                                   std::count(window.begin(), window.end(), '\n')));
  FUZZ_CHECK(morvelin::LfBreaks(written) == window);
  if (text.find('\0') == std::string_view::npos) {
    const auto lines = morvelin::oracle::SplitLines(text);
    FUZZ_CHECK(morvelin::oracle::SplitLines(window) == lines);
    FUZZ_CHECK(morvelin::oracle::SplitLines(written) == lines);
  }
  if (IsUtf8(text) && text.find('\0') == std::string_view::npos) {
    const std::string reread =
        morvelin::LfBreaks(morvelin::DecodeTextFile(morvelin::EncodeTextFile(written)));
    FUZZ_CHECK(reread == window);
  }
}

// A line list written as the window writes one (each line and CR LF, encoded) reads back as
// the same lines.
void CheckLineList(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  FUZZ_CHECK(Lines(morvelin::DecodeTextFile(morvelin::EncodeTextFile(text))) == lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view key = lf == std::string_view::npos ? "" : input.substr(0, lf);
  const std::string_view file = lf == std::string_view::npos ? input : input.substr(lf + 1);

  const std::string text = CheckDecode(file);
  CheckDecode(input);
  CheckEncode(text);
  CheckEncode(input);
  const std::vector<std::string> lines = Lines(text);
  CheckLookup(lines, key);
  CheckLookup(Lines(file), key);  // lines of any bytes, not only decoded ones
  CheckTextCopy(text);
  CheckTextCopy(file);
  CheckLineList(lines);
  return 0;
}
