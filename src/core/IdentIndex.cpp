#include "core/IdentIndex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/Cp1251.h"
#include "core/RecordLine.h"
#include "platform/Error.h"
#include "platform/InputFile.h"
#include "platform/Memory.h"

namespace morvelin {

namespace {

// The prefix code: four bits for each of the first 16 bytes of a text, most significant
// first. Every byte is folded, then given a rank that keeps the index order:
//   0       beyond the end of the text (a shorter text sorts before every text it begins)
//   1       bytes below "0"
//   2..11   the digits "0".."9"
//   12..15  four bands of the bytes above "9"
// Digits have ranks of their own, so a text of digits is coded exactly; the first byte of any
// other kind is coded by its band and ends the code (later bytes stay 0). Wherever two codes
// differ they order their texts; equal codes leave the texts to decide. Every text that is
// looked up is made of digits, and most comparisons never read a text.
constexpr int kCodeBytes = 16;
constexpr std::uint32_t kDigitsOnly = 0x80000000u;
constexpr std::uint32_t kLengthMask = 0x7FFFFFFFu;

using Table = std::array<unsigned char, 256>;

struct Tables {
  Table fold;  // FoldCp1251 of each byte
  Table rank;  // rank of each byte, after folding
};

const Tables& GetTables() {
  static const Tables tables = [] {
    Tables t{};
    for (int b = 0; b < 256; ++b) {
      const unsigned char f = FoldCp1251(static_cast<unsigned char>(b));
      t.fold[b] = f;
      unsigned char rank;
      if (f < '0') {
        rank = 1;
      } else if (f <= '9') {
        rank = static_cast<unsigned char>(2 + (f - '0'));
      } else if (f < 0x60) {
        rank = 12;
      } else if (f < 0x80) {
        rank = 13;
      } else if (f < 0xC0) {
        rank = 14;
      } else {
        rank = 15;
      }
      t.rank[b] = rank;
    }
    return t;
  }();
  return tables;
}

// A text made of up to two pieces: a key is CrcField followed by SizeField, which the line
// keeps apart by a ";".
struct Parts {
  std::string_view a;
  std::string_view b;
  std::size_t size() const { return a.size() + b.size(); }
  unsigned char operator[](std::size_t i) const {
    return static_cast<unsigned char>(i < a.size() ? a[i] : b[i - a.size()]);
  }
};

std::uint64_t Load64(const unsigned char* bytes) {
  std::uint64_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// 0x80 in each byte of v that is not an ASCII digit. Exact up to and including the first such
// byte in memory order on a little-endian machine; borrows and carries only spoil the bytes
// after it, which the caller never looks at.
std::uint64_t NonDigits(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t d = v - 0x30 * kOnes;  // a byte below "0" borrows: its high bit is set
  return (v | d | (d + 0x76 * kOnes)) & kHigh;
}

// The eight bytes of v, each a rank 0..15, as eight nibbles; the first byte in memory becomes
// the most significant nibble.
std::uint32_t Nibbles(std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  v &= 0x0F0F0F0F0F0F0F0Full;  // bytes past the digits hold garbage; keep it in its own nibble
  v = (v | (v >> 4)) & 0x00FF00FF00FF00FFull;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
  v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
  return static_cast<std::uint32_t>(v);
}

// The code of a text whose first 16 bytes, by position, are w0 (bytes 0-7) and w1 (8-15) as
// loaded from memory; n of them belong to the text.
template <class E>
E EntryFromWords(std::uint64_t w0, std::uint64_t w1, std::size_t n, std::size_t length,
                 std::uint32_t record, const Table& rank) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  // Position of the first byte that is not a digit (16 when there is none).
  std::size_t first_odd = kCodeBytes;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t odd0 = NonDigits(w0);
    const std::uint64_t odd1 = NonDigits(w1);
    if (odd0) {
      first_odd = static_cast<std::size_t>(__builtin_ctzll(odd0)) / 8;
    } else if (odd1) {
      first_odd = 8 + static_cast<std::size_t>(__builtin_ctzll(odd1)) / 8;
    }
  } else {
    unsigned char bytes[kCodeBytes];
    std::memcpy(bytes, &w0, 8);
    std::memcpy(bytes + 8, &w1, 8);
    for (std::size_t i = 0; i < kCodeBytes; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') {
        first_odd = i;
        break;
      }
    }
  }
  const std::size_t digits = std::min(first_odd, n);
  // Digit ranks are the digit plus 2; the other bytes get garbage, cut off here.
  std::uint64_t code =
      (static_cast<std::uint64_t>(Nibbles(w0 - 0x2E * kOnes)) << 32) | Nibbles(w1 - 0x2E * kOnes);
  code = digits == 0 ? 0 : code & (~std::uint64_t{0} << (4 * (kCodeBytes - digits)));
  if (digits < n) {
    unsigned char odd;
    if (digits < 8) {
      odd = static_cast<unsigned char>(std::endian::native == std::endian::little
                                           ? w0 >> (8 * digits)
                                           : w0 >> (56 - 8 * digits));
    } else {
      odd = static_cast<unsigned char>(std::endian::native == std::endian::little
                                           ? w1 >> (8 * (digits - 8))
                                           : w1 >> (56 - 8 * (digits - 8)));
    }
    code |= static_cast<std::uint64_t>(rank[odd]) << (4 * (15 - digits));
  }
  const auto capped = static_cast<std::uint32_t>(std::min<std::size_t>(length, kLengthMask));
  return E{code, record, capped | (digits == n ? kDigitsOnly : 0u)};
}

