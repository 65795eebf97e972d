// CRC-32 by carry-less multiplication ("folding"): the data is treated as a polynomial over
// GF(2), and a 128-bit block followed by D more bits contributes block * x^D to the
// remainder. Multiplying its two 64-bit halves by x^D mod G (precomputed) gives a product
// no wider than 128 bits that is XORed into the block D bits further on, so many
// independent accumulators run at the multiplier's throughput instead of the latency of a
// byte-by-byte chain. The last accumulator is then reduced by the slicing code.
//
// Each function is compiled for its own instruction set with a target attribute, never for
// the whole file, so the program runs on any x86-64 and only calls a path the CPU has.

#include <array>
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

// Both folding paths keep eight accumulators, one vector apart, and move each a whole round
// of eight vectors forward at a time: enough independent products to keep the multiplier
// busy through its latency on current cores. At the end, accumulator i still stands
// (7 - i) vectors ahead of the last one; each is moved there by its own multiplier, all at
// once, rather than halving the set step by step, which would chain three multiplies.
template <std::size_t kVectorBits>
constexpr std::array<FoldConstants, kFoldLanes> LaneConstants() {
  std::array<FoldConstants, kFoldLanes> k{};
  for (int i = 0; i + 1 < kFoldLanes; ++i) k[i] = FoldBy(kVectorBits * (kFoldLanes - 1 - i));
  return k;
}

static_assert(kFoldLanes == 8, "JoinLanes128 and JoinLanes256 add up eight lanes");
constexpr auto kLanes128 = LaneConstants<128>();
constexpr auto kLanes256 = LaneConstants<256>();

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

// acc moved forward by the distance k stands for, before the next vector is XORed in.
MORVELIN_CLMUL128 inline __m128i Forward128(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

MORVELIN_CLMUL128 inline __m128i Fold128(__m128i acc, __m128i k, __m128i next) {
  return _mm_xor_si128(Forward128(acc, k), next);
}

MORVELIN_CLMUL128 inline void Prefetch(const unsigned char* p, std::size_t bytes) {
  for (std::size_t at = 0; at < bytes; at += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(p + at), _MM_HINT_T0);
  }
}

using Lanes128 = __m128i[kFoldLanes];

MORVELIN_CLMUL128 inline void Round128(Lanes128& a, __m128i k, const unsigned char* p) {
#pragma GCC unroll 8
  for (int i = 0; i < kFoldLanes; ++i) a[i] = Fold128(a[i], k, Load128(p + 16 * i));
}

MORVELIN_CLMUL128 inline __m128i JoinLanes128(const Lanes128& a) {
  Lanes128 x;
#pragma GCC unroll 8
  for (int i = 0; i + 1 < kFoldLanes; ++i) x[i] = Forward128(a[i], Constants128(kLanes128[i]));
  x[kFoldLanes - 1] = a[kFoldLanes - 1];
  return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(x[0], x[1]), _mm_xor_si128(x[2], x[3])),
                       _mm_xor_si128(_mm_xor_si128(x[4], x[5]), _mm_xor_si128(x[6], x[7])));
}

MORVELIN_VPCLMUL256 inline __m256i Constants256(FoldConstants k) {
  const auto low = static_cast<long long>(k.low);
  const auto high = static_cast<long long>(k.high);
  return _mm256_set_epi64x(high, low, high, low);
}

MORVELIN_VPCLMUL256 inline __m256i Load256(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

MORVELIN_VPCLMUL256 inline __m256i Forward256(__m256i acc, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                          _mm256_clmulepi64_epi128(acc, k, 0x11));
}

MORVELIN_VPCLMUL256 inline __m256i Fold256(__m256i acc, __m256i k, __m256i next) {
  return _mm256_xor_si256(Forward256(acc, k), next);
}

using Lanes256 = __m256i[kFoldLanes];

MORVELIN_VPCLMUL256 inline void Round256(Lanes256& a, __m256i k, const unsigned char* p) {
#pragma GCC unroll 8
  for (int i = 0; i < kFoldLanes; ++i) a[i] = Fold256(a[i], k, Load256(p + 32 * i));
}

