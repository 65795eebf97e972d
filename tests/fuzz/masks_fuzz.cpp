// Mask text cut by SplitMasks, each mask then matched against a file name. The pieces must
// give the text back; MatchesMask must agree with a plain wildcard matcher over characters:
// "*" any run (also none), "?" one character, Latin and Cyrillic letters without regard to
// case, a byte that is not UTF-8 one character equal only to itself. A mask that ends in "."
// and stars may also match a name without that ending (Windows' "*.*" rule).
//
// Input: the file name, a NUL, then the mask text. Without a NUL the input is both.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "Utf8.h"
#include "core/Mask.h"
#include "runs/export/Export.h"

namespace {

// Characters above every code point stand for bytes that are not UTF-8.
constexpr char32_t kLoneByte = 0x110000;

struct Chars {
  std::vector<char32_t> codes;
  bool known = true;  // every character is one whose case rules are settled (see Fold)
};

// Lower case as Unicode defines it for the letters file names here are written with: Latin
// A-Z, Cyrillic U+0400-U+042F (Ѐ-Џ and А-Я) and Ґ. Other letters (Greek, say) may or may
// not fold; names holding them are checked only one way.
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c == 0x0490) return 0x0491;
  return c;
}

bool Known(char32_t c) {
  return c < 0x80 || (c >= 0x0400 && c <= 0x045F) || c == 0x0490 || c == 0x0491 || c >= kLoneByte;
}

Chars Decode(std::string_view text) {
  Chars chars;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const auto c = morvelin::fuzz::NextUtf8(text, pos)) {
      chars.codes.push_back(Fold(*c));
      chars.known = chars.known && Known(*c);
    } else {
      chars.codes.push_back(kLoneByte + static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  return chars;
}

// Dynamic programming over (name characters, mask characters): no backtracking subtleties.
bool ReferenceMatch(const std::vector<char32_t>& name, const std::vector<char32_t>& mask) {
  // row[j]: the name's first i characters match the mask's first j characters.
  std::vector<char> row(mask.size() + 1, 0), next(mask.size() + 1, 0);
  row[0] = 1;
  for (std::size_t j = 1; j <= mask.size(); ++j) row[j] = row[j - 1] && mask[j - 1] == '*';
  for (std::size_t i = 1; i <= name.size(); ++i) {
    next[0] = 0;
    for (std::size_t j = 1; j <= mask.size(); ++j) {
      const char32_t m = mask[j - 1];
      if (m == '*') {
        next[j] = next[j - 1] || row[j];
      } else {
        next[j] = row[j - 1] && (m == '?' || m == name[i - 1]);
      }
    }
    row.swap(next);
  }
  return row[mask.size()];
}

// The mask less a final "." followed by one or more "*", when it ends that way.
bool WithoutDotStars(std::string_view mask, std::string_view& rest) {
  std::size_t end = mask.size();
  while (end > 0 && mask[end - 1] == '*') --end;
  if (end == mask.size() || end == 0 || mask[end - 1] != '.') return false;
  rest = mask.substr(0, end - 1);
  return true;
}

// n: Decode(name), worked out once per input.
void CheckMask(std::string_view name, const Chars& n, std::string_view mask) {
  const bool matches = morvelin::MatchesMask(name, mask);
  if (mask.empty()) {
    FUZZ_CHECK(!matches);
    return;
  }
  if (!name.empty() && (mask == "*" || mask == "*.*")) FUZZ_CHECK(matches);
  if (name.empty()) return;  // a folder listing never yields an empty name
  // Keeps the quadratic reference cheap enough for millions of runs.
  if (name.size() * mask.size() > (1u << 16)) return;

  const Chars m = Decode(mask);
  const bool plain = ReferenceMatch(n.codes, m.codes);
  // What plain matching accepts is always accepted, whatever other letters do.
  if (plain) FUZZ_CHECK(matches);
  if (!n.known || !m.known) return;
  std::string_view shorter;
  const bool dot_rule = WithoutDotStars(mask, shorter) && !shorter.empty() &&
                        ReferenceMatch(n.codes, Decode(shorter).codes);
  FUZZ_CHECK(matches == (plain || dot_rule || mask == "*.*"));
  if (mask.find_first_of("*?") == std::string_view::npos) {
    // Without wildcards: exactly the names equal to the mask but for letter case.
    FUZZ_CHECK(matches == (n.codes == m.codes));
  }
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

void CheckSplit(std::string_view text, std::vector<std::string>& masks) {
  morvelin::SplitMasks(text, masks);
  // The pieces joined by ";" give the text back, but for one ";" at its very end.
  std::string joined;
  std::size_t semicolons = 0;
  for (std::size_t i = 0; i < masks.size(); ++i) {
    FUZZ_CHECK(masks[i].find(';') == std::string::npos);
    if (i > 0) joined += ';';
    joined += masks[i];
  }
  for (const char c : text) semicolons += c == ';';
  if (text.ends_with(';')) joined += ';';
  FUZZ_CHECK(joined == text);
  const std::size_t expected = text.empty() ? 0 : semicolons + (text.ends_with(';') ? 0 : 1);
  FUZZ_CHECK(masks.size() == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view name = nul == std::string_view::npos ? input : input.substr(0, nul);
  const std::string_view mask_text = nul == std::string_view::npos ? input : input.substr(nul + 1);

  std::vector<std::string> masks{"left over from an earlier call"};
  CheckSplit(mask_text, masks);
  const Chars name_chars = Decode(name);
  for (const std::string& mask : masks) CheckMask(name, name_chars, Trimmed(mask));
  // Untrimmed and unsplit too: the matcher never sees worse, but must not trip over it.
  CheckMask(name, name_chars, mask_text);
  CheckMask(name, name_chars, name);
  return 0;
}
