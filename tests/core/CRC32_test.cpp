#include "core/CRC32.h"

#include <fcntl.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/CRC32Paths.h"
#include "core/RecordLine.h"
#include "platform/Error.h"
#include "platform/InputFile.h"
#include "support/OpenFailures.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RandomBytes;
using test::TempDir;

constexpr CrcPath kAllPaths[] = {CrcPath::kTable,          CrcPath::kSlicing16,
                                 CrcPath::kClmul128,       CrcPath::kVpclmul256,
                                 CrcPath::kVpclmul256Evex, CrcPath::kVpclmul512};

std::vector<CrcPath> AvailablePaths() {
  std::vector<CrcPath> paths;
  for (CrcPath p : kAllPaths) {
    if (CrcPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

// Every way of updating a CRC that this machine runs: each available path on its own, and
// UpdateCrc32 itself through the path it chose.
struct Updater {
  std::string name;
  std::function<void(const void*, std::size_t, std::uint32_t&)> update;
};

std::vector<Updater> Updaters() {
  std::vector<Updater> updaters;
  for (CrcPath p : AvailablePaths()) {
    updaters.push_back(
        {CrcPathName(p), [p](const void* buffer, std::size_t count, std::uint32_t& value) {
           UpdateCrc32With(p, buffer, count, value);
         }});
  }
  updaters.push_back(
      {std::string("UpdateCrc32 through ") + CrcPathName(ChosenCrcPath()), UpdateCrc32});
  return updaters;
}

// The whole computation as a caller does it: start at 0xFFFFFFFF, complement at the end.
std::uint32_t Crc(const Updater& updater, std::string_view bytes) {
  std::uint32_t v = 0xFFFFFFFFu;
  updater.update(bytes.data(), bytes.size(), v);
  return ~v;
}

std::uint32_t Crc(CrcPath path, std::string_view bytes) {
  std::uint32_t v = 0xFFFFFFFFu;
  UpdateCrc32With(path, bytes.data(), bytes.size(), v);
  return ~v;
}

// What each path needs of the CPU (its instructions, and for the wide registers the operating
// system's saving of them), as the compiler's own CPU check reports it; AVX10, which it does
// not know, read from its cpuid leaf here.
#if defined(__x86_64__) || defined(__i386__)
struct Avx10 {
  bool any = false;
  bool wide = false;  // 512-bit vectors
};
Avx10 ReadAvx10() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  Avx10 avx10;
  if (__get_cpuid_count(7, 1, &a, &b, &c, &d)) avx10.any = (d >> 19) & 1;
  if (avx10.any && __get_cpuid_count(0x24, 0, &a, &b, &c, &d)) avx10.wide = (b >> 18) & 1;
  return avx10;
}

bool CpuRuns(CrcPath path) {
  __builtin_cpu_init();
  const bool vpclmul256 = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx2") &&
                          __builtin_cpu_supports("vpclmulqdq");
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl");
  const Avx10 avx10 = ReadAvx10();
  switch (path) {
    case CrcPath::kTable:
    case CrcPath::kSlicing16:
      return true;
    case CrcPath::kClmul128:
      return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    case CrcPath::kVpclmul256:
      return vpclmul256;
    case CrcPath::kVpclmul256Evex:
      return vpclmul256 && (avx512 || avx10.any);
    case CrcPath::kVpclmul512:
      return vpclmul256 && (avx512 || avx10.wide);
  }
  return false;
}
#else
bool CpuRuns(CrcPath path) { return path == CrcPath::kTable || path == CrcPath::kSlicing16; }
#endif

std::uint32_t Reference(const unsigned char* data, std::size_t count, std::uint32_t v) {
  UpdateCrc32With(CrcPath::kTable, data, count, v);
  return v;
}

TEST(UpdateCrc32, EveryPathGivesThePublishedCheckValues) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::uint32_t crc;
  };
  std::string ascending(32, '\0');
  for (int i = 0; i < 32; ++i) ascending[i] = static_cast<char>(i);
  std::string ramp;
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 256; ++i) ramp.push_back(static_cast<char>(i));
  }
  const Case kCases[] = {
      {"empty", "", 0x00000000u},
      {"a", "a", 0xE8B7BE43u},
      {"abc", "abc", 0x352441C2u},
      {"check string", "123456789", 0xCBF43926u},
      {"fox", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"32 zero bytes", std::string(32, '\0'), 0x190A55ADu},
      {"32 bytes 0xFF", std::string(32, '\xFF'), 0xFF6CAB0Bu},
      {"bytes 0..31", ascending, 0x91267E8Au},
      {"bytes 0..255 four times", ramp, 0xB70B4C26u},
  };
  for (const Updater& u : Updaters()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(u.name + ": " + std::string(c.name));
      EXPECT_EQ(Crc(u, c.bytes), c.crc);
    }
  }
}

