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
};
bool CrcPathAvailable(CrcPath path);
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
// set. Elsewhere than on x86 the Have* report false.
bool HaveClmul128();
bool HaveVpclmul256();
// The shape of both folding paths, which the tests need to reach every boundary: below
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

// Requires: HaveClmul128() (resp. HaveVpclmul256()).
void UpdateClmul128(const unsigned char* data, std::size_t count, std::uint32_t& value);
void UpdateVpclmul256(const unsigned char* data, std::size_t count, std::uint32_t& value);

}  // namespace crc_detail
}  // namespace morvelin
