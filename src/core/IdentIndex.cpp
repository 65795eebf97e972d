#include "core/IdentIndex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/Cp1251.h"
#include "core/Lines.h"
#include "core/RecordLine.h"
#include "platform/InputFile.h"

namespace morvelin {

namespace {

// Bytes of each text held folded in its entry.
constexpr std::size_t kPrefix = 16;

// A text made of up to two pieces: a key is CrcField followed by SizeField, which the line
// separates by a ";", so the key is never one contiguous run of bytes.
struct Parts {
  std::string_view a;
  std::string_view b;
  std::size_t size() const { return a.size() + b.size(); }
  unsigned char operator[](std::size_t i) const {
    return static_cast<unsigned char>(i < a.size() ? a[i] : b[i - a.size()]);
  }
};

using FoldTable = std::array<unsigned char, 256>;

// FoldCp1251 as a local table: it is called for every byte of every prefix while loading.
const FoldTable& Fold() {
  static const FoldTable table = [] {
    FoldTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = FoldCp1251(static_cast<unsigned char>(i));
    return t;
  }();
  return table;
}

std::uint64_t LoadBigEndian(const unsigned char* bytes) {
  std::uint64_t v;
  std::memcpy(&v, bytes, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

template <class E>
void SetPrefix(E& entry, const Parts& text, const FoldTable& fold) {
  // Bytes beyond the end stay 0, below every byte a text can hold (a NUL ends the text
  // before it is split), so a shorter text sorts before every text it begins.
  unsigned char bytes[kPrefix] = {};
  std::size_t i = 0;
  for (const char c : text.a.substr(0, kPrefix)) bytes[i++] = fold[static_cast<unsigned char>(c)];
  for (const char c : text.b.substr(0, kPrefix - i))
    bytes[i++] = fold[static_cast<unsigned char>(c)];
  entry.hi = LoadBigEndian(bytes);
  entry.lo = LoadBigEndian(bytes + 8);
  entry.length = static_cast<std::uint32_t>(
      std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max()));
}

int Sign(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

// Compares two texts whose first kPrefix bytes fold equal.
int CompareTail(const Parts& x, const Parts& y, const FoldTable& fold) {
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = kPrefix; i < n; ++i) {
    const unsigned char fx = fold[x[i]];
    const unsigned char fy = fold[y[i]];
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  return Sign(x.size() < y.size(), x.size() > y.size());
}

// The index order. The texts are fetched only when the prefixes cannot decide, which for
// digit texts of at most 16 bytes (every size, and keys up to their CRC's duplicates) is never.
template <class E, class TextOfX, class TextOfY>
int Compare(const E& x, TextOfX&& text_of_x, const E& y, TextOfY&& text_of_y) {
  if (x.hi != y.hi) return x.hi < y.hi ? -1 : 1;
  if (x.lo != y.lo) return x.lo < y.lo ? -1 : 1;
  if (x.length <= kPrefix || y.length <= kPrefix) {
    return Sign(x.length<y.length, x.length> y.length);
  }
  return CompareTail(text_of_x(), text_of_y(), Fold());
}

// Bisection that stops at the first probe comparing equal: the position returned is
// whichever equal entry the halving reaches first.
template <class E, class TextOf>
IdentIndex::FindResult Bisect(const std::vector<E>& entries, TextOf&& text_of,
                              std::string_view sought) {
  E probe{};
  const Parts sought_text{sought, {}};
  SetPrefix(probe, sought_text, Fold());
  std::ptrdiff_t lo = 0;
  std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(entries.size()) - 1;
  bool found = false;
  while (lo <= hi) {
    const std::ptrdiff_t mid = (lo + hi) / 2;
    const E& entry = entries[static_cast<std::size_t>(mid)];
    const int c = Compare(
        entry, [&] { return text_of(entry); }, probe, [&] { return sought_text; });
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

}  // namespace

bool IdentIndex::HasSize(std::string_view size_text) const {
  return Bisect(
             sizes_,
             [&](const Entry& e) {
               return Parts{records_[e.record].size, {}};
             },
             size_text)
      .found;
}

IdentIndex::FindResult IdentIndex::FindKey(std::string_view key) const {
  return Bisect(
      keys_,
      [&](const Entry& e) {
        const Record& r = records_[e.record];
        return Parts{r.crc, r.size};
      },
      key);
}

std::vector<std::size_t> IdentIndex::SameKeyPositions(std::string_view key,
                                                      std::size_t position) const {
  std::vector<std::size_t> result;
  if (position >= keys_.size()) return result;
  const auto equals = [&](std::size_t j) {
    const Record& r = records_[keys_[j].record];
    return r.crc.size() + r.size.size() == key.size() && key.substr(0, r.crc.size()) == r.crc &&
           key.substr(r.crc.size()) == r.size;
  };
  for (std::size_t j = position; j < keys_.size() && equals(j); ++j) result.push_back(j);
  for (std::size_t j = position; j-- > 0 && equals(j);) result.push_back(j);
  return result;
}

std::string_view IdentIndex::NameAtKey(std::size_t position) const {
  return names_[keys_.at(position).record];
}

std::size_t IdentIndex::RecordCount() const { return names_.size(); }

std::string IdentIndex::KeyTextAt(std::size_t position) const {
  const Record& r = records_[keys_.at(position).record];
  std::string text;
  text.reserve(r.crc.size() + r.size.size());
  text.append(r.crc).append(r.size);
  return text;
}

std::size_t IdentIndex::RecordAtKey(std::size_t position) const {
  return keys_.at(position).record;
}

IdentIndex LoadIdentIndex(const std::vector<std::string>& paths) {
  IdentIndex index;
  // Reserved up front: the fields view these strings, so they must never move (a short
  // file's text lives inside its std::string object).
  index.texts_.reserve(paths.size());
  std::size_t total = 0;
  for (const std::string& path : paths) {
    index.texts_.push_back(ReadWholeFile(path));
    total += index.texts_.back().size();
  }

  // A record needs more than 25 characters and, unless it ends its file, a line end: at most
  // one record per 27 bytes. Reserving that bound avoids regrowing the lists; pages never
  // written are never committed.
  const std::size_t bound = total / 27 + paths.size();
  index.names_.reserve(bound);
  index.records_.reserve(bound);
  for (const std::string& text : index.texts_) {
    LineSplitter lines(text);
    std::string_view line;
    while (lines.Next(line)) {
      const auto record = ParseRecordLine(line);
      if (!record) continue;
      index.names_.push_back(record->NameField);
      index.records_.push_back({record->CrcField, record->SizeField});
    }
  }
  if (index.records_.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("identification index: too many records");
  }

  const FoldTable& fold = Fold();
  const std::size_t count = index.records_.size();
  index.sizes_.resize(count);
  index.keys_.resize(count);
  for (std::size_t r = 0; r < count; ++r) {
    const IdentIndex::Record& record = index.records_[r];
    index.sizes_[r].record = index.keys_[r].record = static_cast<std::uint32_t>(r);
    SetPrefix(index.sizes_[r], Parts{record.size, {}}, fold);
    SetPrefix(index.keys_[r], Parts{record.crc, record.size}, fold);
  }
  const auto sort_by = [&](std::vector<IdentIndex::Entry>& entries, auto text_of) {
    std::sort(entries.begin(), entries.end(),
              [&](const IdentIndex::Entry& x, const IdentIndex::Entry& y) {
                return Compare(
                           x, [&] { return text_of(x); }, y, [&] { return text_of(y); }) < 0;
              });
  };
  sort_by(index.sizes_, [&](const IdentIndex::Entry& e) {
    return Parts{index.records_[e.record].size, {}};
  });
  sort_by(index.keys_, [&](const IdentIndex::Entry& e) {
    const IdentIndex::Record& r = index.records_[e.record];
    return Parts{r.crc, r.size};
  });
  return index;
}

}  // namespace morvelin