// Any text, copied byte by byte.
template <class E>
E MakeEntry(const Parts& text, std::uint32_t record, const Table& rank) {
  unsigned char bytes[kCodeBytes];
  std::memset(bytes, '0', sizeof bytes);
  const std::size_t from_a = std::min<std::size_t>(text.a.size(), kCodeBytes);
  const std::size_t from_b = std::min<std::size_t>(text.b.size(), kCodeBytes - from_a);
  // (An empty field may have no data pointer at all.)
  if (from_a) std::memcpy(bytes, text.a.data(), from_a);
  if (from_b) std::memcpy(bytes + from_a, text.b.data(), from_b);
  return EntryFromWords<E>(Load64(bytes), Load64(bytes + 8), from_a + from_b, text.size(), record,
                           rank);
}

// A field of a line, or CrcField with the SizeField after its ";", read straight from the
// file's text: storing bytes one by one and loading them as words stalls the loads, and this
// runs twice for every record. readable_end is the end of the memory that may be read.
template <class E>
E MakeEntryInLine(const Parts& text, const char* readable_end, std::uint32_t record,
                  const Table& rank) {
  const char* src = text.a.data();
  const std::size_t na = text.a.size();
  const std::size_t nb = text.b.size();
  const bool joined = nb == 0 || text.b.data() == src + na + 1;
  if (na == 0 || !joined || readable_end - src < static_cast<std::ptrdiff_t>(kCodeBytes + 1)) {
    return MakeEntry<E>(text, record, rank);
  }
  const auto at = [&](std::size_t offset) {
    return Load64(reinterpret_cast<const unsigned char*>(src + offset));
  };
  std::uint64_t w0 = at(0);
  std::uint64_t w1 = at(8);
  if (nb > 0 && na < kCodeBytes) {
    // Skip the ";" at position na: from there on, each byte comes from one further on.
    static_assert(std::endian::native == std::endian::little ||
                  std::endian::native == std::endian::big);
    const auto from = [](std::size_t skip_at, std::size_t base) -> std::uint64_t {
      // Mask of the byte positions (base..base+7) at or after skip_at.
      if (skip_at <= base) return ~std::uint64_t{0};
      if (skip_at >= base + 8) return 0;
      const unsigned bits = static_cast<unsigned>(8 * (skip_at - base));
      return std::endian::native == std::endian::little ? ~std::uint64_t{0} << bits
                                                        : ~std::uint64_t{0} >> bits;
    };
    const std::uint64_t m0 = from(na, 0);
    const std::uint64_t m1 = from(na, 8);
    w0 = (w0 & ~m0) | (at(1) & m0);
    w1 = (w1 & ~m1) | (at(9) & m1);
  }
  const std::size_t n = std::min<std::size_t>(na + nb, kCodeBytes);
  return EntryFromWords<E>(w0, w1, n, na + nb, record, rank);
}