// A path offered on a CPU that lacks its instructions would end the program; one withheld
// from a CPU that has them would go untested here and slow every run. UpdateCrc32 never
// takes the byte table: slicing runs on any CPU and is several times faster.
TEST(UpdateCrc32, OffersExactlyThePathsTheCpuRunsAndTakesOneOfThem) {
  for (CrcPath path : kAllPaths) {
    SCOPED_TRACE(CrcPathName(path));
    EXPECT_EQ(CrcPathAvailable(path), CpuRuns(path));
  }
  const CrcPath chosen = ChosenCrcPath();
  EXPECT_TRUE(CpuRuns(chosen)) << CrcPathName(chosen);
  EXPECT_NE(chosen, CrcPath::kTable);
  std::cout << "chosen CRC path: " << CrcPathName(chosen) << "\n";
  for (CrcPath path : kAllPaths) {
    if (!CpuRuns(path)) {
      std::cout << "not tested here: " << CrcPathName(path) << " (" << CrcPathLack(path) << ")\n";
    } else {
      EXPECT_EQ(CrcPathLack(path), nullptr) << CrcPathName(path);
    }
  }
}

// What UpdateCrc32 takes on other CPUs than this one: the widest path each runs, so that a
// CPU without the 256-bit multiply still folds 128 bits at a time and one without any
// carry-less multiply slices.
TEST(UpdateCrc32, TakesTheWidestPathEachCpuRuns) {
  struct Cpu {
    std::string_view name;
    std::set<CrcPath> runs;
    CrcPath chosen;
  };
  const std::set<CrcPath> portable = {CrcPath::kTable, CrcPath::kSlicing16};
  std::set<CrcPath> with_clmul = portable, with_both = portable;
  with_clmul.insert(CrcPath::kClmul128);
  with_both.insert({CrcPath::kClmul128, CrcPath::kVpclmul256});
  std::set<CrcPath> with_evex256 = with_both, with_all = with_both;
  with_evex256.insert(CrcPath::kVpclmul256Evex);
  with_all.insert({CrcPath::kVpclmul256Evex, CrcPath::kVpclmul512});
  const Cpu kCpus[] = {
      {"no carry-less multiply", portable, CrcPath::kSlicing16},
      {"128-bit multiply only", with_clmul, CrcPath::kClmul128},
      {"128- and 256-bit multiply", with_both, CrcPath::kVpclmul256},
      {"EVEX at 256 bits", with_evex256, CrcPath::kVpclmul256Evex},
      {"every path", with_all, CrcPath::kVpclmul512},
  };
  for (const Cpu& cpu : kCpus) {
    SCOPED_TRACE(std::string(cpu.name));
    EXPECT_EQ(WidestCrcPath([&](CrcPath p) { return cpu.runs.count(p) != 0; }), cpu.chosen);
  }
  EXPECT_EQ(WidestCrcPath(CrcPathAvailable), ChosenCrcPath());
}

