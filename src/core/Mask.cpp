#include "core/Mask.h"

#include <cstddef>

namespace morvelin {

namespace {

// Bytes that do not start a valid UTF-8 sequence stand for themselves, above every code point,
// so that they equal only the same byte.
constexpr char32_t kLoneByte = 0x110000;

// Decodes the character at text[pos] and moves pos past it. Overlong forms, surrogates and
// truncated sequences are not characters: their first byte counts as one character.
char32_t Decode(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t tail;
  char32_t code;
  char32_t lowest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    tail = 1, code = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    tail = 2, code = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    tail = 3, code = lead & 0x07, lowest = 0x10000;
  } else {
    ++pos;
    return kLoneByte + lead;
  }
  if (text.size() - pos <= tail) {
    ++pos;
    return kLoneByte + lead;
  }
  for (std::size_t k = 1; k <= tail; ++k) {
    const auto next = static_cast<unsigned char>(text[pos + k]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kLoneByte + lead;
    }
    code = (code << 6) | (next & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return kLoneByte + lead;
  }
  pos += tail + 1;
  return code;
}

// Lower case for the letters that file names in this tool's databases are written with:
// Latin, and the Cyrillic letters of Windows-1251 (А-Я, Ѐ-Џ with Ё, Ґ).
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c == 0x0490) return 0x0491;
  return c;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Length in bytes of the character at text[pos].
std::size_t CharLength(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  Decode(text, end);
  return end - pos;
}

// ASCII without wildcards, and not a "." with stars after it (which has a second reading).
bool IsPlainAsciiTail(std::string_view text) {
  if (text.empty() || text.back() == '.') return false;
  for (const char c : text)
    if (c == '*' || c == '?' || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// "*" and "?" over whole characters, letters folded. Greedy with a return to the last "*":
// a later "*" can absorb anything an earlier one could, so only the last needs revisiting.
bool Wildcard(std::string_view name, std::string_view mask) {
  std::size_t n = 0, m = 0;
  std::size_t star_mask = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (m < mask.size()) {
      const char mc = mask[m];
      if (mc == '*') {
        star_mask = ++m;
        star_name = n;
        continue;
      }
      const char nc = name[n];
      if (static_cast<unsigned char>(mc) < 0x80 && static_cast<unsigned char>(nc) < 0x80) {
        if (mc == '?' || FoldAscii(mc) == FoldAscii(nc)) {
          ++m, ++n;
          continue;
        }
      } else if (mc == '?') {
        ++m;
        n += CharLength(name, n);
        continue;
      } else {
        std::size_t mn = m, nn = n;
        if (Fold(Decode(mask, mn)) == Fold(Decode(name, nn))) {
          m = mn, n = nn;
          continue;
        }
      }
    }
    if (star_mask == std::string_view::npos) return false;
    m = star_mask;
    star_name += CharLength(name, star_name);
    n = star_name;
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask.empty()) return false;
  if (mask == "*" || mask == "*.*") return true;
  if (mask[0] == '*' && IsPlainAsciiTail(mask.substr(1))) {
    // "*.txt" and the like: an ASCII byte is always a character of its own, so the name
    // matches when its last bytes are the tail, letters folded.
    const std::string_view tail = mask.substr(1);
    if (name.size() < tail.size()) return false;
    const std::string_view end = name.substr(name.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
      if (FoldAscii(end[i]) != FoldAscii(tail[i])) return false;
    return true;
  }
  if (Wildcard(name, mask)) return true;
  // A mask that ends in "." and stars also matches where the name simply ends, as on
  // Windows: "*.*" takes names without a dot, "report*.*" takes "report2024".
  std::size_t end = mask.size();
  while (end > 0 && mask[end - 1] == '*') --end;
  if (end == mask.size() || end == 0 || mask[end - 1] != '.') return false;
  return Wildcard(name, mask.substr(0, end - 1));
}

}  // namespace morvelin