int Sign(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

// Compares two texts whose first `from` bytes fold equal.
int CompareFolded(const Parts& x, const Parts& y, std::size_t from, const Table& fold) {
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = from; i < n; ++i) {
    const unsigned char fx = fold[x[i]];
    const unsigned char fy = fold[y[i]];
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  return Sign(x.size() < y.size(), x.size() > y.size());
}

// The index order. The texts are fetched only when the codes are equal and do not hold both
// texts whole.
template <class E, class TextOfX, class TextOfY>
int Compare(const E& x, TextOfX&& text_of_x, const E& y, TextOfY&& text_of_y) {
  if (x.prefix != y.prefix) return x.prefix < y.prefix ? -1 : 1;
  const bool digits = (x.tag & y.tag & kDigitsOnly) != 0;
  const std::uint32_t lx = x.tag & kLengthMask;
  const std::uint32_t ly = y.tag & kLengthMask;
  // Equal codes of digits: the first 16 bytes are the same.
  if (digits && lx <= kCodeBytes && ly <= kCodeBytes) return Sign(lx<ly, lx> ly);
  return CompareFolded(text_of_x(), text_of_y(), digits ? kCodeBytes : 0, GetTables().fold);
}

// Sorts by prefix code, least significant digit first, over only the bits in which the codes
// differ (sizes share their leading zeros, and texts of at most 12 bytes end in zero bits),
// in as few passes of at most 11 bits as that span needs; then each run of equal codes by the
// whole comparison.
template <class E, class TextOf>
void SortEntries(std::vector<E>& entries, std::vector<E>& scratch, TextOf&& text_of) {
  constexpr int kMaxDigitBits = 11;
  const std::size_t n = entries.size();
  if (n < 2) return;
  std::uint64_t any = 0, all = ~std::uint64_t{0};
  for (const E& e : entries) any |= e.prefix, all &= e.prefix;
  const std::uint64_t varying = any ^ all;
  if (varying != 0) {
    const int low = std::countr_zero(varying);
    const int span = 64 - std::countl_zero(varying) - low;
    const int passes = (span + kMaxDigitBits - 1) / kMaxDigitBits;
    const int bits = (span + passes - 1) / passes;
    const std::size_t buckets = std::size_t{1} << bits;
    const std::uint64_t mask = buckets - 1;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(passes) * buckets);
    for (const E& e : entries) {
      const std::uint64_t v = e.prefix >> low;
      for (int d = 0; d < passes; ++d) ++counts[d * buckets + ((v >> (bits * d)) & mask)];
    }
    scratch.resize(n);
    for (int d = 0; d < passes; ++d) {
      std::uint32_t* count = counts.data() + d * buckets;
      std::uint32_t offset = 0;
      for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint32_t here = count[b];
        count[b] = offset;
        offset += here;
      }
      const int shift = low + bits * d;
      for (const E& e : entries) scratch[count[(e.prefix >> shift) & mask]++] = e;
      entries.swap(scratch);
    }
  }
  const auto less = [&](const E& x, const E& y) {
    return Compare(
               x, [&] { return text_of(x); }, y, [&] { return text_of(y); }) < 0;
  };
  // Texts of digits held whole by their codes are equal when their codes are.
  const auto whole = [](const E& e) {
    return (e.tag & kDigitsOnly) != 0 && (e.tag & kLengthMask) <= kCodeBytes;
  };
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    bool all_whole = whole(entries[i]);
    while (j < n && entries[j].prefix == entries[i].prefix) all_whole &= whole(entries[j++]);
    if (j - i > 1 && !all_whole) std::sort(entries.begin() + i, entries.begin() + j, less);
    i = j;
  }
}

