#pragma once

// Database lines for the tests, computed without the code under test: an independent CRC-32
// and the "CRC;SIZE;NAME" line it goes into.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace morvelin::test {

// The reflected CRC-32 (polynomial 0xEDB88320), one byte at a time, table built here from
// the polynomial. Checked against the published value for "123456789" (0xCBF43926).
inline std::uint32_t ReferenceCrc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFFu] ^ (c >> 8);
  return ~c;
}

// "CRC;SIZE;NAME" CR LF: the CRC as 11 and the length as 12 zero-padded decimal digits.
inline std::string DbLine(std::string_view content, std::string_view cp1251_name) {
  char head[48];
  std::snprintf(head, sizeof head, "%011lu;%012zu;",
                static_cast<unsigned long>(ReferenceCrc32(content)), content.size());
  return std::string(head) + std::string(cp1251_name) + "\r\n";
}

inline std::string SizeTextOf(std::uint64_t length) {
  char text[32];
  std::snprintf(text, sizeof text, "%012llu", static_cast<unsigned long long>(length));
  return text;
}

// The record lines of a database's text after its comment line, CR LF kept, in file order.
inline std::vector<std::string> RecordLines(const std::string& db) {
  std::vector<std::string> lines;
  std::size_t at = db.find("\r\n");
  if (at == std::string::npos) return lines;
  for (at += 2; at < db.size();) {
    std::size_t end = db.find("\r\n", at);
    end = end == std::string::npos ? db.size() : end + 2;
    lines.push_back(db.substr(at, end - at));
    at = end;
  }
  return lines;
}

}  // namespace morvelin::test
