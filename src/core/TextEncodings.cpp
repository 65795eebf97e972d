/*
 * Maps encoding names to TextEncoding values and back, and turns text of a forced encoding into
 * UTF-8. SingleByteToUtf8 hands Windows-1251 text whole to Cp1251ToNative, returns UTF-8 as it
 * came, and takes the other two encodings byte by byte through SingleByteChar, which looks up the
 * tables. IsUtf8 stands apart from the conversions: it only walks a text, leaving the judgement of
 * each non-ASCII character to Utf8CharAt. Nothing is kept between calls.
 */
#include "core/TextEncodings.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/Cp1251.h"
#include "core/Utf8.h"

namespace morvelin {

namespace {

// The upper halves (0x80-0xFF) of the two DOS and Unix Cyrillic code pages; both map every
// byte, so every text in them decodes.
constexpr std::array<char16_t, 128> kCp866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};
constexpr std::array<char16_t, 128> kKoi8r = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580,
    0x2584, 0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451,
    0x2553, 0x2554, 0x2555, 0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x00A9, 0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441,
    0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413, 0x0425, 0x0418, 0x0419, 0x041A,
    0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

// Plain arithmetic rather than tolower, so the locale has no say; bytes from 0x80 up pass
// unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  // Must come before the loop, which indexes b by the length of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace

// Compares whole names and trims nothing: "UTF8" gives kUtf8, while "utf-8 " with a trailing space
// gives nullopt.
std::optional<TextEncoding> EncodingByName(std::string_view name) {
  for (std::string_view n : {"cp1251", "windows-1251"})
    if (SameLetters(name, n)) return TextEncoding::kCp1251;
  for (std::string_view n : {"utf-8", "utf8"})
    if (SameLetters(name, n)) return TextEncoding::kUtf8;
  for (std::string_view n : {"cp866", "ibm866"})
    if (SameLetters(name, n)) return TextEncoding::kCp866;
  for (std::string_view n : {"koi8-r", "koi8r"})
    if (SameLetters(name, n)) return TextEncoding::kKoi8r;
  return std::nullopt;
}

// The views point at string literals, so they stay valid for the whole run; EncodingByName turns
// each name back into the same value.
std::string_view EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kCp1251:
      return "cp1251";
    case TextEncoding::kUtf8:
      return "utf-8";
    case TextEncoding::kCp866:
      return "cp866";
    case TextEncoding::kKoi8r:
      return "koi8-r";
  }
  // Reached only by a value outside the four enumerators; without it such a value would run off
  // the function's end.
  return "cp1251";
}

char32_t SingleByteChar(TextEncoding encoding, unsigned char byte) {
  if (byte < 0x80) return byte;
  switch (encoding) {
    case TextEncoding::kCp866:
      // The tables start at byte 0x80, hence the subtraction: byte 0x80 takes kCp866[0], which is
      // 0x0410. Bytes below 0x80 have already returned, so the index stays within 0 to 127.
      return kCp866[byte - 0x80];
    case TextEncoding::kKoi8r:
      return kKoi8r[byte - 0x80];
    case TextEncoding::kCp1251:
    // Ruled out by the precondition; a high byte passed with kUtf8 would be read as Windows-1251.
    case TextEncoding::kUtf8:
      break;
  }
  // Windows-1251 has no table here: the byte is converted as a text of length one and its first
  // character decoded again. The converted text must not be empty, as Utf8CharAt reads text[pos]
  // before any check.
  std::size_t pos = 0;
  const char one = static_cast<char>(byte);
  const std::string native = Cp1251ToNative(std::string_view(&one, 1));
  return Utf8CharAt(native, pos).code;
}

std::string SingleByteToUtf8(std::string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::kCp1251) return Cp1251ToNative(text);
  if (encoding == TextEncoding::kUtf8) return std::string(text);
  std::string out;
  // Two bytes hold any character below U+0800, the Cyrillic letters included; box-drawing
  // characters take three, and the string then grows as needed.
  out.reserve(text.size() * 2);
  for (const char c : text)
    AppendUtf8(out, SingleByteChar(encoding, static_cast<unsigned char>(c)));
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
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

// The index i rests on the start of a character at every turn. An empty text passes.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Eight ASCII bytes at a time: most of every DAT.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      // Copied because the text may start at any address, where a direct 64-bit read could be
      // misaligned. Byte order does not matter, the mask being the same for each byte.
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = Utf8CharAt(text, i);
    // Has to return here: adding a length of 0 would leave i in place and loop forever.
    if (c.length == 0) return false;
    i += c.length;
  }
  return true;
}

}  // namespace morvelin