// The stretches of a sorted list (IdentIndex::Stretches): about four entries to a stretch,
// at most 65,536 stretches.
template <class E, class Stretches>
void FillStretches(const std::vector<E>& entries, Stretches& s) {
  s = {};
  if (entries.empty()) return;
  // Sorted by code first: the first entry has the least code, the last the greatest.
  s.low = entries.front().prefix;
  const std::uint64_t span = entries.back().prefix - s.low;
  const int bits = std::clamp(static_cast<int>(std::bit_width(entries.size() / 4)), 1, 16);
  s.shift = std::max(0, static_cast<int>(std::bit_width(span)) - bits);
  const std::size_t count = static_cast<std::size_t>(span >> s.shift) + 1;
  s.starts.resize(count + 1);
  std::size_t k = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto stretch = static_cast<std::size_t>((entries[i].prefix - s.low) >> s.shift);
    while (k <= stretch) s.starts[k++] = static_cast<std::uint32_t>(i);
  }
  while (k <= count) s.starts[k++] = static_cast<std::uint32_t>(entries.size());
}

// Bisection that stops at the first probe comparing equal: the position returned is
// whichever equal entry the halving reaches first. Only the probes inside the stretch of the
// sought text's code read their entries; every other one is below or above it by its place.
template <class E, class Stretches, class TextOf>
IdentIndex::FindResult Bisect(const std::vector<E>& entries, const Stretches& s, TextOf&& text_of,
                              std::string_view sought) {
  const Parts sought_text{sought, {}};
  const E probe = MakeEntry<E>(sought_text, 0, GetTables().rank);
  // [first, end): the entries whose codes lie in the sought code's stretch.
  std::ptrdiff_t first = 0, end = 0;
  if (!s.starts.empty() && probe.prefix >= s.low) {
    const std::uint64_t stretch = (probe.prefix - s.low) >> s.shift;
    if (stretch + 1 < s.starts.size()) {
      first = s.starts[static_cast<std::size_t>(stretch)];
      end = s.starts[static_cast<std::size_t>(stretch) + 1];
    } else {
      first = end = static_cast<std::ptrdiff_t>(entries.size());
    }
  }
  std::ptrdiff_t lo = 0;
  std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(entries.size()) - 1;
  bool found = false;
  while (lo <= hi) {
    const std::ptrdiff_t mid = (lo + hi) / 2;
    int c = 1;
    if (mid < first) {
      c = -1;
    } else if (mid < end) {
      const E& entry = entries[static_cast<std::size_t>(mid)];
      c = Compare(
          entry, [&] { return text_of(entry); }, probe, [&] { return sought_text; });
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        lo = mid;
      }
    }
  }
  return {found, static_cast<std::size_t>(lo)};
}

std::uint32_t Length32(std::string_view field, const std::string& path) {
  if (field.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw Error("Слишком длинная строка в файле \"" + path + "\"");
  }
  return static_cast<std::uint32_t>(field.size());
}

}  // namespace

bool IdentIndex::HasSize(std::string_view size_text) const {
  return Bisect(
             sizes_, size_stretches_,
             [&](const Entry& e) {
               const Record& r = records_[e.record];
               return Parts{{r.size, r.size_length}, {}};
             },
             size_text)
      .found;
}

IdentIndex::FindResult IdentIndex::FindKey(std::string_view key) const {
  return Bisect(
      keys_, key_stretches_,
      [&](const Entry& e) {
        const Record& r = records_[e.record];
        return Parts{{r.crc, r.crc_length}, {r.size, r.size_length}};
      },
      key);
}

