// CRC-32 by carry-less multiplication ("folding"): the data is treated as a polynomial over
// GF(2), and a 128-bit block followed by D more bits contributes block * x^D to the
// remainder. Multiplying its two 64-bit halves by x^D mod G (precomputed) gives a product
// no wider than 128 bits that is XORed into the block D bits further on, so many
// independent accumulators run at the multiplier's throughput instead of the latency of a
// byte-by-byte chain. The last accumulator is then reduced to the CRC register in the vector
// registers by four more multiplies, the last two a Barrett reduction, and the bytes after it
// by the slicing code.
//
// Each function is compiled for its own instruction set with a target attribute, never for
// the whole file, so the program runs on any x86-64 and only calls a path the CPU has.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/CRC32Paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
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

// The multiplier of the step from 64 to 32 bits below: x^64 mod G, written as the others are.
constexpr std::uint64_t kFold32 = Multiplier(64);
// floor(x^64 / G), bit-reflected into 33 bits.
constexpr std::uint64_t Quotient64() {
  // Long division of x^64 by G = x^32 + ...: the quotient has 33 bits.
  std::uint64_t quotient = 0;
  unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
  for (int bit = 32; bit >= 0; --bit) {
    if ((rest >> (32 + bit)) & 1) {
      quotient |= std::uint64_t{1} << bit;
      rest ^= static_cast<unsigned __int128>(0x104C11DB7u) << bit;
    }
  }
  return quotient;
}
constexpr std::uint64_t Reflect33(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i < 33; ++i) r |= ((v >> i) & 1u) << (32 - i);
  return r;
}
constexpr std::uint64_t kBarrettQuotient = Reflect33(Quotient64());
constexpr std::uint64_t kBarrettPoly = Reflect33(0x104C11DB7u);
// The published constants of this reduction for this polynomial.
static_assert(kFold32 == 0x163cd6124u);
static_assert(kBarrettQuotient == 0x1f7011641u && kBarrettPoly == 0x1db710641u);

// The running value of a message whose register started at 0 and whose last 16 bytes, with
// all before them folded in, are acc; then the bytes left after it (fewer than 16) by
// slicing. acc is first folded to 64 bits, then to 32 bits by one more multiply, and the
// remainder is taken by Barrett reduction: two multiplies by constants (floor(x^64 / G) and
// G itself), in place of sixteen table lookups behind a store and a reload that a short
// buffer would wait for.
MORVELIN_CLMUL128 inline void Finish(__m128i acc, const unsigned char* tail, std::size_t tail_count,
                                     std::uint32_t& value) {
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  // 128 to 64 bits: the low half moved forward by 64 bits onto the high half.
  const __m128i k128 = Constants128(kFold128);
  __m128i x = _mm_xor_si128(_mm_srli_si128(acc, 8), _mm_clmulepi64_si128(acc, k128, 0x10));
  // 64 to 32 bits (in the upper 32 of the low 64): its low 32 bits moved forward by 32.
  const __m128i k32 = _mm_set_epi64x(0, static_cast<long long>(kFold32));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k32, 0x00), _mm_srli_si128(x, 4));
  // x mod G = x - floor(x / G) * G, the quotient's estimate from floor(x^64 / G).
  const __m128i barrett = _mm_set_epi64x(static_cast<long long>(kBarrettQuotient),
                                         static_cast<long long>(kBarrettPoly));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  std::uint32_t v = static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
  UpdateSlicing16(tail, tail_count, v);
  value = v;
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

// The EVEX paths: one fold of both halves and the next vector is two multiplies and one
// three-way XOR (vpternlogq), and a round's accumulators stay in registers beside its
// constants with room to spare in the 32 vector registers. One body serves both widths;
// each width is a set of the few operations that differ.
#define MORVELIN_EVEX __attribute__((target("pclmul,avx2,vpclmulqdq,avx512f,avx512bw,avx512vl")))

constexpr int kXor3 = 0x96;  // vpternlogq's truth table of a ^ b ^ c

struct Zmm {
  using V = __m512i;
  MORVELIN_EVEX static V Load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  MORVELIN_EVEX static V Start(std::uint32_t value) {
    return _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(value)));
  }
  // Written out rather than broadcast: GCC 12 warns that the broadcast's (unused) source of
  // undefined lanes may be uninitialised, and these are constants either way.
  MORVELIN_EVEX static V Splat(FoldConstants k) {
    const auto low = static_cast<long long>(k.low);
    const auto high = static_cast<long long>(k.high);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
  }
  // a * k (both halves) ^ c.
  MORVELIN_EVEX static V Fold(V a, V k, V c) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00),
                                     _mm512_clmulepi64_epi128(a, k, 0x11), c, kXor3);
  }
  MORVELIN_EVEX static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
  // The four 128-bit blocks of acc, each moved forward to the last one and added up: the
  // first three by 384, 256 and 128 bits at once, the last kept as it is.
  MORVELIN_EVEX static __m128i Reduce(V acc) {
    constexpr FoldConstants k0 = FoldBy(384), k1 = FoldBy(256), k2 = kFold128;
    const V k =
        _mm512_set_epi64(0, 0, static_cast<long long>(k2.high), static_cast<long long>(k2.low),
                         static_cast<long long>(k1.high), static_cast<long long>(k1.low),
                         static_cast<long long>(k0.high), static_cast<long long>(k0.low));
    const V moved = Fold(acc, k, _mm512_maskz_mov_epi64(0xC0, acc));
    // Zero-masked extracts, not the cast, for the same warning as in Splat.
    const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, moved, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xFF, moved, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
  }
};

