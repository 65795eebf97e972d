#include "core/CRC32.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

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

// Files from kParallelCrcMinimum on are read in parts by several threads at once. Copying a chunk
// out of the page cache costs about as much as its CRC, and one thread does the two one
// after the other; parts read and summed side by side overlap them. Measured with
// bench/crc_bench on files in the page cache: four parts take half the time of one pass from
// 4 MiB up (0.22 against 0.45 ms at 4 MiB, 38 against 138 ms at 1 GiB); at 1 MiB starting
// the threads costs more than it saves. Two parts gained nothing below 32 MiB, three were
// between two and four.
constexpr unsigned kParts = 4;

// Helper threads running in the whole process at a time. Callers that compute CRCs on
// several threads of their own do not multiply it: a call takes the helpers that are free,
// and one that finds none reads its file alone, as a small file is read.
unsigned HelperCap() {
  static const unsigned cap = [] {
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware <= 1 ? 0u : std::min(kParts - 1, hardware - 1);
  }();
  return cap;
}

std::atomic<unsigned> g_helpers_running{0};

// Takes up to `wanted` helpers from the process-wide cap for the life of the object.
class HelperReservation {
 public:
  explicit HelperReservation(unsigned wanted) {
    const unsigned cap = HelperCap();
    unsigned running = g_helpers_running.load(std::memory_order_relaxed);
    for (;;) {
      const unsigned take = running >= cap ? 0 : std::min(wanted, cap - running);
      if (take == 0) return;
      if (g_helpers_running.compare_exchange_weak(running, running + take,
                                                  std::memory_order_relaxed)) {
        count_ = take;
        return;
      }
    }
  }
  ~HelperReservation() {
    if (count_ > 0) g_helpers_running.fetch_sub(count_, std::memory_order_relaxed);
  }
  HelperReservation(const HelperReservation&) = delete;
  HelperReservation& operator=(const HelperReservation&) = delete;
  unsigned Count() const { return count_; }

 private:
  unsigned count_ = 0;
};

// One part of a file read in parallel: bytes [begin, end), their running value (starting
// at 0, or at 0xFFFFFFFF for the first part), and how the read went.
struct Part {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint32_t value = 0;
  enum class State { kPending, kDone, kFailed } state = State::kPending;
};

void ReadPart(const InputFile& file, Part& part, const std::atomic<bool>& failed) {
  unsigned char* const chunk = ChunkBuffer();
  std::uint32_t value = part.value;
  for (std::uint64_t at = part.begin; at < part.end;) {
    // Another part has failed: the result is {0, 1} whatever this one brings.
    if (failed.load(std::memory_order_relaxed)) {
      part.state = Part::State::kFailed;
      return;
    }
    const std::uint64_t left = part.end - at;
    const std::size_t want = left < kChunkSize ? static_cast<std::size_t>(left) : kChunkSize;
    const std::optional<std::size_t> got = file.ReadAt(chunk, want, at);
    if (!got || *got == 0) {
      part.state = Part::State::kFailed;
      return;
    }
    UpdateCrc32(chunk, *got, value);
    at += *got;
  }
  part.value = value;
  part.state = Part::State::kDone;
}

// The running value over the first `length` bytes of the file, read as `parts` parts of
// which the calling thread reads the first; nullopt on a read error or a short read in any
// part.
std::optional<std::uint32_t> ParallelCrc(const InputFile& file, std::uint64_t length,
                                         unsigned parts) {
  // Parts begin on chunk boundaries, so every read but each part's last is a whole chunk.
  const std::uint64_t per_part = (length / parts + kChunkSize - 1) / kChunkSize * kChunkSize;
  std::vector<Part> list(parts);
  for (unsigned i = 0; i < parts; ++i) {
    list[i].begin = std::min(length, i * per_part);
    list[i].end = i + 1 == parts ? length : std::min(length, (i + 1) * per_part);
  }
  list[0].value = 0xFFFFFFFFu;
  std::atomic<bool> failed{false};
  // Joined however this function is left, so no helper outlives the parts it writes to.
  std::vector<std::jthread> threads;
  threads.reserve(parts - 1);
  for (unsigned i = 1; i < parts; ++i) {
    try {
      threads.emplace_back([&file, &part = list[i], &failed] {
        try {
          ReadPart(file, part, failed);
          if (part.state == Part::State::kFailed) failed.store(true, std::memory_order_relaxed);
        } catch (...) {
          // No buffer for this thread: the part stays pending and the caller reads it.
          part.state = Part::State::kPending;
        }
      });
    } catch (const std::system_error&) {
      break;  // No thread to be had now: the caller reads the parts left.
    }
  }
  ReadPart(file, list[0], failed);
  if (list[0].state == Part::State::kFailed) failed.store(true, std::memory_order_relaxed);
  for (std::jthread& t : threads) t.join();
  std::uint32_t value = 0;
  for (Part& part : list) {
    if (part.state == Part::State::kPending) ReadPart(file, part, failed);
    if (part.state != Part::State::kDone) return std::nullopt;
    value = CombineCrc32(value, part.value, part.end - part.begin);
  }
  return value;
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

std::uint32_t CombineCrc32(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
  return ShiftByZeros(first, second_length) ^ second;
}

FileCrc FileCrc32(const std::string& path) {
  // Errors opening the file (missing, no access, a folder, held open for writing) propagate.
  const InputFile file = InputFile::Open(path);
  FileCrc result = FileCrc32(file);
  // The identity taken at opening: the bytes read are the file as it was then, so a file
  // put under this name since differs in its inode, and one written to since (also while it
  // was read, or still growing) in its length or time.
  if (result.error == 0) result.identity = file.Identity();
  return result;
}

FileCrc FileCrc32(const InputFile& file) {
  // Exactly the length taken at opening: a file that grew since is read no further, one that
  // shrank ends early, which is a read error like any other.
  const std::uint64_t length = file.Length();
  if (length >= kParallelCrcMinimum) {
    const HelperReservation helpers(kParts - 1);
    if (helpers.Count() > 0) {
      const std::optional<std::uint32_t> value = ParallelCrc(file, length, helpers.Count() + 1);
      return value ? FileCrc{~*value, 0} : FileCrc{0, 1};
    }
  }
  Part whole{0, length, 0xFFFFFFFFu};
  const std::atomic<bool> failed{false};
  ReadPart(file, whole, failed);
  return whole.state == Part::State::kDone ? FileCrc{~whole.value, 0} : FileCrc{0, 1};
}

}  // namespace morvelin
