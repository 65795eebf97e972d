// CRC-32 speed.
//
//   crc_bench [--file FILE] [--tree FOLDER] [benchmark flags]
//
// Always: UpdateCrc32 on 4 KiB, 64 KiB, 1 MiB and 64 MiB through every available code path,
// beside libdeflate_crc32 and zlib's crc32 on the same buffers and a memory-read reference
// that only sums the buffer's 64-bit words (what reading the bytes costs at the least); the
// same buffers streamed through the widest loads (memstream), and the throughput of
// independent carry-less multiplies of each width the CPU has (ClmulBound), which together
// give the fastest a folding CRC-32 could go on this machine.
// With --file: FileCrc32 of FILE beside a plain read() loop over it that computes nothing.
// With --tree: FileCrc32 of every file below FOLDER beside the plain loop over the same files.
// bench/groups/core.d/crc.sh runs it and sets the figures against each other.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/CRC32.h"
#include "core/CRC32Paths.h"

namespace {

using namespace morvelin;

constexpr std::int64_t kSizes[] = {4 << 10, 64 << 10, 1 << 20, 64 << 20};

// Buffers of random bytes, 64-byte aligned, made once per size.
const unsigned char* Buffer(std::size_t size) {
  static std::vector<std::pair<std::size_t, unsigned char*>> made;
  for (const auto& [s, p] : made) {
    if (s == size) return p;
  }
  auto* p = static_cast<unsigned char*>(std::aligned_alloc(64, size));
  std::mt19937_64 rng(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t r = rng();
    std::memcpy(p + i, &r, std::min<std::size_t>(8, size - i));
  }
  made.emplace_back(size, p);
  return p;
}

void Update(benchmark::State& state, CrcPath path) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const unsigned char* data = Buffer(size);
  for (auto _ : state) {
    std::uint32_t v = 0xFFFFFFFFu;
    UpdateCrc32With(path, data, size, v);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Dispatched(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const unsigned char* data = Buffer(size);
  for (auto _ : state) {
    std::uint32_t v = 0xFFFFFFFFu;
    UpdateCrc32(data, size, v);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Libdeflate(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const unsigned char* data = Buffer(size);
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, data, size));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Zlib(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const unsigned char* data = Buffer(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32_z(crc32(0, nullptr, 0), data, size));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void MemRead(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const unsigned char* data = Buffer(size);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      sum += w;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Where the buffer does not fit a cache, memory and not the multiplier sets the bound: the
// rate at which one thread streams the same buffer through the widest loads it has, XORing
// them together, which is all the reading a CRC kernel does.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) __attribute__((noinline)) void StreamAvx2(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const unsigned char* data = Buffer(size);
  for (auto _ : state) {
    __m256i x0 = _mm256_setzero_si256(), x1 = x0, x2 = x0, x3 = x0;
    for (std::size_t i = 0; i + 128 <= size; i += 128) {
      x0 = _mm256_xor_si256(x0, _mm256_load_si256(reinterpret_cast<const __m256i*>(data + i)));
      x1 = _mm256_xor_si256(x1, _mm256_load_si256(reinterpret_cast<const __m256i*>(data + i + 32)));
      x2 = _mm256_xor_si256(x2, _mm256_load_si256(reinterpret_cast<const __m256i*>(data + i + 64)));
      x3 = _mm256_xor_si256(x3, _mm256_load_si256(reinterpret_cast<const __m256i*>(data + i + 96)));
    }
    benchmark::DoNotOptimize(x0);
    benchmark::DoNotOptimize(x1);
    benchmark::DoNotOptimize(x2);
    benchmark::DoNotOptimize(x3);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void RegisterStream(std::int64_t size) {
  if (__builtin_cpu_supports("avx2"))
    benchmark::RegisterBenchmark("memstream", StreamAvx2)->Arg(size);
}
#else
void RegisterStream(std::int64_t) {}
#endif

// The bound the hardware sets on a folding CRC-32. Folding moves a 128-bit block forward by
// multiplying each of its two 64-bit halves by a constant, one 64 x 64 carry-less product per
// half: every product folds 8 bytes of input. Everything else a fold does (a load, two XORs)
// runs on other execution ports beside the multiplier, so the loop can go no faster than
//   bound [bytes/s] = bytes folded per multiply instruction x multiply instructions per cycle
//                     x cycles per second,
// where one instruction computes 1 (PCLMULQDQ, 8 bytes), 2 (VPCLMULQDQ on 256 bits, 16
// bytes) or 4 (VPCLMULQDQ on 512 bits, 32 bytes) such products. The last two factors are
// measured together, as the rate of independent multiplies: kChains chains of products, many
// more than latency x throughput of any known core, so the multiplier never waits on a
// result. The benchmark counts its bytes as products x 8: its bytes_per_second is the bound
// itself, at the clock the CPU runs at during this very run.
constexpr int kChains = 12;
constexpr int kRounds = 1024;

#if defined(__x86_64__) || defined(__i386__)

#define CLMUL_TARGET(t) __attribute__((target(t))) __attribute__((noinline))

CLMUL_TARGET("pclmul,sse4.1") void ClmulRounds128(std::uint64_t seed) {
  __m128i k = _mm_set1_epi64x(static_cast<long long>(seed | 1));
  __m128i acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = _mm_set1_epi64x(static_cast<long long>(seed + c));
  asm volatile("" : "+x"(k));  // neither k nor the chains are known to the compiler
  for (int r = 0; r < kRounds; ++r) {
    for (int c = 0; c < kChains; ++c) acc[c] = _mm_clmulepi64_si128(acc[c], k, 0x00);
  }
  for (int c = 0; c < kChains; ++c) benchmark::DoNotOptimize(acc[c]);
}

CLMUL_TARGET("pclmul,avx2,vpclmulqdq") void ClmulRounds256(std::uint64_t seed) {
  __m256i k = _mm256_set1_epi64x(static_cast<long long>(seed | 1));
  __m256i acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = _mm256_set1_epi64x(static_cast<long long>(seed + c));
  asm volatile("" : "+x"(k));
  for (int r = 0; r < kRounds; ++r) {
    for (int c = 0; c < kChains; ++c) acc[c] = _mm256_clmulepi64_epi128(acc[c], k, 0x00);
  }
  for (int c = 0; c < kChains; ++c) benchmark::DoNotOptimize(acc[c]);
}

CLMUL_TARGET("pclmul,avx512f,vpclmulqdq") void ClmulRounds512(std::uint64_t seed) {
  __m512i k = _mm512_set1_epi64(static_cast<long long>(seed | 1));
  __m512i acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = _mm512_set1_epi64(static_cast<long long>(seed + c));
  asm volatile("" : "+v"(k));
  for (int r = 0; r < kRounds; ++r) {
    for (int c = 0; c < kChains; ++c) acc[c] = _mm512_clmulepi64_epi128(acc[c], k, 0x00);
  }
  for (int c = 0; c < kChains; ++c) benchmark::DoNotOptimize(acc[c]);
}

struct ClmulWidth {
  const char* name;
  int products;  // 64 x 64 products per instruction
  bool (*available)();
  void (*rounds)(std::uint64_t);
};

const ClmulWidth kClmulWidths[] = {
    {"128", 1, [] { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); },
     ClmulRounds128},
    {"256", 2,
     [] { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq"); },
     ClmulRounds256},
    {"512", 4,
     [] { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq"); },
     ClmulRounds512},
};

void ClmulBound(benchmark::State& state, const ClmulWidth& width) {
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  for (auto _ : state) width.rounds(seed++);
  const auto products =
      static_cast<std::int64_t>(state.iterations()) * kRounds * kChains * width.products;
  state.SetItemsProcessed(products);
  state.SetBytesProcessed(products * 8);
}

void RegisterClmulBounds() {
  __builtin_cpu_init();
  for (const ClmulWidth& w : kClmulWidths) {
    if (!w.available()) {
      std::cout << "no " << w.name << "-bit carry-less multiply on this CPU\n";
      continue;
    }
    benchmark::RegisterBenchmark((std::string("ClmulBound/") + w.name).c_str(), ClmulBound, w);
  }
}

#else

void RegisterClmulBounds() { std::cout << "no carry-less multiply on this CPU\n"; }

#endif

// The yardstick for reading files: open, read() to the end into one reused buffer, close.
// Its buffer is the size it did best with here (1 MiB; 64 KiB to 512 KiB were up to 5% slower).
constexpr std::size_t kPlainBuffer = std::size_t{1024} * 1024;

std::uint64_t PlainRead(const std::string& path) {
  static unsigned char* const buffer =
      static_cast<unsigned char*>(std::aligned_alloc(64, kPlainBuffer));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::uint64_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buffer, kPlainBuffer)) > 0) total += static_cast<std::uint64_t>(n);
  ::close(fd);
  return total;
}

std::vector<std::string> g_files;
std::uint64_t g_bytes = 0;

void FilesCrc(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& f : g_files) {
      const FileCrc r = FileCrc32(f);
      if (r.error != 0) state.SkipWithError(("read error: " + f).c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes));
  state.counters["files"] = static_cast<double>(g_files.size());
}

void FilesPlainRead(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& f : g_files) benchmark::DoNotOptimize(PlainRead(f));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes));
  state.counters["files"] = static_cast<double>(g_files.size());
}

