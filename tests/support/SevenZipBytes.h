#pragma once

// 7z archives built or changed byte by byte, for the tests of what reads them: a header of
// any content with its CRCs right, a plain header packed again by a coder of the test's
// choice, a stored CRC-32 changed.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/ReferenceCrc.h"

namespace morvelin::test {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Overwrites four or eight little-endian bytes at at.
inline void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void Put64(std::string& bytes, std::size_t at, std::uint64_t value) {
  Put32(bytes, at, static_cast<std::uint32_t>(value));
  Put32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}
inline std::uint64_t Le64At(std::string_view b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The format's variable-length number: as many leading 1 bits in the first byte as bytes
// follow, little-endian, and the first byte's other bits on top.
inline std::string SevenZipNumber(std::uint64_t v) {
  for (int n = 0; n <= 8; ++n) {
    if (n < 8 && v >= (std::uint64_t{1} << (7 * n + 7))) continue;
    std::string out(1, static_cast<char>((0xFF00 >> n) & 0xFF));
    if (n < 8) out[0] = static_cast<char>(out[0] | (v >> (8 * n)));
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  }
  return {};
}

// A 7z of the given next header, placed after body right after the signature header, with
// both CRCs right: a header of any content the reader must judge on its own.
inline std::string SevenZipWithHeader(const std::string& header, const std::string& body = "") {
  std::string out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  out.resize(32, '\0');
  out += body + header;
  Put64(out, 12, body.size());
  Put64(out, 20, header.size());
  Put32(out, 28, ReferenceCrc32(header));
  Put32(out, 8, ReferenceCrc32(std::string_view(out).substr(12, 20)));
  return out;
}

// The next header of a 7z.
inline std::string SevenZipNextHeader(std::string_view archive) {
  return std::string(archive.substr(32 + Le64At(archive, 12), Le64At(archive, 20)));
}

// The archive plain (written with its header unpacked: 7zz -mhc=off) with that header packed,
// as packed_header, by the coder named with its properties, and an encoded header telling
// of it: header coders 7-Zip itself does not choose.
inline std::string SevenZipRepacked(const std::string& plain, const std::string& coder,
                                    const std::string& props, const std::string& packed_header) {
  const std::uint64_t at = Le64At(plain, 12);
  const std::string header = SevenZipNextHeader(plain), body = plain.substr(32, at);
  std::string encoded = "\x17\x06" + SevenZipNumber(at) + "\x01\x09" +
                        SevenZipNumber(packed_header.size()) +
                        std::string("\x00\x07\x0B\x01\x00\x01", 6) +
                        static_cast<char>(coder.size() | (props.empty() ? 0 : 0x20)) + coder;
  if (!props.empty()) encoded += SevenZipNumber(props.size()) + props;
  encoded += "\x0C" + SevenZipNumber(header.size()) + "\x0A\x01";
  std::string crc(4, '\0');
  Put32(crc, 0, ReferenceCrc32(header));
  encoded += crc + std::string(2, '\0');
  return SevenZipWithHeader(encoded, body + packed_header);
}

// The archive plain (header unpacked) with the first stored CRC-32 that is from's CRC-32
// made to's, both header CRCs right again: a member whose content the header belies.
inline std::string SevenZipWithCrcChanged(const std::string& plain, std::uint32_t from,
                                          std::uint32_t to) {
  std::string header = SevenZipNextHeader(plain);
  std::string want(4, '\0');
  Put32(want, 0, from);
  const std::size_t at = header.find(want);
  if (at == std::string::npos) return plain;
  Put32(header, at, to);
  return SevenZipWithHeader(header, plain.substr(32, Le64At(plain, 12)));
}

}  // namespace morvelin::test