namespace {

// KeyList entry j of keys has key as its key text exactly.
template <typename Keys, typename Records>
bool KeyEquals(const Keys& keys, const Records& records, std::string_view key, std::size_t j) {
  const auto& r = records[keys[j].record];
  return r.crc_length + std::size_t{r.size_length} == key.size() &&
         key.substr(0, r.crc_length) == std::string_view(r.crc, r.crc_length) &&
         key.substr(r.crc_length) == std::string_view(r.size, r.size_length);
}

}  // namespace

std::vector<std::size_t> IdentIndex::SameKeyPositions(std::string_view key,
                                                      std::size_t position) const {
  std::vector<std::size_t> result;
  if (position >= keys_.size()) return result;
  const auto equals = [&](std::size_t j) { return KeyEquals(keys_, records_, key, j); };
  for (std::size_t j = position; j < keys_.size() && equals(j); ++j) result.push_back(j);
  for (std::size_t j = position; j-- > 0 && equals(j);) result.push_back(j);
  return result;
}

bool IdentIndex::KeyShared(std::string_view key, std::size_t position) const {
  if (position >= keys_.size() || !KeyEquals(keys_, records_, key, position)) return false;
  return (position + 1 < keys_.size() && KeyEquals(keys_, records_, key, position + 1)) ||
         (position > 0 && KeyEquals(keys_, records_, key, position - 1));
}

std::string_view IdentIndex::NameAtKey(std::size_t position) const {
  return names_[keys_.at(position).record];
}

std::size_t IdentIndex::RecordCount() const { return names_.size(); }

std::string IdentIndex::KeyTextAt(std::size_t position) const {
  const Record& r = records_[keys_.at(position).record];
  std::string text;
  text.reserve(r.crc_length + std::size_t{r.size_length});
  text.append(r.crc, r.crc_length).append(r.size, r.size_length);
  return text;
}

std::size_t IdentIndex::RecordAtKey(std::size_t position) const {
  return keys_.at(position).record;
}

IdentRecord IdentIndex::RecordAt(std::size_t record) const {
  const Record& r = records_.at(record);
  return IdentRecord{std::string_view(r.crc, r.crc_length), std::string_view(r.size, r.size_length),
                     names_[record]};
}

const LoadedDatabase& IdentIndex::DatabaseOf(std::size_t record) const {
  // Few files: the last one that begins at or before the record holds it.
  auto it =
      std::upper_bound(databases_.begin(), databases_.end(), record,
                       [](std::size_t r, const LoadedDatabase& d) { return r < d.first_record; });
  return *(it - 1);
}

std::string IdentIndex::NativeName(std::size_t record) const {
  const std::string_view name = names_.at(record);
  if (NameEncodingOf(record) == NameEncoding::kUtf8) return std::string(name);
  return Cp1251ToNative(name);
}

std::string_view IdentIndex::RomName(std::size_t record) const {
  const LoadedDatabase& database = DatabaseOf(record);
  if (database.format != DatabaseFormat::kLogiqx && database.format != DatabaseFormat::kClrMamePro)
    return {};
  // DatText keeps it after the size and its NUL, ended by a NUL of its own.
  const Record& r = records_.at(record);
  return std::string_view(r.size + r.size_length + 1);
}

namespace {

// A DAT's records as its reader gives them, kept until the index is laid out: "G" game NUL
// for each game, "R" CrcText SizeText NUL rom NUL for each rom, in blocks that never move
// once written, so that the index's views stay valid.
class DatText {
 public:
  explicit DatText(std::deque<std::string>& blocks)
      : blocks_(blocks), first_(blocks.size()), end_(blocks.size()) {}

  // The DAT is read whole: what follows in the blocks is another's.
  void Close() { end_ = blocks_.size(); }