void SetFiles(const std::vector<std::string>& files) {
  g_files = files;
  g_bytes = 0;
  for (const std::string& f : g_files) g_bytes += PlainRead(f);  // also warms the cache
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, tree;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--file" && i + 1 < argc) {
      file = argv[++i];
    } else if (a == "--tree" && i + 1 < argc) {
      tree = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());

  std::cout << "chosen CRC path: " << CrcPathName(ChosenCrcPath()) << "\n";
  RegisterClmulBounds();
  for (std::int64_t size : kSizes) {
    for (CrcPath p : {CrcPath::kTable, CrcPath::kSlicing16, CrcPath::kClmul128,
                      CrcPath::kVpclmul256, CrcPath::kVpclmul256Evex, CrcPath::kVpclmul512}) {
      if (!CrcPathAvailable(p)) {
        if (size == kSizes[0]) {
          std::cout << "not measured: " << CrcPathName(p) << " (" << CrcPathLack(p) << ")\n";
        }
        continue;
      }
      // The byte table is the reference, not a contender: once is enough at the small size.
      if (p == CrcPath::kTable && size > (1 << 20)) continue;
      benchmark::RegisterBenchmark((std::string("Update/") + CrcPathName(p)).c_str(), Update, p)
          ->Arg(size);
    }
    benchmark::RegisterBenchmark("Update/dispatched", Dispatched)->Arg(size);
    benchmark::RegisterBenchmark("libdeflate_crc32", Libdeflate)->Arg(size);
    benchmark::RegisterBenchmark("zlib_crc32", Zlib)->Arg(size);
    benchmark::RegisterBenchmark("memread", MemRead)->Arg(size);
    RegisterStream(size);
  }
  // Files are set up when a file benchmark runs, one set at a time.
  if (!file.empty()) {
    benchmark::RegisterBenchmark("FileCrc32/file", [file](benchmark::State& s) {
      if (g_files != std::vector<std::string>{file}) SetFiles({file});
      FilesCrc(s);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PlainRead/file", [file](benchmark::State& s) {
      if (g_files != std::vector<std::string>{file}) SetFiles({file});
      FilesPlainRead(s);
    })->Unit(benchmark::kMillisecond);
  }
  if (!tree.empty()) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') {
        files.push_back(e.path().string());
      }
    }
    std::sort(files.begin(), files.end());
    benchmark::RegisterBenchmark("FileCrc32/tree", [files](benchmark::State& s) {
      if (g_files != files) SetFiles(files);
      FilesCrc(s);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PlainRead/tree", [files](benchmark::State& s) {
      if (g_files != files) SetFiles(files);
      FilesPlainRead(s);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