#if defined(__x86_64__) || defined(__i386__)
// Which path the features of a CPU and its operating system lead to: the instructions alone
// are not enough where the kernel does not save the registers they use, AVX10 stands in for
// AVX-512 F/BW/VL, and an AVX10 limited to 256-bit vectors gets the EVEX path at that width.
TEST(UpdateCrc32, ChoosesFromTheCpusFeaturesAndTheRegistersTheSystemSaves) {
  using crc_detail::X86Features;
  X86Features sse;
  sse.pclmul = sse.sse41 = true;
  X86Features avx2 = sse;
  avx2.avx2 = avx2.vpclmul = avx2.os_ymm = true;
  X86Features avx512 = avx2;
  avx512.avx512f = avx512.avx512bw = avx512.avx512vl = avx512.os_zmm = true;
  X86Features avx512_unsaved = avx512;
  avx512_unsaved.os_zmm = false;
  X86Features avx512f_only = avx512;
  avx512f_only.avx512bw = avx512f_only.avx512vl = false;
  X86Features avx10_256 = avx2;
  avx10_256.avx10 = avx10_256.os_zmm = true;
  X86Features avx10_512 = avx10_256;
  avx10_512.avx10_512 = true;
  X86Features avx2_unsaved = avx2;
  avx2_unsaved.os_ymm = false;
  X86Features no_vpclmul = avx512;
  no_vpclmul.vpclmul = false;
  struct Case {
    std::string_view name;
    X86Features features;
    CrcPath chosen;
  };
  const Case kCases[] = {
      {"nothing reported", X86Features{}, CrcPath::kSlicing16},
      {"PCLMULQDQ and SSE4.1", sse, CrcPath::kClmul128},
      {"AVX2 and VPCLMULQDQ", avx2, CrcPath::kVpclmul256},
      {"AVX2, YMM not saved", avx2_unsaved, CrcPath::kClmul128},
      {"AVX-512 F/BW/VL", avx512, CrcPath::kVpclmul512},
      {"AVX-512, ZMM not saved", avx512_unsaved, CrcPath::kVpclmul256},
      {"AVX-512 F alone", avx512f_only, CrcPath::kVpclmul256},
      {"AVX-512 without VPCLMULQDQ", no_vpclmul, CrcPath::kClmul128},
      {"AVX10/256", avx10_256, CrcPath::kVpclmul256Evex},
      {"AVX10/512", avx10_512, CrcPath::kVpclmul512},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    const auto lack = [&](CrcPath p) -> const char* {
      switch (p) {
        case CrcPath::kTable:
        case CrcPath::kSlicing16:
          return nullptr;
        case CrcPath::kClmul128:
          return crc_detail::Clmul128Lack(c.features);
        case CrcPath::kVpclmul256:
          return crc_detail::Vpclmul256Lack(c.features);
        case CrcPath::kVpclmul256Evex:
          return crc_detail::Vpclmul256EvexLack(c.features);
        case CrcPath::kVpclmul512:
          return crc_detail::Vpclmul512Lack(c.features);
      }
      return "unknown";
    };
    EXPECT_EQ(WidestCrcPath([&](CrcPath p) { return lack(p) == nullptr; }), c.chosen);
    // Every path passed over says why.
    for (CrcPath p : kAllPaths) {
      if (static_cast<int>(p) > static_cast<int>(c.chosen)) {
        EXPECT_NE(lack(p), nullptr) << CrcPathName(p);
      }
    }
  }
}
#endif

// Every length from 0 to 1100 covers each path's thresholds and all tail lengths; the odd
// large sizes run the main loops many rounds with every kind of remainder. Each buffer is
// also taken at several misalignments and with a running value other than the usual one.
TEST(UpdateCrc32, EveryPathMatchesTheTableLoopForAnyLengthAlignmentAndValue) {
  const std::string data = RandomBytes(1 << 20 | 4096, 7);
  const auto* base = reinterpret_cast<const unsigned char*>(data.data());
  constexpr std::size_t kOffsets[] = {0, 1, 3, 7, 8, 15, 16, 31, 33, 63};
  constexpr std::uint32_t kValues[] = {0xFFFFFFFFu, 0u, 0x12345678u};
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (std::size_t n : {4095u, 4096u, 4097u, 65535u, 65536u + 77u, 300001u, (1u << 20) + 13u}) {
    lengths.push_back(n);
  }
  for (const Updater& u : Updaters()) {
    SCOPED_TRACE(u.name);
    int failures = 0;
    for (std::size_t n : lengths) {
      for (std::size_t off : kOffsets) {
        for (std::uint32_t start : kValues) {
          std::uint32_t got = start;
          u.update(base + off, n, got);
          const std::uint32_t want = Reference(base + off, n, start);
          if (got != want && ++failures <= 5) {
            ADD_FAILURE() << "length " << n << " offset " << off << " start " << std::hex << start
                          << ": got " << got << " want " << want;
          }
        }
      }
    }
    EXPECT_EQ(failures, 0);
  }
}

