#include "core/Mask.h"

#include <cstddef>

#include "core/Utf8.h"

namespace morvelin {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Length in bytes of the character at text[pos].
std::size_t CharLength(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  NextChar(text, end);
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
        if (FoldLetter(NextChar(mask, mn)) == FoldLetter(NextChar(name, nn))) {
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
