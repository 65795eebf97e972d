#pragma once

#include "core/Text.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvelin {

// Database texts here are 8-bit Windows-1251 bytes, kept and compared as they are.

// fill in front of text until it has width characters; a longer text is returned unchanged.
std::string PadLeft(char fill, std::string_view text, std::size_t width);

// Length as decimal, zero-padded to 12 (more digits from 10^12 bytes on; never cut).
std::string SizeText(std::uint64_t length);
// CRC as unsigned decimal, zero-padded to 11: always 11 characters, always a leading "0".
std::string CrcText(std::uint32_t crc);
// crc_text immediately followed by size_text.
std::string RecordKey(std::string_view crc_text, std::string_view size_text);

// The fixed header line every written database begins with, CR LF included (150 bytes,
// cp1251). It begins with "//", so readers skip it.
std::string_view DatabaseHeader();

// crc_text ";" size_text ";" name CR LF; name written unchanged.
std::string FormatRecordLine(std::string_view crc_text, std::string_view size_text,
                             std::string_view name);

// A line of at most this many characters, once blanks (IsBlank) are trimmed from both ends,
// is no record: 25 is an 11-digit CRC, a 12-digit size and their two ";" with no name.
inline constexpr std::size_t kMaxNonRecordLength = 25;

// One record of a database text. The fields view the text passed to ForEachRecord and live
// as long as it does; none is trimmed, validated or converted.
struct IdentRecord {
  std::string_view CrcField;
  std::string_view SizeField;
  std::string_view NameField;
};

// The database reader: calls on_record(const IdentRecord&) for each record of text, in order.
//   - The text ends at its first NUL byte.
//   - A line ends at CR LF, at a lone CR or at a LF; the last line needs no line end.
//   - A line is no record when it has kMaxNonRecordLength characters or fewer once blanks are
//     trimmed from both ends, or when its own first two characters are "//" (a blank before
//     "//" makes it a record).
//   - A record's fields are cut from the untrimmed line at its first two ";": missing ";" give
//     empty leading fields (none: all of the line is NameField; one: CrcField and NameField),
//     further ";" belong to NameField.
// Nothing fails: any bytes give records or none.
template <class OnRecord>
void ForEachRecord(std::string_view text, OnRecord&& on_record);

// ---------------------------------------------------------------------------------------------
// The reader's implementation. It is a template so that the index's loader, which does its own
// work on every record while the line is still in the cache, gets the scan inlined: one pass
// over 64-byte blocks finds every ";" and line end, where splitting each line first and then
// searching it for its ";" reads each byte three times.

namespace record_line_detail {

// Bits for the bytes ";", CR and LF among the 64 at p, least significant first.
inline std::uint64_t FieldAndLineEnds(const char* p) {
#if defined(__SSE2__)
  const __m128i semi = _mm_set1_epi8(';');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, semi), _mm_cmpeq_epi8(v, cr)),
                                     _mm_cmpeq_epi8(v, lf));
    bits |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(hit))} << (16 * i);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    if (p[i] == ';' || p[i] == '\r' || p[i] == '\n') bits |= std::uint64_t{1} << i;
  }
  return bits;
#endif
}

// The same bits for the n < 64 bytes at p.
inline std::uint64_t FieldAndLineEndsInTail(const char* p, std::size_t n) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == ';' || p[i] == '\r' || p[i] == '\n') bits |= std::uint64_t{1} << i;
  }
  return bits;
}

}  // namespace record_line_detail

template <class OnRecord>
void ForEachRecord(std::string_view text, OnRecord&& on_record) {
  constexpr std::size_t kNone = std::string_view::npos;
  const char* base = text.data();
  std::size_t n = text.size();
  if (n == 0) return;
  if (const void* nul = std::memchr(base, '\0', n)) n = static_cast<const char*>(nul) - base;
  std::size_t line = 0;  // where the current line begins
  std::size_t semi1 = kNone, semi2 = kNone;
  const auto end_line = [&](std::size_t end) {
    const std::string_view whole(base + line, end - line);
    if (whole.size() <= kMaxNonRecordLength || whole.starts_with("//")) return;
    // Only a line with a blank at either end needs trimming.
    if ((IsBlank(whole.front()) || IsBlank(whole.back())) &&
        TrimBlanks(whole).size() <= kMaxNonRecordLength) {
      return;
    }
    std::string_view crc, size;
    std::size_t rest = line;
    if (semi1 != kNone) {
      crc = std::string_view(base + line, semi1 - line);
      rest = semi1 + 1;
      if (semi2 != kNone) {
        size = std::string_view(base + rest, semi2 - rest);
        rest = semi2 + 1;
      }
    }
    on_record(IdentRecord{crc, size, std::string_view(base + rest, end - rest)});
  };
  for (std::size_t block = 0; block < n; block += 64) {
    std::uint64_t bits = n - block >= 64
                             ? record_line_detail::FieldAndLineEnds(base + block)
                             : record_line_detail::FieldAndLineEndsInTail(base + block, n - block);
    while (bits != 0) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      if (at < line) continue;  // the LF of a CR LF
      const char c = base[at];
      if (c == ';') {
        if (semi1 == kNone) {
          semi1 = at;
        } else if (semi2 == kNone) {
          semi2 = at;
        }
        continue;
      }
      end_line(at);
      line = at + 1;
      if (c == '\r' && line < n && base[line] == '\n') ++line;
      semi1 = semi2 = kNone;
    }
  }
  if (line < n) end_line(n);
}

}  // namespace morvelin
