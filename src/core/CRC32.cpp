#include "core/CRC32.h"

#include <cstring>
#include <memory>

#include "platform/InputFile.h"

namespace morvelin {

namespace crc_detail {

// The carry-less multiplication paths live in CRC32X86.cpp; they exist only on x86-64 and
// each is compiled for its own instruction set, so this file stays portable.
bool HaveClmul128();
bool HaveVpclmul256();
void UpdateClmul128(const unsigned char* data, std::size_t count, std::uint32_t& value);
void UpdateVpclmul256(const unsigned char* data, std::size_t count, std::uint32_t& value);

void UpdateSlicing16(const unsigned char* data, std::size_t count, std::uint32_t& value);

}  // namespace crc_detail

namespace {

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
  }
  return UpdateTable;
}

struct Choice {
  CrcPath path;
  UpdateFn update;
};

Choice Choose() {
  CrcPath path = CrcPath::kSlicing16;
  if (CrcPathAvailable(CrcPath::kVpclmul256)) {
    path = CrcPath::kVpclmul256;
  } else if (CrcPathAvailable(CrcPath::kClmul128)) {
    path = CrcPath::kClmul128;
  }
  return {path, PathFunction(path)};
}

// Chosen on first use; the first use is at start-up in practice, and a static local is safe
// even when another file's static initialiser computes a CRC before this file's have run.
const Choice& Chosen() {
  static const Choice choice = Choose();
  return choice;
}

// Large enough that the per-call cost (one read() and a page-cache lookup per chunk) vanishes,
// small enough that the chunk is still in the CPU's L2 cache when the CRC reads it back right
// after read() has copied it there. Measured with bench/crc_bench (FileCrc32 on 1 GiB).
constexpr std::size_t kChunkSize = std::size_t{128} * 1024;

// One buffer per thread, kept between calls: identifying thousands of small files must not
// pay for an allocation (and, past malloc's mmap threshold, for fresh zero pages) each time.
unsigned char* ChunkBuffer() {
  struct alignas(64) Chunk {
    unsigned char bytes[kChunkSize];
  };
  thread_local const std::unique_ptr<Chunk> chunk = std::make_unique_for_overwrite<Chunk>();
  return chunk->bytes;
}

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

bool CrcPathAvailable(CrcPath path) {
  switch (path) {
    case CrcPath::kTable:
    case CrcPath::kSlicing16:
      return true;
    case CrcPath::kClmul128:
      return crc_detail::HaveClmul128();
    case CrcPath::kVpclmul256:
      return crc_detail::HaveVpclmul256();
  }
  return false;
}

CrcPath ChosenCrcPath() { return Chosen().path; }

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
  }
  return "unknown";
}

void UpdateCrc32(const void* buffer, std::size_t count, std::uint32_t& value) {
  if (count == 0) return;
  Chosen().update(static_cast<const unsigned char*>(buffer), count, value);
}

void UpdateCrc32With(CrcPath path, const void* buffer, std::size_t count, std::uint32_t& value) {
  if (count == 0) return;
  PathFunction(path)(static_cast<const unsigned char*>(buffer), count, value);
}

FileCrc FileCrc32(const std::string& path) {
  // Errors opening the file (missing, no access, a folder, held open for writing) propagate.
  InputFile file = InputFile::Open(path);
  std::uint32_t value = 0xFFFFFFFFu;
  unsigned char* const chunk = ChunkBuffer();
  // Exactly the length taken at opening: a file that grew since is read no further, one that
  // shrank ends early, which is a read error like any other.
  std::uint64_t left = file.Length();
  while (left > 0) {
    const std::size_t want = left < kChunkSize ? static_cast<std::size_t>(left) : kChunkSize;
    const std::optional<std::size_t> got = file.Read(chunk, want);
    if (!got || *got == 0) return FileCrc{0, 1};
    UpdateCrc32(chunk, *got, value);
    left -= *got;
  }
  return FileCrc{~value, 0};
}

}  // namespace morvelin