// Each folding path runs in phases: slicing below kFoldMinimum bytes, one vector at a time,
// rounds of kFoldLanes vectors from two rounds on, fetching ahead while a round and
// kFoldPrefetch bytes remain, then single vectors and sliced bytes. Every length within a
// round's tail of each boundary between them, at every alignment within a cache line, must
// give the independent reference CRC.
TEST(UpdateCrc32, FoldingPathsMatchTheReferenceAroundEveryPhaseBoundary) {
  struct Folding {
    CrcPath path;
    std::size_t vector;
    std::size_t round;
  };
  const Folding kFoldings[] = {{CrcPath::kClmul128, 16, crc_detail::kClmul128Round},
                               {CrcPath::kVpclmul256, 32, crc_detail::kVpclmul256Round},
                               {CrcPath::kVpclmul256Evex, 32, crc_detail::kVpclmul256EvexRound},
                               {CrcPath::kVpclmul512, 64, crc_detail::kVpclmul512Round}};
  const std::string data = RandomBytes(16384, 11);
  int tested = 0;
  for (const Folding& f : kFoldings) {
    if (!CrcPathAvailable(f.path)) {
      std::cout << "not tested: " << CrcPathName(f.path) << " (" << CrcPathLack(f.path) << ")\n";
      continue;
    }
    // More than a vector, its 16-byte blocks and the 15 bytes after them: every remainder.
    const std::size_t around = std::max<std::size_t>(40, f.vector + 8);
    ++tested;
    SCOPED_TRACE(CrcPathName(f.path));
    const std::size_t prefetching = 2 * f.round + crc_detail::kFoldPrefetch;
    const std::size_t kBoundaries[] = {
        crc_detail::kFoldMinimum, 2 * f.round, 3 * f.round, prefetching, prefetching + f.round,
        prefetching + 2 * f.round};
    std::set<std::size_t> lengths;
    for (std::size_t b : kBoundaries) {
      for (std::size_t n = b > around ? b - around : 0; n <= b + around; ++n) lengths.insert(n);
    }
    ASSERT_LE(*lengths.rbegin() + 64, data.size());
    int failures = 0;
    for (std::size_t n : lengths) {
      for (std::size_t offset = 0; offset < 64; ++offset) {
        const std::string_view bytes(data.data() + offset, n);
        const std::uint32_t got = Crc(f.path, bytes), want = test::ReferenceCrc32(bytes);
        if (got != want && ++failures <= 5) {
          ADD_FAILURE() << "length " << n << " offset " << offset << ": got " << std::hex << got
                        << " want " << want;
        }
      }
    }
    EXPECT_EQ(failures, 0);
  }
  if (tested == 0) GTEST_SKIP() << "this CPU has no carry-less multiply: no folding path to test";
}

// A value carried over from one call to the next must give the same as one call over the
// whole buffer, wherever the buffer is cut.
TEST(UpdateCrc32, SplitBuffersGiveTheSameAsOnePass) {
  for (std::size_t size : {257u, 1031u, 3001u}) {
    const std::string data = RandomBytes(size, size);
    const std::uint32_t whole = Crc(CrcPath::kTable, data);
    for (const Updater& u : Updaters()) {
      SCOPED_TRACE(u.name + " size " + std::to_string(size));
      int failures = 0;
      for (std::size_t cut = 0; cut <= size; ++cut) {
        std::uint32_t v = 0xFFFFFFFFu;
        u.update(data.data(), cut, v);
        u.update(data.data() + cut, size - cut, v);
        if (~v != whole && ++failures <= 5) ADD_FAILURE() << "cut at " << cut;
      }
      EXPECT_EQ(failures, 0);
    }
  }
}

TEST(CombineCrc32, JoinsTheCrcsOfTwoPiecesAtEveryCutOfTheCheckString) {
  const std::string check = "123456789";
  for (std::size_t cut = 0; cut <= check.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string_view a = std::string_view(check).substr(0, cut);
    const std::string_view b = std::string_view(check).substr(cut);
    EXPECT_EQ(CombineCrc32(Crc(CrcPath::kTable, a), Crc(CrcPath::kTable, b), b.size()),
              0xCBF43926u);
  }
}

// Random buffers cut into random pieces, empty ones included, joined piece by piece: finished
// CRCs and running values alike give the one-pass result.
TEST(CombineCrc32, AnySplitIntoPiecesGivesTheOnePassCrc) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 200; ++round) {
    const std::size_t size = round < 20 ? round : rng() % 70000;
    const std::string data = RandomBytes(size, round);
    const std::uint32_t whole = Crc(CrcPath::kTable, data);
    std::vector<std::size_t> cuts{0, size};
    const std::size_t cut_count = rng() % 6;
    for (std::size_t i = 0; i < cut_count; ++i) cuts.push_back(size == 0 ? 0 : rng() % (size + 1));
    if (rng() % 2) cuts.push_back(cuts.back());  // an empty piece
    std::sort(cuts.begin(), cuts.end());
    std::uint32_t finished = 0;  // the CRC of nothing
    std::uint32_t running = 0xFFFFFFFFu;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const std::string_view piece = std::string_view(data).substr(cuts[i], cuts[i + 1] - cuts[i]);
      finished = CombineCrc32(finished, Crc(CrcPath::kTable, piece), piece.size());
      std::uint32_t from_zero = 0;
      UpdateCrc32With(CrcPath::kTable, piece.data(), piece.size(), from_zero);
      running = CombineCrc32(running, from_zero, piece.size());
    }
    SCOPED_TRACE("size " + std::to_string(size) + " pieces " + std::to_string(cuts.size() - 1));
    EXPECT_EQ(finished, whole);
    EXPECT_EQ(~running, whole);
  }
}

