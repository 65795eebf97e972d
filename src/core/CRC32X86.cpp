// CRC-32 by carry-less multiplication ("folding"): the data is treated as a polynomial over
// GF(2), and a 128-bit block followed by D more bits contributes block * x^D to the
// remainder. Multiplying its two 64-bit halves by x^D mod G (precomputed) gives a product
// no wider than 128 bits that is XORed into the block D bits further on, so many
// independent accumulators run at the multiplier's throughput instead of the latency of a
// byte-by-byte chain. The last accumulator is then reduced by the slicing code.
//
// Each function is compiled for its own instruction set with a target attribute, never for
// the whole file, so the program runs on any x86-64 and only calls a path the CPU has.

#include <cstddef>
#include <cstdint>

#include "core/CRC32Paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace morvelin::crc_detail {

namespace {

// x^n mod G(x) for the CRC-32 generator G = 0x104C11DB7, in plain bit order (bit d holds
// the coefficient of x^d).
constexpr std::uint32_t XPowModG(std::uint64_t n) {
  std::uint64_t r = 1;
  for (std::uint64_t i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7u;
  }
  return static_cast<std::uint32_t>(r);
}

constexpr std::uint32_t Reflect32(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// The multiplier for a 64-bit half whose product must stand for half * x^e. The data is
// bit-reflected (bit 0 of the first byte is the highest power), and a reflected carry-less
// product comes out one bit short of a full 128 bits, hence the shift by one.
constexpr std::uint64_t Multiplier(std::uint64_t e) {
  return std::uint64_t{Reflect32(XPowModG(e))} << 1;
}

// Multipliers to move a 128-bit block forward by `bits`: its low 64 bits (the earlier bytes,
// so the higher powers) need x^(bits+64), its high 64 bits x^bits; each is written as
// (x^(e-32) mod G) * x^32 so that it fits the 64-bit operand.
struct FoldConstants {
  std::uint64_t low;
  std::uint64_t high;
};

constexpr FoldConstants FoldBy(std::uint64_t bits) {
  return {Multiplier(bits + 32), Multiplier(bits - 32)};
}

constexpr FoldConstants kFold128 = FoldBy(128);
constexpr FoldConstants kFold256 = FoldBy(256);
constexpr FoldConstants kFold512 = FoldBy(512);
constexpr FoldConstants kFold1024 = FoldBy(1024);
constexpr FoldConstants kFold2048 = FoldBy(2048);

// Published multipliers of the 4 x 128-bit fold for this polynomial: a check that the
// derivation above matches the standard one.
static_assert(kFold512.low == 0x154442bd4u && kFold512.high == 0x1c6e41596u);
static_assert(kFold128.low == 0x1751997d0u && kFold128.high == 0x0ccaa009eu);

// Turns the 16 bytes of the last accumulator (a message whose CRC register started at 0)
// and the bytes left after it into the running value.
void Finish(const unsigned char* block16, const unsigned char* tail, std::size_t tail_count,
            std::uint32_t& value) {
  std::uint32_t v = 0;
  UpdateSlicing16(block16, 16, v);
  UpdateSlicing16(tail, tail_count, v);
  value = v;
}

#define MORVELIN_CLMUL128 __attribute__((target("pclmul,sse4.1")))
#define MORVELIN_VPCLMUL256 __attribute__((target("pclmul,avx2,vpclmulqdq")))

MORVELIN_CLMUL128 inline __m128i Constants128(FoldConstants k) {
  return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

MORVELIN_CLMUL128 inline __m128i Load128(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

MORVELIN_CLMUL128 inline __m128i Fold128(__m128i acc, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

MORVELIN_VPCLMUL256 inline __m256i Constants256(FoldConstants k) {
  const auto low = static_cast<long long>(k.low);
  const auto high = static_cast<long long>(k.high);
  return _mm256_set_epi64x(high, low, high, low);
}

MORVELIN_VPCLMUL256 inline __m256i Load256(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

MORVELIN_VPCLMUL256 inline __m256i Fold256(__m256i acc, __m256i k, __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(acc, k, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(acc, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

// Below this the folding set-up costs more than slicing the bytes.
constexpr std::size_t kMinFold = 64;

}  // namespace

bool HaveClmul128() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool HaveVpclmul256() {
  // avx2 is reported only when the operating system saves the YMM registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("vpclmulqdq");
}

MORVELIN_CLMUL128 void UpdateClmul128(const unsigned char* p, std::size_t n, std::uint32_t& value) {
  if (n < kMinFold) {
    UpdateSlicing16(p, n, value);
    return;
  }
  // The running value enters as an XOR into the first four bytes; from there on the
  // accumulators hold a message whose register starts at 0.
  const __m128i start = _mm_cvtsi32_si128(static_cast<int>(value));
  __m128i acc;
  if (n >= 256) {
    // Eight accumulators, 128 bytes a round: enough independent products to keep the
    // multiplier busy through its latency on current cores.
    __m128i a0 = _mm_xor_si128(Load128(p), start);
    __m128i a1 = Load128(p + 16), a2 = Load128(p + 32), a3 = Load128(p + 48);
    __m128i a4 = Load128(p + 64), a5 = Load128(p + 80), a6 = Load128(p + 96);
    __m128i a7 = Load128(p + 112);
    p += 128;
    n -= 128;
    const __m128i k1024 = Constants128(kFold1024);
    while (n >= 128) {
      a0 = Fold128(a0, k1024, Load128(p));
      a1 = Fold128(a1, k1024, Load128(p + 16));
      a2 = Fold128(a2, k1024, Load128(p + 32));
      a3 = Fold128(a3, k1024, Load128(p + 48));
      a4 = Fold128(a4, k1024, Load128(p + 64));
      a5 = Fold128(a5, k1024, Load128(p + 80));
      a6 = Fold128(a6, k1024, Load128(p + 96));
      a7 = Fold128(a7, k1024, Load128(p + 112));
      p += 128;
      n -= 128;
    }
    const __m128i k512 = Constants128(kFold512);
    a4 = Fold128(a0, k512, a4);
    a5 = Fold128(a1, k512, a5);
    a6 = Fold128(a2, k512, a6);
    a7 = Fold128(a3, k512, a7);
    const __m128i k256 = Constants128(kFold256);
    a6 = Fold128(a4, k256, a6);
    a7 = Fold128(a5, k256, a7);
    acc = Fold128(a6, Constants128(kFold128), a7);
  } else {
    acc = _mm_xor_si128(Load128(p), start);
    p += 16;
    n -= 16;
  }
  const __m128i k128 = Constants128(kFold128);
  while (n >= 16) {
    acc = Fold128(acc, k128, Load128(p));
    p += 16;
    n -= 16;
  }
  alignas(16) unsigned char block[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), acc);
  Finish(block, p, n, value);
}

// The folding of UpdateClmul128 at twice the width. The two stay separate functions rather
// than one written over the vector type: each reads as the instructions it runs, and they
// differ in their thresholds and in how they end (this one first joins its two halves).
MORVELIN_VPCLMUL256 void UpdateVpclmul256(const unsigned char* p, std::size_t n,
                                          std::uint32_t& value) {
  if (n < kMinFold) {
    UpdateSlicing16(p, n, value);
    return;
  }
  const __m256i start = _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(value)));
  __m256i acc;
  if (n >= 512) {
    // Eight 256-bit accumulators, 256 bytes a round: sixteen independent 128-bit products
    // in flight, two per accumulator.
    __m256i a0 = _mm256_xor_si256(Load256(p), start);
    __m256i a1 = Load256(p + 32), a2 = Load256(p + 64), a3 = Load256(p + 96);
    __m256i a4 = Load256(p + 128), a5 = Load256(p + 160), a6 = Load256(p + 192);
    __m256i a7 = Load256(p + 224);
    p += 256;
    n -= 256;
    const __m256i k2048 = Constants256(kFold2048);
    while (n >= 256) {
      a0 = Fold256(a0, k2048, Load256(p));
      a1 = Fold256(a1, k2048, Load256(p + 32));
      a2 = Fold256(a2, k2048, Load256(p + 64));
      a3 = Fold256(a3, k2048, Load256(p + 96));
      a4 = Fold256(a4, k2048, Load256(p + 128));
      a5 = Fold256(a5, k2048, Load256(p + 160));
      a6 = Fold256(a6, k2048, Load256(p + 192));
      a7 = Fold256(a7, k2048, Load256(p + 224));
      p += 256;
      n -= 256;
    }
    const __m256i k1024 = Constants256(kFold1024);
    a4 = Fold256(a0, k1024, a4);
    a5 = Fold256(a1, k1024, a5);
    a6 = Fold256(a2, k1024, a6);
    a7 = Fold256(a3, k1024, a7);
    const __m256i k512 = Constants256(kFold512);
    a6 = Fold256(a4, k512, a6);
    a7 = Fold256(a5, k512, a7);
    acc = Fold256(a6, Constants256(kFold256), a7);
  } else {
    acc = _mm256_xor_si256(Load256(p), start);
    p += 32;
    n -= 32;
  }
  const __m256i k256 = Constants256(kFold256);
  while (n >= 32) {
    acc = Fold256(acc, k256, Load256(p));
    p += 32;
    n -= 32;
  }
  // The two halves of the last accumulator: the first is 128 bits ahead of the second.
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128.high), static_cast<long long>(kFold128.low));
  const __m128i first = _mm256_castsi256_si128(acc);
  const __m128i second = _mm256_extracti128_si256(acc, 1);
  __m128i last = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(first, k128, 0x00),
                                             _mm_clmulepi64_si128(first, k128, 0x11)),
                               second);
  if (n >= 16) {
    last = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(last, k128, 0x00),
                                       _mm_clmulepi64_si128(last, k128, 0x11)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    n -= 16;
  }
  alignas(16) unsigned char block[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), last);
  Finish(block, p, n, value);
}

}  // namespace morvelin::crc_detail

#else  // not x86: only the portable paths exist.

namespace morvelin::crc_detail {

bool HaveClmul128() { return false; }
bool HaveVpclmul256() { return false; }
void UpdateClmul128(const unsigned char* data, std::size_t count, std::uint32_t& value) {
  UpdateSlicing16(data, count, value);
}
void UpdateVpclmul256(const unsigned char* data, std::size_t count, std::uint32_t& value) {
  UpdateSlicing16(data, count, value);
}

}  // namespace morvelin::crc_detail

#endif
