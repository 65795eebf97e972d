#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileIdentity.h"

// The fingerprint: CRC-32 arithmetic (CRC32.cpp, with the CPU-specific paths of CRC32Paths.h)
// and the CRC-32 of a file's content (FileCrc32.cpp).

namespace morvelin {

class InputFile;

// Updates the running CRC value over count bytes of buffer, for the reflected CRC-32 with
// polynomial 0xEDB88320 (zip, PNG, IEEE 802.3): for each byte b,
// value = table[(value ^ b) & 0xFF] ^ (value >> 8), where table entry n is n shifted right
// eight times, each shift followed by an XOR with the polynomial when the bit shifted out
// was 1. No inversion is done here: a whole computation starts at 0xFFFFFFFF and complements
// at the end. count 0 changes nothing. Uses the fastest code path the CPU offers (chosen
// once, at start-up); every path gives the same result for every buffer.
void UpdateCrc32(const void* buffer, std::size_t count, std::uint32_t& value);

// Joins two CRCs of consecutive pieces A and B: given the CRC of A and the CRC of B
// computed on its own, returns the CRC of A followed by B, where second_length is the length
// of B. Holds alike for finished CRCs (started at 0xFFFFFFFF and complemented) and for
// running values (first as UpdateCrc32 left it after A, second as UpdateCrc32 gives over B
// starting from 0). Costs a few hundred operations per set bit of second_length, whatever
// the length.
[[nodiscard]] std::uint32_t CombineCrc32(std::uint32_t first, std::uint32_t second,
                                         std::uint64_t second_length);

// The result of FileCrc32: error 0 is success, 1 a read error (then crc is always 0).
// identity is the file that was read, as it stood when it was opened; empty after a read
// error, and wherever nobody took it (then nothing is compared against it).
struct FileCrc {
  std::uint32_t crc = 0;
  std::uint16_t error = 0;
  std::optional<FileIdentity> identity{};
  // After a read error: the errno of the read that failed, 0 when the file ended before the
  // length it had when opened.
  int error_number = 0;
};

// Why a read error happened, in English: the system's text for error_number, or that the
// file was shorter than its length when it was opened.
std::string ReadErrorReason(const FileCrc& crc);

// Files of at least this length are read in parts by several threads at once.
inline constexpr std::uint64_t kParallelCrcMinimum = std::uint64_t{4} << 20;

// CRC-32 of a file's whole content, streamed in large chunks. Opens the file with
// InputFile's share mode, takes its length at opening and reads exactly that many bytes.
// A read error, or fewer bytes than the length, gives {0, 1}. Every other failure (cannot
// open, no access, held open for writing, not a file) propagates as Error naming the file.
// Large files are read in a few parts at once by short-lived helper threads, whose number
// is capped for the whole process; any thread may call it, also several at the same time.
// On success it also gives the identity of the file read (as it was opened), so that a
// later step can tell whether the name still leads to that file, unchanged.
[[nodiscard]] FileCrc FileCrc32(const std::string& path);
// The same for a file already open: its first file.Length() bytes, whatever has been read
// from it before. The identity is left empty.
[[nodiscard]] FileCrc FileCrc32(const InputFile& file);

}  // namespace morvelin
