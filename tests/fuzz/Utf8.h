#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace morvelin::fuzz {

// One well-formed UTF-8 character at text[pos] (the Unicode standard's table of well-formed
// byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF): its code point,
// and pos moved past it; nullopt, pos unchanged, when the bytes there are not one.
inline std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t left = text.size() - pos;
  const unsigned char b0 = at(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
  };
  if (in(b0, 0xC2, 0xDF)) {
    if (left < 2 || !in(at(pos + 1), 0x80, 0xBF)) return std::nullopt;
    const char32_t c = (char32_t(b0 & 0x1F) << 6) | (at(pos + 1) & 0x3F);
    pos += 2;
    return c;
  }
  if (in(b0, 0xE0, 0xEF)) {
    if (left < 3) return std::nullopt;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!in(at(pos + 1), lo, hi) || !in(at(pos + 2), 0x80, 0xBF)) return std::nullopt;
    const char32_t c =
        (char32_t(b0 & 0x0F) << 12) | (char32_t(at(pos + 1) & 0x3F) << 6) | (at(pos + 2) & 0x3F);
    pos += 3;
    return c;
  }
  if (in(b0, 0xF0, 0xF4)) {
    if (left < 4) return std::nullopt;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!in(at(pos + 1), lo, hi) || !in(at(pos + 2), 0x80, 0xBF) || !in(at(pos + 3), 0x80, 0xBF))
      return std::nullopt;
    const char32_t c = (char32_t(b0 & 0x07) << 18) | (char32_t(at(pos + 1) & 0x3F) << 12) |
                       (char32_t(at(pos + 2) & 0x3F) << 6) | (at(pos + 3) & 0x3F);
    pos += 4;
    return c;
  }
  return std::nullopt;
}

inline bool IsUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!NextUtf8(text, pos)) return false;
  }
  return true;
}

}  // namespace morvelin::fuzz
