/*
 * Decodes UTF-8 strictly, one character at a time, with NextChar building on Utf8CharAt to step
 * over malformed bytes too, and folds letters for comparisons without regard to case.
 */
#include "core/Utf8.h"

namespace morvelin {

Utf8Char Utf8CharAt(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1};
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
    return {};
  }
  // Written as a subtraction so that nothing can overflow; a two-byte lead as the last byte gives
  // 1 <= 1 and fails.
  if (text.size() - pos <= tail) return {};
  for (std::size_t k = 1; k <= tail; ++k) {
    const auto next = static_cast<unsigned char>(text[pos + k]);
    if ((next & 0xC0) != 0x80) return {};
    code = (code << 6) | (next & 0x3F);
  }
  // The lead byte alone does not exclude these: E0 80 80 decodes to 0, below 0x800, and ED A0 80
  // to the surrogate 0xD800.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, tail + 1};
}

char32_t NextChar(std::string_view text, std::size_t& pos) {
  const Utf8Char c = Utf8CharAt(text, pos);
  // Moves one byte only, so a valid character right after a stray byte is still found.
  if (c.length == 0) return kLoneByte + static_cast<unsigned char>(text[pos++]);
  pos += c.length;
  return c.code;
}

char32_t FoldLetter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c == 0x0490) return 0x0491;
  return c;
}

}  // namespace morvelin