struct YmmEvex {
  using V = __m256i;
  MORVELIN_EVEX static V Load(const unsigned char* p) { return Load256(p); }
  MORVELIN_EVEX static V Start(std::uint32_t value) {
    return _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(value)));
  }
  MORVELIN_EVEX static V Splat(FoldConstants k) { return Constants256(k); }
  MORVELIN_EVEX static V Fold(V a, V k, V c) {
    return _mm256_ternarylogic_epi64(_mm256_clmulepi64_epi128(a, k, 0x00),
                                     _mm256_clmulepi64_epi128(a, k, 0x11), c, kXor3);
  }
  MORVELIN_EVEX static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  MORVELIN_EVEX static __m128i Reduce(V acc) {
    return Fold128(_mm256_castsi256_si128(acc), Constants128(kFold128),
                   _mm256_extracti128_si256(acc, 1));
  }
};

// The constants of a round of kEvexLanes vectors of kVectorBytes: moving each accumulator a
// round forward, and at the end moving accumulator i to the last one's place. Computed by the
// compiler: a derivation at run time would cost more than folding a few kilobytes.
template <std::size_t kVectorBytes>
struct EvexConstants {
  static constexpr FoldConstants kRound = FoldBy(8 * kVectorBytes * kEvexLanes);
  static constexpr FoldConstants kVector = FoldBy(8 * kVectorBytes);
  static constexpr std::array<FoldConstants, kEvexLanes> kJoin = [] {
    std::array<FoldConstants, kEvexLanes> k{};
    for (int i = 0; i + 1 < kEvexLanes; ++i) k[i] = FoldBy(8 * kVectorBytes * (kEvexLanes - 1 - i));
    return k;
  }();
};

template <typename W>
MORVELIN_EVEX void UpdateEvex(const unsigned char* p, std::size_t n, std::uint32_t& value) {
  using V = typename W::V;
  constexpr std::size_t kVector = sizeof(V);
  constexpr std::size_t kRound = kVector * kEvexLanes;
  if (n < kFoldMinimum) {
    UpdateSlicing16(p, n, value);
    return;
  }
  static_assert(kFoldMinimum >= kVector, "the first vector is always whole");
  const V start = W::Start(value);
  V acc;
  if (n >= 2 * kRound) {
    V a[kEvexLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kEvexLanes; ++i) a[i] = W::Load(p + kVector * i);
    a[0] = W::Xor(a[0], start);
    p += kRound;
    n -= kRound;
    const V k = W::Splat(EvexConstants<kVector>::kRound);
    for (; n >= kRound + kFoldPrefetch; p += kRound, n -= kRound) {
      Prefetch(p + kFoldPrefetch, kRound);
#pragma GCC unroll 8
      for (int i = 0; i < kEvexLanes; ++i) a[i] = W::Fold(a[i], k, W::Load(p + kVector * i));
    }
    for (; n >= kRound; p += kRound, n -= kRound) {
#pragma GCC unroll 8
      for (int i = 0; i < kEvexLanes; ++i) a[i] = W::Fold(a[i], k, W::Load(p + kVector * i));
    }
    // Each accumulator moved straight to the last one's place, as in JoinLanes128.
    acc = a[kEvexLanes - 1];
#pragma GCC unroll 8
    for (int i = 0; i + 1 < kEvexLanes; ++i) {
      acc = W::Fold(a[i], W::Splat(EvexConstants<kVector>::kJoin[i]), acc);
    }
  } else {
    acc = W::Xor(W::Load(p), start);
    p += kVector;
    n -= kVector;
  }
  const V k_vector = W::Splat(EvexConstants<kVector>::kVector);
  for (; n >= kVector; p += kVector, n -= kVector) acc = W::Fold(acc, k_vector, W::Load(p));
  __m128i last = W::Reduce(acc);
  const __m128i k128 = Constants128(kFold128);
  for (; n >= 16; p += 16, n -= 16) last = Fold128(last, k128, Load128(p));
  Finish(last, p, n, value);
}

}  // namespace