  void Add(const DatRom& rom) {
    if (rom.game != last_game_) {
      Put('G', {rom.game});
      last_game_.assign(rom.game);
    }
    // CrcText and SizeText, made here without a string of their own each.
    char digits[40];
    char* const crc_end = digits + 11;
    char* p = crc_end;
    for (std::uint32_t v = rom.crc; p > digits; v /= 10) *--p = static_cast<char>('0' + v % 10);
    char size_digits[24];
    char* s = size_digits + sizeof size_digits;
    std::uint64_t v = rom.size;
    do {
      *--s = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    std::size_t size_length = static_cast<std::size_t>(size_digits + sizeof size_digits - s);
    char* q = crc_end;
    for (std::size_t pad = size_length; pad < 12; ++pad) *q++ = '0';
    std::memcpy(q, s, size_length);
    q += size_length;
    *q++ = '\0';
    Put('R', {std::string_view(digits, static_cast<std::size_t>(q - digits)), rom.rom});
  }

  // Calls on_record(game, crc, size) for each rom, in order; the rom's name follows size.
  template <class F>
  void ForEach(F&& on_record) const {
    std::string_view game;
    for (std::size_t b = first_; b < end_; ++b) {
      const std::string& block = blocks_[b];
      for (std::size_t at = 0; at < block.size();) {
        const char tag = block[at++];
        const auto piece = [&] {
          const std::size_t end = block.find('\0', at);
          const std::string_view text(block.data() + at, end - at);
          at = end + 1;
          return text;
        };
        if (tag == 'G') {
          game = piece();
        } else {
          const std::string_view key = piece();
          (void)piece();  // the rom's name
          on_record(game, key.substr(0, 11), key.substr(11));
        }
      }
    }
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  void Put(char tag, std::initializer_list<std::string_view> pieces) {
    std::size_t need = 2;
    for (std::string_view p : pieces) need += p.size();
    if (blocks_.size() == first_ || blocks_.back().capacity() - blocks_.back().size() < need) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlock, need));
    }
    std::string& block = blocks_.back();
    block.push_back(tag);
    for (std::string_view p : pieces) block.append(p);
    block.push_back('\0');
  }

  std::deque<std::string>& blocks_;
  std::size_t first_;
  std::size_t end_;
  std::string last_game_;
};

bool IsDat(DatabaseFormat format) {
  return format == DatabaseFormat::kLogiqx || format == DatabaseFormat::kClrMamePro;
}

}  // namespace

