/*
 * Turns a file's CRC and length into fixed-width decimal text, and joins such texts into a lookup
 * key or a database line that ForEachRecord can split again. The functions keep no state; callers
 * format the numbers first, then pass the texts on.
 */
#include "core/RecordLine.h"

#include <charconv>

namespace morvelin {

namespace {

std::string Decimal(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// The header as cp1251 bytes; the source file is UTF-8, so the Cyrillic letters are written
// as their code-page bytes.
constexpr std::string_view kHeader =
    "// CRC32-\xEA\xEE\xED\xF2\xF0\xEE\xEB\xFC\xED\xE0\xFF \xF1\xF3\xEC\xEC\xE0 \xF4\xE0\xE9"
    "\xEB\xE0 \xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xE0 \xE4\xEB\xE8\xED\xEE\xE9 11 \xF1\xE8\xEC"
    "\xE2\xEE\xEB\xEE\xE2 ; \xF0\xE0\xE7\xEC\xE5\xF0  \xF4\xE0\xE9\xEB\xE0 \xE4\xEE\xEA\xF3"
    "\xEC\xE5\xED\xF2\xE0 \xE2 \xE1\xE0\xE9\xF2\xE0\xF5 \xE4\xEB\xE8\xED\xEE\xE9 12 \xF1\xE8"
    "\xEC\xE2\xEE\xEB\xEE\xE2 ; \xE8\xEC\xFF \xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xE0 \xE4\xEE "
    "\xEA\xEE\xED\xF6\xE0 \xF1\xF2\xF0\xEE\xEA\xE8 \r\n";

}  // namespace

std::string PadLeft(char fill, std::string_view text, std::size_t width) {
  std::string out;
  // Without this test a longer text would make the unsigned subtraction wrap to a huge count.
  if (text.size() < width) out.assign(width - text.size(), fill);
  out.append(text);
  return out;
}

std::string SizeText(std::uint64_t length) { return PadLeft('0', Decimal(length), 12); }

// The largest CRC, 4294967295, has 10 digits, so 11 places always suffice.
std::string CrcText(std::uint32_t crc) {
  return PadLeft('0', Decimal(static_cast<std::uint64_t>(crc)), 11);
}

// No separator is needed while crc_text comes from CrcText: its fixed 11 characters mark where the
// size begins.
std::string RecordKey(std::string_view crc_text, std::string_view size_text) {
  std::string key;
  key.reserve(crc_text.size() + size_text.size());
  key.append(crc_text).append(size_text);
  return key;
}

std::string_view DatabaseHeader() { return kHeader; }

std::string FormatRecordLine(std::string_view crc_text, std::string_view size_text,
                             std::string_view name) {
  std::string line;
  // The 4 covers two ";" plus CR LF.
  line.reserve(crc_text.size() + size_text.size() + name.size() + 4);
  line.append(crc_text).append(1, ';').append(size_text).append(1, ';').append(name);
  line.append("\r\n");
  return line;
}

}  // namespace morvelin