// Lengths far beyond any buffer a test can hold use the high powers: shifting by n and then
// by m must equal shifting by n + m (a second CRC of 0 leaves just the shift).
TEST(CombineCrc32, ShiftsByHugeLengthsAddUp) {
  const std::uint64_t kLengths[][2] = {{1, 1},
                                       {1u << 20, 12345},
                                       {std::uint64_t{1} << 40, (std::uint64_t{1} << 40) + 7},
                                       {std::uint64_t{1} << 62, (std::uint64_t{1} << 62) - 1},
                                       {0, ~std::uint64_t{0}}};
  for (const auto& [n, m] : kLengths) {
    SCOPED_TRACE(std::to_string(n) + " + " + std::to_string(m));
    const std::uint32_t c = 0xCBF43926u;
    EXPECT_EQ(CombineCrc32(CombineCrc32(c, 0, n), 0, m), CombineCrc32(c, 0, n + m));
  }
  // Against bytes actually run through: a megabyte of zeros after the check string.
  const std::string zeros(std::size_t{1} << 20, '\0');
  EXPECT_EQ(CombineCrc32(0xCBF43926u, Crc(CrcPath::kTable, zeros), zeros.size()),
            Crc(CrcPath::kTable, "123456789" + zeros));
}

TEST(FileCrc32, GivesTheCrcOfTheWholeContent) {
  TempDir dir;
  struct Case {
    std::string_view name;
    std::string bytes;
    std::uint32_t crc;
  };
  const Case kCases[] = {
      {"empty", "", 0u},
      {"abc", "abc", 0x352441C2u},
      {"check string", "123456789", 0xCBF43926u},
      {"NUL bytes", std::string(32, '\0'), 0x190A55ADu},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const FileCrc r = FileCrc32(dir.Write(std::string(c.name) + ".bin", c.bytes));
    EXPECT_EQ(r.crc, c.crc);
    EXPECT_EQ(r.error, 0);
  }
  EXPECT_EQ(CrcText(FileCrc32(dir / "abc.bin").crc), "00891568578");
  EXPECT_EQ(CrcText(FileCrc32(dir / "empty.bin").crc), "00000000000");
}

TEST(FileCrc32, StreamsFilesLargerThanOneReadChunk) {
  TempDir dir;
  // Several megabytes and an odd length: more than any sensible chunk, and a last chunk
  // that is not full.
  for (std::size_t size : {(std::size_t{1} << 20) + 1, std::size_t{9} * 1000 * 1000 + 7}) {
    SCOPED_TRACE(size);
    const std::string data = RandomBytes(size, 11);
    const FileCrc r = FileCrc32(dir.Write("big.bin", data));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.crc, Crc(CrcPath::kTable, data));
  }
}

// Which part of a file read in parts meets a cut first. The thread that calls FileCrc32
// reads the first part; every other thread that reads the file is a helper. Each order holds
// some of them after a read until the others have got somewhere, so that the same part meets
// the cut first in every run.
enum class Order {
  kAsItComes,  // nobody is held
  // Once every helper has read its first chunk and waits, the caller cuts the file after
  // its own first read; its next read meets the cut, and only then do the helpers go on.
  kCallerFirst,
  // The first helper to read cuts the file after that read; the caller, should it read
  // before a helper has failed, waits after that read until a helper has ended, which a
  // helper does only by meeting the cut.
  kHelperFirst,
  // The helpers wait after their first read until the caller has read its whole part.
  kCallerDoneFirst,
};

// What a read of the whole file in parts looks like here: how many helpers read beside the
// caller, and how many reads the caller's part takes.
struct Layout {
  int helpers = 0;
  int caller_reads = 0;
};