X86Features ReadX86Features() {
  X86Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(1, 0, &a, &b, &c, &d)) return f;
  f.pclmul = (c >> 1) & 1;
  f.sse41 = (c >> 19) & 1;
  const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
  if (osxsave) {
    // XCR0: which register states the operating system saves on a context switch. A CPU
    // may have the instructions while the kernel has not enabled their registers.
    unsigned xcr0_low = 0, xcr0_high = 0;
    asm volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    f.os_ymm = (xcr0_low & 0x6) == 0x6;                // SSE and AVX state
    f.os_zmm = f.os_ymm && (xcr0_low & 0xE0) == 0xE0;  // opmask, ZMM_Hi256, Hi16_ZMM
  }
  unsigned max_leaf = 0;
  __get_cpuid_count(0, 0, &max_leaf, &b, &c, &d);
  if (max_leaf >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    f.avx2 = avx && ((b >> 5) & 1);
    f.avx512f = (b >> 16) & 1;
    f.avx512bw = (b >> 30) & 1;
    f.avx512vl = (b >> 31) & 1;
    f.vpclmul = (c >> 10) & 1;
    const unsigned subleaves = a;
    if (subleaves >= 1 && __get_cpuid_count(7, 1, &a, &b, &c, &d)) f.avx10 = (d >> 19) & 1;
  }
  if (f.avx10 && max_leaf >= 0x24 && __get_cpuid_count(0x24, 0, &a, &b, &c, &d)) {
    f.avx10_512 = (b >> 18) & 1;
  }
  return f;
}

const char* Clmul128Lack(const X86Features& f) {
  if (!f.pclmul) return "the CPU has no PCLMULQDQ";
  if (!f.sse41) return "the CPU has no SSE4.1";
  return nullptr;
}

const char* Vpclmul256Lack(const X86Features& f) {
  if (!f.pclmul) return "the CPU has no PCLMULQDQ";
  if (!f.vpclmul) return "the CPU has no VPCLMULQDQ";
  if (!f.os_ymm) return "the operating system does not save the YMM registers";
  if (!f.avx2) return "the CPU has no AVX2";
  return nullptr;
}

// AVX10 of any version has every AVX-512 instruction at 256 bits, and needs the same register
// state saved (the mask registers and the upper sixteen).
const char* Vpclmul256EvexLack(const X86Features& f) {
  if (const char* lack = Vpclmul256Lack(f)) return lack;
  if (!(f.avx512f && f.avx512bw && f.avx512vl) && !f.avx10) {
    return "the CPU has neither AVX-512 F/BW/VL nor AVX10";
  }
  if (!f.os_zmm) return "the operating system does not save the ZMM and mask registers";
  return nullptr;
}

const char* Vpclmul512Lack(const X86Features& f) {
  if (const char* lack = Vpclmul256Lack(f)) return lack;
  if (!(f.avx512f && f.avx512bw && f.avx512vl) && !f.avx10_512) {
    return f.avx10 ? "the CPU's AVX10 stops at 256-bit vectors"
                   : "the CPU has neither AVX-512 F/BW/VL nor AVX10";
  }
  if (!f.os_zmm) return "the operating system does not save the ZMM and mask registers";
  return nullptr;
}

namespace {
const X86Features& Features() {
  static const X86Features features = ReadX86Features();
  return features;
}
}  // namespace

const char* Clmul128Lack() { return Clmul128Lack(Features()); }
const char* Vpclmul256Lack() { return Vpclmul256Lack(Features()); }
const char* Vpclmul256EvexLack() { return Vpclmul256EvexLack(Features()); }
const char* Vpclmul512Lack() { return Vpclmul512Lack(Features()); }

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
  Finish(acc, p, n, value);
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
  Finish(last, p, n, value);
}

void UpdateVpclmul256Evex(const unsigned char* p, std::size_t n, std::uint32_t& value) {
  UpdateEvex<YmmEvex>(p, n, value);
}

void UpdateVpclmul512(const unsigned char* p, std::size_t n, std::uint32_t& value) {
  UpdateEvex<Zmm>(p, n, value);
}

}  // namespace morvelin::crc_detail

#else  // not x86: only the portable paths exist.

namespace morvelin::crc_detail {

X86Features ReadX86Features() { return {}; }
namespace {
constexpr const char* kNotX86 = "not an x86 CPU";
}
const char* Clmul128Lack(const X86Features&) { return kNotX86; }
const char* Vpclmul256Lack(const X86Features&) { return kNotX86; }
const char* Vpclmul256EvexLack(const X86Features&) { return kNotX86; }
const char* Vpclmul512Lack(const X86Features&) { return kNotX86; }
const char* Clmul128Lack() { return kNotX86; }
const char* Vpclmul256Lack() { return kNotX86; }
const char* Vpclmul256EvexLack() { return kNotX86; }
const char* Vpclmul512Lack() { return kNotX86; }
void UpdateClmul128(const unsigned char* data, std::size_t count, std::uint32_t& value) {
  UpdateSlicing16(data, count, value);
}
void UpdateVpclmul256(const unsigned char* data, std::size_t count, std::uint32_t& value) {
  UpdateSlicing16(data, count, value);
}
void UpdateVpclmul256Evex(const unsigned char* data, std::size_t count, std::uint32_t& value) {
  UpdateSlicing16(data, count, value);
}
void UpdateVpclmul512(const unsigned char* data, std::size_t count, std::uint32_t& value) {
  UpdateSlicing16(data, count, value);
}

}  // namespace morvelin::crc_detail

#endif