MORVELIN_VPCLMUL256 inline __m256i JoinLanes256(const Lanes256& a) {
  Lanes256 x;
#pragma GCC unroll 8
  for (int i = 0; i + 1 < kFoldLanes; ++i) x[i] = Forward256(a[i], Constants256(kLanes256[i]));
  x[kFoldLanes - 1] = a[kFoldLanes - 1];
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_xor_si256(x[0], x[1]), _mm256_xor_si256(x[2], x[3])),
      _mm256_xor_si256(_mm256_xor_si256(x[4], x[5]), _mm256_xor_si256(x[6], x[7])));
}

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
  if (n < kFoldMinimum) {
    UpdateSlicing16(p, n, value);
    return;
  }
  // The running value enters as an XOR into the first four bytes; from there on the
  // accumulators hold a message whose register starts at 0.
  const __m128i start = _mm_cvtsi32_si128(static_cast<int>(value));
  constexpr std::size_t kRound = kClmul128Round;
  __m128i acc;
  if (n >= 2 * kRound) {
    Lanes128 a;
#pragma GCC unroll 8
    for (int i = 0; i < kFoldLanes; ++i) a[i] = Load128(p + 16 * i);
    a[0] = _mm_xor_si128(a[0], start);
    p += kRound;
    n -= kRound;
    const __m128i k = Constants128(FoldBy(8 * kRound));
    for (; n >= kRound + kFoldPrefetch; p += kRound, n -= kRound) {
      Prefetch(p + kFoldPrefetch, kRound);
      Round128(a, k, p);
    }
    for (; n >= kRound; p += kRound, n -= kRound) Round128(a, k, p);
    acc = JoinLanes128(a);
  } else {
    acc = _mm_xor_si128(Load128(p), start);
    p += 16;
    n -= 16;
  }
  const __m128i k128 = Constants128(kFold128);
  for (; n >= 16; p += 16, n -= 16) acc = Fold128(acc, k128, Load128(p));
  alignas(16) unsigned char block[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), acc);
  Finish(block, p, n, value);
}

// The folding of UpdateClmul128 at twice the width. The two stay separate functions rather
// than one written over the vector type: each reads as the instructions it runs, and they
// differ in how they end (this one first joins the two halves of its last accumulator).
MORVELIN_VPCLMUL256 void UpdateVpclmul256(const unsigned char* p, std::size_t n,
                                          std::uint32_t& value) {
  if (n < kFoldMinimum) {
    UpdateSlicing16(p, n, value);
    return;
  }
  const __m256i start = _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(value)));
  constexpr std::size_t kRound = kVpclmul256Round;
  __m256i acc;
  if (n >= 2 * kRound) {
    Lanes256 a;
#pragma GCC unroll 8
    for (int i = 0; i < kFoldLanes; ++i) a[i] = Load256(p + 32 * i);
    a[0] = _mm256_xor_si256(a[0], start);
    p += kRound;
    n -= kRound;
    const __m256i k = Constants256(FoldBy(8 * kRound));
    for (; n >= kRound + kFoldPrefetch; p += kRound, n -= kRound) {
      Prefetch(p + kFoldPrefetch, kRound);
      Round256(a, k, p);
    }
    for (; n >= kRound; p += kRound, n -= kRound) Round256(a, k, p);
    acc = JoinLanes256(a);
  } else {
    acc = _mm256_xor_si256(Load256(p), start);
    p += 32;
    n -= 32;
  }
  const __m256i k256 = Constants256(kFold256);
  for (; n >= 32; p += 32, n -= 32) acc = Fold256(acc, k256, Load256(p));
  // The two halves of the last accumulator: the first is 128 bits ahead of the second.
  const __m128i k128 = Constants128(kFold128);
  __m128i last = Fold128(_mm256_castsi256_si128(acc), k128, _mm256_extracti128_si256(acc, 1));
  if (n >= 16) {
    last = Fold128(last, k128, Load128(p));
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