// Steers the threads reading path in the given order; cut changes the file where the order
// says. Lives around one FileCrc32 call on the constructing thread.
class PartSteering {
 public:
  PartSteering(std::string path, Order order, Layout layout, std::function<void()> cut = {})
      : path_(std::move(path)), order_(order), layout_(layout), cut_(std::move(cut)) {}

  // Threads that read the file, and the reads of the caller.
  int Readers() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(reads_.size());
  }
  int CallerReads() const {
    std::lock_guard lock(mutex_);
    const auto it = reads_.find(caller_);
    return it == reads_.end() ? 0 : it->second;
  }
  // Helpers that read the file and have ended.
  int HelpersEnded() const {
    std::lock_guard lock(mutex_);
    return helpers_ended_;
  }
  Layout Seen() const {
    std::lock_guard lock(mutex_);
    const auto it = reads_.find(caller_);
    return {static_cast<int>(reads_.size()) - (it == reads_.end() ? 0 : 1),
            it == reads_.end() ? 0 : it->second};
  }

 private:
  // Tells the steering when a helper thread that has read the file ends: its last step is
  // behind it then, including the note that its part failed.
  struct EndNote {
    PartSteering* steering = nullptr;
    ~EndNote() {
      if (steering) steering->HelperEnded();
    }
  };

  void HelperEnded() {
    std::lock_guard lock(mutex_);
    ++helpers_ended_;
    changed_.notify_all();
  }

  void Read(std::string_view path) {
    if (path != path_) return;
    const bool caller = std::this_thread::get_id() == caller_;
    std::unique_lock lock(mutex_);
    const int nth = ++reads_[std::this_thread::get_id()];
    changed_.notify_all();
    if (caller) {
      switch (order_) {
        case Order::kAsItComes:
          break;
        case Order::kCallerFirst:
          if (nth == 1) {
            changed_.wait(lock, [&] { return helpers_waiting_ == layout_.helpers; });
            cut_();
          } else if (nth == 2) {
            helpers_go_ = true;
            changed_.notify_all();
          }
          break;
        case Order::kHelperFirst:
          if (nth == 1) changed_.wait(lock, [&] { return helpers_ended_ > 0; });
          break;
        case Order::kCallerDoneFirst:
          if (nth == layout_.caller_reads) {
            helpers_go_ = true;
            changed_.notify_all();
          }
          break;
      }
      return;
    }
    if (nth != 1) return;
    thread_local EndNote note;
    note.steering = this;
    switch (order_) {
      case Order::kAsItComes:
        break;
      case Order::kHelperFirst:
        if (!cut_done_) {
          cut_();
          cut_done_ = true;
        }
        break;
      case Order::kCallerFirst:
      case Order::kCallerDoneFirst:
        ++helpers_waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return helpers_go_; });
        break;
    }
  }

  const std::string path_;
  const Order order_;
  const Layout layout_;
  const std::function<void()> cut_;
  const std::thread::id caller_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::thread::id, int> reads_;
  int helpers_waiting_ = 0;
  int helpers_ended_ = 0;
  bool helpers_go_ = false;
  bool cut_done_ = false;
  // Last: installed once everything above exists, removed before any of it goes.
  test::OnStep listener_{Step::kFileRead, [this](std::string_view path) { Read(path); }};
};

// The file is whole when it is opened and read in parts here, at least two reads to each.
Layout LayoutOf(const std::string& path) {
  const PartSteering watch(path, Order::kAsItComes, {});
  const FileCrc r = FileCrc32(path);
  EXPECT_EQ(r.error, 0);
  return watch.Seen();
}

// Files just below and above the length from which the parts are read by several threads,
// and an odd large one whose parts end inside a read chunk, give the CRC of the table loop;
// the large ones are read by several threads and the one below by the caller alone.
TEST(FileCrc32, FilesReadInPartsGiveTheOnePassCrc) {
  TempDir dir;
  const std::string data = RandomBytes(kParallelCrcMinimum * 9 + 12345, 5);
  const std::size_t kSizes[] = {static_cast<std::size_t>(kParallelCrcMinimum) - 1,
                                static_cast<std::size_t>(kParallelCrcMinimum),
                                static_cast<std::size_t>(kParallelCrcMinimum) + 1,
                                static_cast<std::size_t>(kParallelCrcMinimum) * 3 + 4097,
                                data.size()};
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const std::string_view bytes = std::string_view(data).substr(0, size);
    const std::string path = dir.Write("part.bin", bytes);
    const PartSteering watch(path, Order::kAsItComes, {});
    const FileCrc r = FileCrc32(path);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.crc, Crc(CrcPath::kTable, bytes));
    // Nothing else reads here, so every helper is free for it.
    EXPECT_EQ(watch.Readers() > 1, size >= kParallelCrcMinimum) << watch.Readers() << " readers";
  }
}

