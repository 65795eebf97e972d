// The CRC-32 arithmetic: the table and slicing paths, the choice of path for this CPU, and
// CombineCrc32. The carry-less multiplication paths are in CRC32X86.cpp, each compiled for
// its own instruction set, so this file stays portable; FileCrc32 is in FileCrc32.cpp.

#include "core/CRC32.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/CRC32Paths.h"

namespace morvelin {

namespace {

// The table of the reflected CRC-32 with polynomial 0xEDB88320: entry n is n shifted right
// eight times, each shift followed by an XOR with the polynomial when the bit shifted out
// was 1. Computed by the compiler; program data, not built at run time.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Slicing tables: kSlices[k][n] is the CRC register after the byte n has been followed by k
// zero bytes, so 16 bytes are folded with 16 independent lookups instead of a chain of 16.
// Computed by the compiler from kCrcTable, like the table itself.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr SliceTables MakeSlices() {
  SliceTables t{};
  t[0] = kCrcTable;
  for (int k = 1; k < 16; ++k) {
    for (int n = 0; n < 256; ++n) {
      const std::uint32_t prev = t[k - 1][n];
      t[k][n] = (prev >> 8) ^ kCrcTable[prev & 0xFF];
    }
  }
  return t;
}

constexpr SliceTables kSlices = MakeSlices();

std::uint32_t Load32(const unsigned char* p) {
  // Byte by byte, so the result is the same on a big-endian machine.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void UpdateTable(const unsigned char* data, std::size_t count, std::uint32_t& value) {
  std::uint32_t v = value;
  for (std::size_t i = 0; i < count; ++i) v = kCrcTable[(v ^ data[i]) & 0xFF] ^ (v >> 8);
  value = v;
}

using UpdateFn = void (*)(const unsigned char*, std::size_t, std::uint32_t&);

UpdateFn PathFunction(CrcPath path) {
  switch (path) {
    case CrcPath::kTable:
      return UpdateTable;
    case CrcPath::kSlicing16:
      return crc_detail::UpdateSlicing16;
    case CrcPath::kClmul128:
      return crc_detail::UpdateClmul128;
    case CrcPath::kVpclmul256:
      return crc_detail::UpdateVpclmul256;
    case CrcPath::kVpclmul256Evex:
      return crc_detail::UpdateVpclmul256Evex;
    case CrcPath::kVpclmul512:
      return crc_detail::UpdateVpclmul512;
  }
  return UpdateTable;
}

struct Choice {
  CrcPath path;
  UpdateFn update;
};

Choice Choose() {
  const CrcPath path = WidestCrcPath(CrcPathAvailable);
  return {path, PathFunction(path)};
}

// Chosen on first use; the first use is at start-up in practice, and a static local is safe
// even when another file's static initialiser computes a CRC before this file's have run.
const Choice& Chosen() {
  static const Choice choice = Choose();
  return choice;
}

// What UpdateCrc32 calls: at first a stand-in that makes the choice, puts the chosen path in
// its place and runs it, so that every later call is one load and one jump, without the
// choice's set-up around it (a 4 KiB buffer takes little more than a hundred cycles). The
// pointer is constant-initialised, so it is right before any static initialiser runs; a
// thread may still meet the stand-in, which gives the same result.
void ChooseAndUpdate(const unsigned char* data, std::size_t count, std::uint32_t& value);
constinit std::atomic<UpdateFn> g_update{ChooseAndUpdate};

void ChooseAndUpdate(const unsigned char* data, std::size_t count, std::uint32_t& value) {
  const UpdateFn chosen = Chosen().update;
  g_update.store(chosen, std::memory_order_relaxed);
  chosen(data, count, value);
}

// Multiplies a and b modulo the generator, both in the reflected bit order of the register
// (bit 31 holds x^0, bit 0 x^31): for each bit of a, from x^0 up, b is added in and then
// multiplied by x.
constexpr std::uint32_t MultiplyModG(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// kZeroPowers[k] = x^(8 * 2^k) mod G: what running a register through 2^k zero bytes
// multiplies it by. Each entry is the square of the one before.
constexpr std::array<std::uint32_t, 64> MakeZeroPowers() {
  std::array<std::uint32_t, 64> powers{};
  std::uint32_t p = 1u << 23;  // x^8
  for (auto& entry : powers) {
    entry = p;
    p = MultiplyModG(p, p);
  }
  return powers;
}

constexpr std::array<std::uint32_t, 64> kZeroPowers = MakeZeroPowers();

// The register after it has been run through count zero bytes. The update is linear in the
// register and the data, so this is the part of a running value that a later piece carries.
std::uint32_t ShiftByZeros(std::uint32_t value, std::uint64_t count) {
  for (int k = 0; count != 0; ++k, count >>= 1) {
    if (count & 1) value = MultiplyModG(kZeroPowers[k], value);
  }
  return value;
}

// One table step over a zero byte is the same as multiplying by x^8.
static_assert(MultiplyModG(kZeroPowers[0], 0x12345678u) == (kCrcTable[0x78] ^ (0x12345678u >> 8)));

}  // namespace

namespace crc_detail {

void UpdateSlicing16(const unsigned char* data, std::size_t count, std::uint32_t& value) {
  std::uint32_t v = value;
  const auto& t = kSlices;
  while (count >= 16) {
    const std::uint32_t a = Load32(data) ^ v;
    const std::uint32_t b = Load32(data + 4);
    const std::uint32_t c = Load32(data + 8);
    const std::uint32_t d = Load32(data + 12);
    v = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
        t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    data += 16;
    count -= 16;
  }
  // The tail in 8- and 4-byte steps: short buffers and the ends of the folding paths come
  // here, and a chain of up to 15 single-byte lookups would cost more than the rest of them.
  if (count >= 8) {
    const std::uint32_t a = Load32(data) ^ v;
    const std::uint32_t b = Load32(data + 4);
    v = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
        t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    data += 8;
    count -= 8;
  }
  if (count >= 4) {
    const std::uint32_t a = Load32(data) ^ v;
    v = t[3][a & 0xFF] ^ t[2][(a >> 8) & 0xFF] ^ t[1][(a >> 16) & 0xFF] ^ t[0][a >> 24];
    data += 4;
    count -= 4;
  }
  for (; count > 0; --count) v = t[0][(v ^ *data++) & 0xFF] ^ (v >> 8);
  value = v;
}

}  // namespace crc_detail

const char* CrcPathLack(CrcPath path) {
  switch (path) {
    case CrcPath::kTable:
    case CrcPath::kSlicing16:
      return nullptr;
    case CrcPath::kClmul128:
      return crc_detail::Clmul128Lack();
    case CrcPath::kVpclmul256:
      return crc_detail::Vpclmul256Lack();
    case CrcPath::kVpclmul256Evex:
      return crc_detail::Vpclmul256EvexLack();
    case CrcPath::kVpclmul512:
      return crc_detail::Vpclmul512Lack();
  }
  return "unknown path";
}

bool CrcPathAvailable(CrcPath path) { return CrcPathLack(path) == nullptr; }

CrcPath ChosenCrcPath() { return Chosen().path; }

CrcPath WidestCrcPath(const std::function<bool(CrcPath)>& available) {
  for (CrcPath path :
       {CrcPath::kVpclmul512, CrcPath::kVpclmul256Evex, CrcPath::kVpclmul256, CrcPath::kClmul128}) {
    if (available(path)) return path;
  }
  return CrcPath::kSlicing16;
}

const char* CrcPathName(CrcPath path) {
  switch (path) {
    case CrcPath::kTable:
      return "table";
    case CrcPath::kSlicing16:
      return "slicing16";
    case CrcPath::kClmul128:
      return "clmul128";
    case CrcPath::kVpclmul256:
      return "vpclmul256";
    case CrcPath::kVpclmul256Evex:
      return "vpclmul256evex";
    case CrcPath::kVpclmul512:
      return "vpclmul512";
  }
  return "unknown";
}

void UpdateCrc32(const void* buffer, std::size_t count, std::uint32_t& value) {
  if (count == 0) return;
  g_update.load(std::memory_order_relaxed)(static_cast<const unsigned char*>(buffer), count, value);
}

void UpdateCrc32With(CrcPath path, const void* buffer, std::size_t count, std::uint32_t& value) {
  if (count == 0) return;
  PathFunction(path)(static_cast<const unsigned char*>(buffer), count, value);
}

std::uint32_t CombineCrc32(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
  return ShiftByZeros(first, second_length) ^ second;
}

}  // namespace morvelin
