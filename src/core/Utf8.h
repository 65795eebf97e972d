#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvelin {

// The well-formed UTF-8 character at text[pos] (no overlong forms, no surrogates, nothing
// above U+10FFFF): its code point and its length in bytes; length 0 when the bytes there do
// not form one (a stray or truncated sequence). Requires: pos < text.size().
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};
Utf8Char Utf8CharAt(std::string_view text, std::size_t pos);

// Stands for a byte that starts no well-formed character: kLoneByte + the byte, above every
// code point, so that it equals only the same byte.
inline constexpr char32_t kLoneByte = 0x110000;

// The character at text[pos] for comparisons, moving pos past it; a byte that starts no
// well-formed character is one character of its own (kLoneByte + byte).
char32_t NextChar(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of the code point c (at most U+10FFFF). Inline: the conversions of
// names call it for every character.
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Lower case for the letters this tool's names are written with: Latin, and the Cyrillic
// letters of Windows-1251 (А-Я, Ѐ-Џ with Ё, Ґ). Every other character unchanged.
char32_t FoldLetter(char32_t c);

}  // namespace morvelin