// The terminal front end fingerprints files on several threads: large files at once must
// each still get their own CRC, however the helper threads were shared out among them.
TEST(FileCrc32, SeveralLargeFilesAtOnceEachGiveTheirOwnCrc) {
  TempDir dir;
  constexpr int kFiles = 6;
  std::vector<std::string> paths;
  std::vector<std::uint32_t> want;
  for (int i = 0; i < kFiles; ++i) {
    const std::string data = RandomBytes(kParallelCrcMinimum + 1000 * i + 1, 100 + i);
    paths.push_back(dir.Write("f" + std::to_string(i) + ".bin", data));
    want.push_back(Crc(CrcPath::kTable, data));
  }
  std::vector<FileCrc> got(kFiles * 3);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kFiles * 3; ++i) {
      callers.emplace_back([&, i] { got[i] = FileCrc32(paths[i % kFiles]); });
    }
  }
  for (int i = 0; i < kFiles * 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].error, 0);
    EXPECT_EQ(got[i].crc, want[i % kFiles]);
  }
}

// A file cut short after it was opened is a read error wherever the cut falls and whichever
// part meets it first: the part the calling thread reads, a helper's while the caller is
// still reading or after it has read its whole part; inside a read chunk or at the last byte.
TEST(FileCrc32, FileTruncatedAfterOpeningIsAReadErrorOnEveryPath) {
  TempDir dir;
  const std::size_t size = static_cast<std::size_t>(kParallelCrcMinimum) * 2 + 333;
  const std::string data = RandomBytes(size, 9);
  const std::string path = dir.Write("cut.bin", data);
  const Layout layout = LayoutOf(path);
  ASSERT_GE(layout.helpers, 1) << "a file of " << size << " bytes was read by one thread";
  ASSERT_GE(layout.caller_reads, 2);

  struct Case {
    std::string_view name;
    std::size_t length;  // the file's length at opening
    std::size_t cut;     // its length when it is read, or from where the order cuts it
    Order order;
  };
  const Case kCases[] = {
      {"small file emptied", 1000, 0, Order::kAsItComes},
      {"small file one byte short", 1000, 999, Order::kAsItComes},
      {"large file emptied", size, 0, Order::kAsItComes},
      {"large file cut in the first part", size, 100000, Order::kAsItComes},
      {"large file cut in a later part", size, size / 2 + 17, Order::kAsItComes},
      {"large file one byte short", size, size - 1, Order::kAsItComes},
      {"emptied mid-read, the caller meets it first", size, 0, Order::kCallerFirst},
      {"cut to a byte mid-read, the caller meets it first", size, 1, Order::kCallerFirst},
      {"emptied mid-read, a helper meets it first", size, 0, Order::kHelperFirst},
      {"cut in the first part mid-read, a helper meets it first", size, 100000,
       Order::kHelperFirst},
      {"one byte short, met by a helper after the caller's part", size, size - 1,
       Order::kCallerDoneFirst},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dir.Write("cut.bin", std::string_view(data).substr(0, c.length));
    const InputFile file = InputFile::Open(path);
    const auto cut = [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cut)), 0); };
    const bool cut_mid_read = c.order == Order::kCallerFirst || c.order == Order::kHelperFirst;
    if (!cut_mid_read) cut();
    const PartSteering steering(path, c.order, layout, cut);
    const FileCrc r = FileCrc32(file);
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.crc, 0u);
    // The order was kept: the threads it waits for were there.
    switch (c.order) {
      case Order::kAsItComes:
        break;
      case Order::kCallerFirst:
        EXPECT_EQ(steering.Readers(), layout.helpers + 1);
        break;
      case Order::kHelperFirst:
        // The caller may not have read at all: it finds the failure before its first read.
        EXPECT_GE(steering.HelpersEnded(), 1);
        break;
      case Order::kCallerDoneFirst:
        EXPECT_EQ(steering.CallerReads(), layout.caller_reads);
        break;
    }
  }
  // A file that grew after opening gives the CRC of the length taken at opening.
  const std::string grown = dir.Write("grown.bin", std::string_view(data).substr(0, size - 100));
  const InputFile file = InputFile::Open(grown);
  dir.Write("grown.bin", data);
  const FileCrc r = FileCrc32(file);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.crc, Crc(CrcPath::kTable, std::string_view(data).substr(0, size - 100)));
}

