#include "core/SettingsText.h"

#include "core/Cp1251.h"

#include <cstddef>

namespace morvelin {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Stands for a byte that starts no well-formed character: above every code point, so that it
// equals only the same byte.
constexpr char32_t kLoneByte = 0x110000;

std::string_view UpToNul(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

// The well-formed UTF-8 character at text[pos] (no overlong forms, no surrogates, nothing
// above U+10FFFF): its code point and length; length 0 when the bytes there are not one.
struct Char {
  char32_t code;
  std::size_t length;
};

Char CharAt(std::string_view text, std::size_t pos) {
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
    return {0, 0};
  }
  if (text.size() - pos <= tail) return {0, 0};
  for (std::size_t k = 1; k <= tail; ++k) {
    const auto next = static_cast<unsigned char>(text[pos + k]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (next & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, tail + 1};
}

// UTF-8 as the window's text controls take it: each byte that starts no well-formed character
// becomes one U+FFFD, and decoding goes on at the next byte.
std::string ValidUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Char c = CharAt(bytes, pos);
    if (c.length == 0) {
      text.append(kReplacement);
      ++pos;
    } else {
      text.append(bytes.substr(pos, c.length));
      pos += c.length;
    }
  }
  return text;
}

// Lower case for the letters these files are written with: Latin, and the Cyrillic letters of
// Windows-1251 (А-Я, Ѐ-Џ with Ё, Ґ) — the same letters file-name masks fold.
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c == 0x0490) return 0x0491;
  return c;
}

// The next character of text for a comparison, folded; a byte that starts no well-formed
// character is one character of its own.
char32_t NextFolded(std::string_view text, std::size_t& pos) {
  const Char c = CharAt(text, pos);
  if (c.length == 0) return kLoneByte + static_cast<unsigned char>(text[pos++]);
  pos += c.length;
  return Fold(c.code);
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (NextFolded(a, i) != NextFolded(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace

std::string EncodeTextFile(std::string_view native) {
  if (Cp1251CanHold(native)) {
    std::string cp1251 = NativeToCp1251(native);
    if (!cp1251.starts_with(kUtf8Mark)) return cp1251;
  }
  std::string bytes(kUtf8Mark);
  bytes.append(native);
  return bytes;
}

std::string DecodeTextFile(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) return ValidUtf8(UpToNul(bytes.substr(kUtf8Mark.size())));
  return Cp1251ToNative(UpToNul(bytes));
}

std::string LookupSetting(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& line : lines) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (EqualsFolded(std::string_view(line).substr(0, equals), key)) return line.substr(equals + 1);
  }
  return std::string();
}

std::string CrLfBreaks(std::string_view text) {
  std::string copy;
  copy.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') copy += '\r';
    copy += c;
  }
  return copy;
}

std::string LfBreaks(std::string_view text) {
  std::string copy;
  copy.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      copy += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      copy += text[i];
    }
  }
  return copy;
}

}  // namespace morvelin