IdentIndex LoadIdentIndex(const std::vector<std::string>& paths,
                          std::optional<TextEncoding> encoding) {
  IdentIndex index;
  // Reserved up front: the fields view these strings, so they must never move (a short
  // file's text lives inside its std::string object).
  index.texts_.reserve(paths.size());
  index.databases_.reserve(paths.size());
  std::vector<DatText> dats;
  dats.reserve(paths.size());
  std::size_t total = 0, dat_roms = 0;
  for (const std::string& path : paths) {
    std::string text = ReadWholeFile(path);
    LoadedDatabase database;
    database.path = path;
    database.format = DetectDatabaseFormat(text);
    database.forced = encoding;
    if (IsDat(database.format)) {
      // A DAT's own text is dropped once read: only its records stay.
      database.names = NameEncoding::kUtf8;
      DatText& dat = dats.emplace_back(index.dat_text_);
      const OnDatRom add = [&](const DatRom& rom) { dat.Add(rom); };
      const DatRead read = database.format == DatabaseFormat::kLogiqx
                               ? ReadLogiqx(text, encoding, add)
                               : ReadClrMamePro(text, encoding, add);
      if (!read.ok) {
        throw Error(FileErrorText(kMalformedDatabase, path,
                                  "line " + std::to_string(read.line) + ": " + read.reason));
      }
      dat.Close();
      database.records = read.roms;
      database.without_crc = read.without_crc;
      database.parent_pieces = read.parent_pieces;
      database.header = read.header;
      dat_roms += read.roms;
      index.texts_.emplace_back();
    } else {
      dats.emplace_back(index.dat_text_);  // none: keeps dats beside the files
      const bool bom = database.format == DatabaseFormat::kNativeUtf8;
      const TextEncoding from =
          encoding ? *encoding : (bom ? TextEncoding::kUtf8 : TextEncoding::kCp1251);
      if (from == TextEncoding::kCp1251) {
        database.format = DatabaseFormat::kNative;
      } else {
        database.names = NameEncoding::kUtf8;
        database.format = DatabaseFormat::kNativeUtf8;
        if (text.starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
        if (from != TextEncoding::kUtf8) text = SingleByteToUtf8(text, from);
      }
      total += text.size();
      index.texts_.push_back(std::move(text));
    }
    index.databases_.push_back(std::move(database));
  }

  // A record needs more than 25 characters and, unless it ends its file, a line end: at most
  // one record per 27 bytes. Reserving that bound avoids regrowing the lists; pages that are
  // never written are never committed.
  const std::size_t bound = total / 27 + paths.size() + dat_roms;
  index.names_.reserve(bound);
  index.records_.reserve(bound);
  index.sizes_.reserve(bound);
  index.keys_.reserve(bound);
  // Written once from start to end: see AdviseHugePages.
  AdviseHugePages(index.names_.data(), bound * sizeof(std::string_view));
  AdviseHugePages(index.records_.data(), bound * sizeof(IdentIndex::Record));
  AdviseHugePages(index.sizes_.data(), bound * sizeof(IdentIndex::Entry));
  AdviseHugePages(index.keys_.data(), bound * sizeof(IdentIndex::Entry));
  const Table& rank = GetTables().rank;
  for (std::size_t f = 0; f < index.texts_.size(); ++f) {
    LoadedDatabase& database = index.databases_[f];
    database.first_record = index.names_.size();
    if (IsDat(database.format)) {
      dats[f].ForEach([&](std::string_view game, std::string_view crc, std::string_view size) {
        const auto number = static_cast<std::uint32_t>(index.names_.size());
        index.names_.push_back(game);
        index.records_.push_back({crc.data(), size.data(), static_cast<std::uint32_t>(crc.size()),
                                  static_cast<std::uint32_t>(size.size())});
        index.sizes_.push_back(MakeEntry<IdentIndex::Entry>(Parts{size, {}}, number, rank));
        index.keys_.push_back(MakeEntry<IdentIndex::Entry>(Parts{crc, size}, number, rank));
      });
      continue;
    }
    const std::string& text = index.texts_[f];
    const std::string& path = paths[f];
    // A std::string keeps a NUL after its last byte.
    const char* readable_end = text.data() + text.size() + 1;
    ForEachRecord(text, [&](const IdentRecord& record) {
      const std::string_view crc = record.CrcField, size = record.SizeField;
      // Below the bound, which is far below 2^32 for any text that fits in memory.
      const auto number = static_cast<std::uint32_t>(index.names_.size());
      index.names_.push_back(record.NameField);
      index.records_.push_back(
          {crc.data(), size.data(), Length32(crc, path), Length32(size, path)});
      // The codes are made here, while the line is still in the cache.
      index.sizes_.push_back(
          MakeEntryInLine<IdentIndex::Entry>(Parts{size, {}}, readable_end, number, rank));
      index.keys_.push_back(
          MakeEntryInLine<IdentIndex::Entry>(Parts{crc, size}, readable_end, number, rank));
    });
    database.records = index.names_.size() - database.first_record;
  }

  std::vector<IdentIndex::Entry> scratch;
  scratch.reserve(index.keys_.size());
  AdviseHugePages(scratch.data(), scratch.capacity() * sizeof(IdentIndex::Entry));
  SortEntries(index.sizes_, scratch, [&](const IdentIndex::Entry& e) {
    const IdentIndex::Record& r = index.records_[e.record];
    return Parts{{r.size, r.size_length}, {}};
  });
  SortEntries(index.keys_, scratch, [&](const IdentIndex::Entry& e) {
    const IdentIndex::Record& r = index.records_[e.record];
    return Parts{{r.crc, r.crc_length}, {r.size, r.size_length}};
  });
  FillStretches(index.sizes_, index.size_stretches_);
  FillStretches(index.keys_, index.key_stretches_);
  return index;
}

}  // namespace morvelin
