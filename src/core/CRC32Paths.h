#pragma once

// The code paths behind UpdateCrc32 and the choice among them. The rest of the program calls
// UpdateCrc32 (CRC32.h); this header is for the files that implement the paths (CRC32.cpp,
// CRC32X86.cpp) and for the tests and benchmarks that run each path on its own.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace morvelin {

enum class CrcPath {
  kTable,       // one table lookup per byte: the reference
  kSlicing16,   // portable, any CPU
  kClmul128,    // carry-less multiplication, 128-bit (PCLMULQDQ + SSE4.1)
  kVpclmul256,  // carry-less multiplication, 256-bit (VPCLMULQDQ + AVX2)
  // The same at 256 bits in EVEX form (three-way XOR in one instruction, 32 registers): the
  // widest path of a CPU whose AVX10 stops at 256-bit vectors.
  kVpclmul256Evex,
  kVpclmul512,  // carry-less multiplication, 512-bit (VPCLMULQDQ + AVX-512 F/BW/VL or AVX10/512)
};
bool CrcPathAvailable(CrcPath path);
// Why this CPU cannot run the path, in English ("the CPU has no VPCLMULQDQ"); nullptr when it
// can.
const char* CrcPathLack(CrcPath path);
// The path UpdateCrc32 uses: the widest one available, chosen on first use.
CrcPath ChosenCrcPath();
// The choice ChosenCrcPath makes, for any CPU: available tells which paths it runs.
CrcPath WidestCrcPath(const std::function<bool(CrcPath)>& available);
const char* CrcPathName(CrcPath path);
// UpdateCrc32 through the given path. Requires: CrcPathAvailable(path).
void UpdateCrc32With(CrcPath path, const void* buffer, std::size_t count, std::uint32_t& value);

// Each path's update, with UpdateCrc32's contract; count may be 0.
namespace crc_detail {

// CRC32.cpp: portable, also the tail of the folding paths.
void UpdateSlicing16(const unsigned char* data, std::size_t count, std::uint32_t& value);

// CRC32X86.cpp: the carry-less multiplication paths, each compiled for its own instruction
// set. Elsewhere than on x86 every *Lack names that.

// What the CPU reports (cpuid) and what the operating system saves of the vector registers
// (xgetbv): the facts the paths are chosen from. Read with instructions, not system calls.
struct X86Features {
  bool pclmul = false, sse41 = false, avx2 = false, vpclmul = false;
  bool avx512f = false, avx512bw = false, avx512vl = false;
  bool avx10 = false;      // AVX10 of any version; 128- and 256-bit vectors at least
  bool avx10_512 = false;  // AVX10 that also runs 512-bit vectors
  bool os_ymm = false;     // the operating system saves the YMM registers
  bool os_zmm = false;     // ... and the mask registers and all 32 ZMM registers
};
X86Features ReadX86Features();
// What keeps the given features from running each carry-less multiplication path, in
// English; nullptr when nothing does.
const char* Clmul128Lack(const X86Features& f);
const char* Vpclmul256Lack(const X86Features& f);
const char* Vpclmul256EvexLack(const X86Features& f);
const char* Vpclmul512Lack(const X86Features& f);
// The same for this CPU, read once.
const char* Clmul128Lack();
const char* Vpclmul256Lack();
const char* Vpclmul256EvexLack();
const char* Vpclmul512Lack();

// The shape of the folding paths, which the tests need to reach every boundary: below
// kFoldMinimum bytes they slice (there the set-up would cost more); from two rounds on they
// run kFoldLanes accumulators, a round of kFoldLanes vectors (16 or 32 bytes each) at a
// time, and while more than a round and kFoldPrefetch bytes remain they also fetch the lines
// kFoldPrefetch bytes ahead; then one vector at a time, and the last bytes by slicing.
// Beyond the caches the hardware prefetcher alone leaves the fold waiting on memory (64 MiB:
// 0.8 of a streaming read without it, 0.9 to 0.95 with it; 2 KiB ahead did best of 0.5 to
// 4 KiB). Only lines inside the buffer are fetched: a caller's small buffers pull in nothing.
inline constexpr std::size_t kFoldMinimum = 64;
inline constexpr int kFoldLanes = 8;
inline constexpr std::size_t kClmul128Round = 16 * kFoldLanes;
inline constexpr std::size_t kVpclmul256Round = 32 * kFoldLanes;
inline constexpr std::size_t kFoldPrefetch = 2048;
// The EVEX paths have the same phases with their own number of accumulators: kEvexLanes
// vectors of 32 or 64 bytes to a round. Four keep the 512-bit multiplier busy here (4 KiB at
// 0.95 of its bound, 64 KiB and up at 0.98 to 1.0); eight cost more to join at the end than
// they gain at 4 KiB, and six or twelve did no better at any size.
inline constexpr int kEvexLanes = 4;
inline constexpr std::size_t kVpclmul256EvexRound = 32 * kEvexLanes;
inline constexpr std::size_t kVpclmul512Round = 64 * kEvexLanes;

// Requires: the path's *Lack() is nullptr.
void UpdateClmul128(const unsigned char* data, std::size_t count, std::uint32_t& value);
void UpdateVpclmul256(const unsigned char* data, std::size_t count, std::uint32_t& value);
void UpdateVpclmul256Evex(const unsigned char* data, std::size_t count, std::uint32_t& value);
void UpdateVpclmul512(const unsigned char* data, std::size_t count, std::uint32_t& value);

}  // namespace crc_detail
}  // namespace morvelin
