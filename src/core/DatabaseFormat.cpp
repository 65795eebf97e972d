/*
 * Tells a database text's format from its first bytes and supplies the name checks and number
 * parsers that the ClrMamePro reader relies on. The functions keep no state between calls.
 * Detection looks only at the opening, so a text it assigns to a DAT format can still be refused
 * by that format's reader. The checks report a fault as a text or an empty optional, leaving the
 * reader to add the line and stop.
 */
#include "core/DatabaseFormat.h"

#include <array>
#include <cstdio>

#include "core/Text.h"
#include "core/Utf8.h"

namespace morvelin {

std::string_view DatabaseFormatName(DatabaseFormat format) {
  switch (format) {
    case DatabaseFormat::kNative:
      return "native Windows-1251";
    case DatabaseFormat::kNativeUtf8:
      return "native UTF-8";
    case DatabaseFormat::kLogiqx:
      return "Logiqx XML DAT";
    case DatabaseFormat::kClrMamePro:
      return "ClrMamePro DAT";
  }
  // Reached only by a value outside the enumerators.
  return "native Windows-1251";
}

namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The block names a ClrMamePro DAT begins with: its header, or a game when it has none.
bool IsClrMameProOpening(std::string_view word) {
  // These are the names ClrMameProParse::Run acts on; a new one has to be added in both places, or
  // a DAT opening with it is taken for native.
  for (std::string_view w : {"clrmamepro", "emulator", "game", "machine", "resource"})
    if (word == w) return true;
  return false;
}

}  // namespace

DatabaseFormat DetectDatabaseFormat(std::string_view text) {
  const bool bom = text.starts_with(kUtf8Bom);
  std::string_view rest = bom ? text.substr(kUtf8Bom.size()) : text;
  std::size_t i = 0;
  while (i < rest.size() &&
         (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r' || rest[i] == '\n'))
    ++i;
  rest.remove_prefix(i);
  if (rest.starts_with('<')) return DatabaseFormat::kLogiqx;
  std::size_t w = 0;
  while (w < rest.size() && IsWordChar(rest[w])) ++w;
  if (IsClrMameProOpening(rest.substr(0, w))) {
    std::size_t p = w;
    while (p < rest.size() &&
           (rest[p] == ' ' || rest[p] == '\t' || rest[p] == '\r' || rest[p] == '\n'))
      ++p;
    // The word alone is not enough: "game (" and "game(" match, while a native text merely
    // starting with "game" stays native.
    if (p < rest.size() && rest[p] == '(') return DatabaseFormat::kClrMamePro;
  }
  return bom ? DatabaseFormat::kNativeUtf8 : DatabaseFormat::kNative;
}

bool HasParentLevel(std::string_view name) {
  std::size_t start = 0;
  // Runs one past the end so that the last level is tested too: in "a/.." the ".." is found at i =
  // 4. Only a whole level counts, so "a..b" passes.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (name.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

std::string NameFault(std::string_view name) {
  // Stops at the first fault. An empty name has none, so callers test for emptiness themselves.
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) {
      char text[48];
      std::snprintf(text, sizeof text, "a control character (0x%02X)", byte);
      return text;
    }
    if (byte < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = Utf8CharAt(name, i);
    if (c.length == 0) return "bytes that are not UTF-8";
    i += c.length;
  }
  return {};
}

std::optional<std::uint64_t> ParseDatSize(std::string_view text) {
  // 2^64 - 1 has 20 digits; leading zeros count towards the limit.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value cannot wrap: after 1844674407370955161 a final 5 is
    // accepted and a 6 refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> ParseDatCrc(std::string_view text) {
  // A bare "0x" keeps its prefix and then fails on the "x". The prefix does not count towards the
  // 8 digits.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  static constexpr auto kHex = [] {
    std::array<signed char, 256> hex{};
    hex.fill(-1);
    for (int d = 0; d < 10; ++d) hex['0' + d] = static_cast<signed char>(d);
    for (int d = 0; d < 6; ++d) {
      hex['a' + d] = static_cast<signed char>(10 + d);
      hex['A' + d] = static_cast<signed char>(10 + d);
    }
    return hex;
  }();
  std::uint32_t value = 0;
  for (const char c : text) {
    const signed char digit = kHex[static_cast<unsigned char>(c)];
    if (digit < 0) return std::nullopt;
    // Eight digits of 4 bits fill the 32 exactly; shorter texts read as if padded with zeros on
    // the left, so "1F" gives 31.
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace morvelin
