#include "core/Cp1251.h"

#include "core/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace morvelin {

namespace {

// Code points of the bytes 0x80-0xFF. 0x98 is undefined in the code page; it maps to U+0098
// so that every byte string survives a decode and encode unchanged.
constexpr std::array<char32_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

struct Reverse {
  char32_t code;
  unsigned char byte;
};

// kHigh sorted by code point, for encoding by bisection.
constexpr std::array<Reverse, 128> kReverse = [] {
  std::array<Reverse, 128> r{};
  for (std::size_t i = 0; i < 128; ++i) r[i] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
  std::sort(r.begin(), r.end(), [](const Reverse& a, const Reverse& b) { return a.code < b.code; });
  return r;
}();

// Lower-case partner of each byte; upper-case letters of the code page map down, all other
// bytes to themselves.
constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> f{};
  for (std::size_t i = 0; i < 256; ++i) f[i] = static_cast<unsigned char>(i);
  for (unsigned c = 'A'; c <= 'Z'; ++c) f[c] = static_cast<unsigned char>(c + 0x20);
  for (unsigned c = 0xC0; c <= 0xDF; ++c) f[c] = static_cast<unsigned char>(c + 0x20);  // А-Я
  constexpr unsigned char kPairs[][2] = {
      {0x80, 0x90},  // Ђ ђ
      {0x81, 0x83},  // Ѓ ѓ
      {0x8A, 0x9A},  // Љ љ
      {0x8C, 0x9C},  // Њ њ
      {0x8D, 0x9D},  // Ќ ќ
      {0x8E, 0x9E},  // Ћ ћ
      {0x8F, 0x9F},  // Џ џ
      {0xA1, 0xA2},  // Ў ў
      {0xA3, 0xBC},  // Ј ј
      {0xA5, 0xB4},  // Ґ ґ
      {0xA8, 0xB8},  // Ё ё
      {0xAA, 0xBA},  // Є є
      {0xAF, 0xBF},  // Ї ї
      {0xB2, 0xB3},  // І і
      {0xBD, 0xBE},  // Ѕ ѕ
  };
  for (const auto& p : kPairs) f[p[0]] = p[1];
  return f;
}();

std::optional<unsigned char> EncodeOne(char32_t code) {
  if (code < 0x80) return static_cast<unsigned char>(code);
  const auto it = std::lower_bound(kReverse.begin(), kReverse.end(), code,
                                   [](const Reverse& r, char32_t c) { return r.code < c; });
  if (it == kReverse.end() || it->code != code) return std::nullopt;
  return it->byte;
}

}  // namespace

std::string Cp1251ToNative(std::string_view cp1251) {
  std::string out;
  out.reserve(cp1251.size() * 2);
  for (const char ch : cp1251) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      AppendUtf8(out, kHigh[b - 0x80]);
    }
  }
  return out;
}

std::string NativeToCp1251(std::string_view native) {
  std::string out;
  out.reserve(native.size());
  std::size_t i = 0;
  while (i < native.size()) {
    const Utf8Char decoded = Utf8CharAt(native, i);
    if (decoded.length == 0) {
      // Not UTF-8: the byte is taken to be 8-bit text already.
      out.push_back(native[i]);
      ++i;
      continue;
    }
    const auto byte = EncodeOne(decoded.code);
    out.push_back(byte ? static_cast<char>(*byte) : '?');
    i += decoded.length;
  }
  return out;
}

bool Cp1251CanHold(std::string_view native) {
  std::size_t i = 0;
  while (i < native.size()) {
    const Utf8Char decoded = Utf8CharAt(native, i);
    // A byte that is not UTF-8 is copied as it is, but decoding it back gives a different
    // character: the text would not come back unchanged.
    if (decoded.length == 0 || !EncodeOne(decoded.code)) return false;
    i += decoded.length;
  }
  return true;
}

unsigned char FoldCp1251(unsigned char byte) { return kFold[byte]; }

}  // namespace morvelin