// Helpers are shared by the whole process: a large file whose call finds every helper taken
// by another call is read by the calling thread alone, and gives its CRC, or its read error
// when it is cut, all the same. The other call's threads wait at their first read meanwhile,
// so its helpers are certainly taken.
TEST(FileCrc32, ALargeFileFindingNoHelperFreeIsReadByTheCallerAlone) {
  TempDir dir;
  const std::string busy_data = RandomBytes(static_cast<std::size_t>(kParallelCrcMinimum) * 2, 3);
  const std::string data = RandomBytes(static_cast<std::size_t>(kParallelCrcMinimum) + 4097, 4);
  const std::string busy = dir.Write("busy.bin", busy_data);
  const std::string alone = dir.Write("alone.bin", data);
  ASSERT_GE(LayoutOf(busy).helpers, 1);

  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id busy_caller;
  bool busy_started = false;
  bool busy_go = false;
  std::set<std::thread::id> alone_readers;
  const test::OnStep listener(Step::kFileRead, [&](std::string_view read) {
    std::unique_lock lock(mutex);
    if (read == alone) {
      alone_readers.insert(std::this_thread::get_id());
    } else if (read == busy && !busy_go) {
      if (std::this_thread::get_id() == busy_caller) busy_started = true;
      changed.notify_all();
      changed.wait(lock, [&] { return busy_go; });
    }
  });
  FileCrc busy_crc;
  std::jthread other;
  {
    std::lock_guard lock(mutex);
    other = std::jthread([&] { busy_crc = FileCrc32(busy); });
    busy_caller = other.get_id();
  }
  {
    // The other call takes its helpers before its first read.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return busy_started; });
  }
  const FileCrc whole = FileCrc32(alone);
  EXPECT_EQ(whole.error, 0);
  EXPECT_EQ(whole.crc, Crc(CrcPath::kTable, data));
  {
    const InputFile file = InputFile::Open(alone);
    // No ASSERT while the other call waits: leaving here would join it for ever.
    EXPECT_EQ(::truncate(alone.c_str(), static_cast<off_t>(data.size() - 1)), 0);
    const FileCrc cut = FileCrc32(file);
    EXPECT_EQ(cut.error, 1);
    EXPECT_EQ(cut.crc, 0u);
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(alone_readers, std::set<std::thread::id>{std::this_thread::get_id()});
    busy_go = true;
    changed.notify_all();
  }
  other.join();
  EXPECT_EQ(busy_crc.error, 0);
  EXPECT_EQ(busy_crc.crc, Crc(CrcPath::kTable, busy_data));
}

TEST(FileCrc32, FailuresToOpenPropagateAsErrorsNamingTheFile) {
  TempDir dir;
  test::OpenFailures failures(dir);
  for (const test::OpenFailure& c : failures.Cases()) {
    SCOPED_TRACE(c.name);
    std::optional<test::OpenedAsNobody> nobody;
    if (c.as_nobody) nobody.emplace();
    try {
      (void)FileCrc32(c.path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(kCannotOpen) + " \"" + c.path + "\": " + c.reason);
    }
  }
  failures.ReleaseWriter();
  // Once the writer has closed, the file reads normally.
  EXPECT_EQ(FileCrc32(failures.Held()).crc, 0x352441C2u);
}

// sysfs attributes report a length of one page but hold a few bytes: a regular file that
// brings fewer bytes than its length, as a file cut short while it is read does.
TEST(FileCrc32, FewerBytesThanTheLengthIsAReadErrorWithCrcZero) {
  const char* const kCandidates[] = {"/sys/devices/system/cpu/online", "/sys/kernel/profiling",
                                     "/sys/kernel/mm/transparent_hugepage/enabled"};
  for (const char* path : kCandidates) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    // What a plain read loop gets from it, to be sure the length really is too long.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[8192];
    ssize_t total = 0, n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) total += n;
    ::close(fd);
    if (n < 0 || total == 0 || total >= st.st_size) continue;
    SCOPED_TRACE(path);
    const FileCrc r = FileCrc32(path);
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.crc, 0u);
    return;
  }
  GTEST_SKIP() << "no file whose length exceeds its content (sysfs not mounted)";
}

}  // namespace
}  // namespace morvelin
