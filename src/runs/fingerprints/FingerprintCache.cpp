#include "runs/fingerprints/FingerprintCache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <queue>
#include <utility>

namespace morvelin {

namespace {

// A lookup decodes at most this many entries after a binary search over the full paths kept
// of every such entry: an eighth of the paths again (about 11 bytes an entry beside the 43 of
// the saved form), against decoding more per lookup. A re-export looks up every file: with
// 16 it ran 8 % more instructions for 20,000 files, each lookup a third more.
constexpr std::size_t kRestartEvery = 8;
// New paths wait loose, one plain record each, until this many make a sorted run.
constexpr std::size_t kLooseRun = 4096;

void PutVarint(std::string& out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
  out.push_back(static_cast<char>(value));
}

std::uint64_t ZigZag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t UnZigZag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// How many first bytes a and b share. Eight at a time where the machine keeps the first byte
// of a word lowest: a lookup meets paths that share most of their bytes.
std::size_t SharedPrefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x = 0, y = 0;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
    }
  }
  return i +
         static_cast<std::size_t>(std::mismatch(a.begin() + i, a.begin() + n, b.begin() + i).first -
                                  (a.begin() + i));
}

// The numbers of an entry after its path, as the saved form has them.
void PutNumbers(std::string& out, const CacheEntry& entry) {
  const FileStamp& s = entry.stamp;
  for (std::uint64_t v :
       {s.device, s.inode, s.size, ZigZag(s.mtime_sec), std::uint64_t{s.mtime_nsec},
        ZigZag(s.ctime_sec), std::uint64_t{s.ctime_nsec}})
    PutVarint(out, v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((entry.crc >> (8 * i)) & 0xFF));
}

// Reads entries of the saved form front to back. Checked: every read stays inside the bytes
// and sets ok false when they run out or a value is out of range, so that the same reader
// both checks a file's entries and walks the cache's own.
class EntryReader {
 public:
  EntryReader(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  bool Ok() const { return ok_; }
  std::size_t At() const { return at_; }
  bool AtEnd() const { return at_ == bytes_.size(); }

  // The next entry's path, built on path (which holds the previous one, or at least its
  // first bytes that this entry shares); the numbers are passed over and their bytes told.
  bool Path(std::string& path, std::string_view& numbers) {
    std::uint64_t shared = 0;
    std::string_view tail;
    if (!Coded(shared, tail, numbers)) return false;
    if (shared > path.size()) return Fail();
    path.resize(shared);
    path.append(tail);
    return true;
  }

  // The next entry as it is stored: how many first bytes its path shares with the one
  // before, the rest of its path, and its numbers.
  bool Coded(std::uint64_t& shared, std::string_view& tail, std::string_view& numbers) {
    shared = Varint();
    const std::uint64_t rest = Varint();
    tail = Bytes(rest);
    if (!ok_) return false;
    const std::size_t begin = at_;
    if (!SkipNumbersByWords()) {
      for (int i = 0; i < 7 && ok_; ++i) SkipVarint();
      (void)Bytes(4);
    }
    numbers = bytes_.substr(begin, at_ - begin);
    return ok_;
  }

  // The numbers of an entry, as Path told them.
  static bool Numbers(std::string_view numbers, CacheEntry& entry) {
    EntryReader in(numbers, 0);
    FileStamp& s = entry.stamp;
    s.device = in.Varint();
    s.inode = in.Varint();
    s.size = in.Varint();
    s.mtime_sec = UnZigZag(in.Varint());
    s.mtime_nsec = in.Nanoseconds();
    s.ctime_sec = UnZigZag(in.Varint());
    s.ctime_nsec = in.Nanoseconds();
    const std::string_view crc = in.Bytes(4);
    entry.crc = 0;
    if (crc.size() == 4)
      for (int i = 0; i < 4; ++i)
        entry.crc |= std::uint32_t{static_cast<unsigned char>(crc[i])} << (8 * i);
    return in.Ok() && in.AtEnd();
  }

 private:
  std::uint64_t Varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == bytes_.size()) return Fail();
      const auto byte = static_cast<unsigned char>(bytes_[at_++]);
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return Fail();
  }
  // Passes over an entry's numbers (seven varints, then four bytes) eight bytes at a time,
  // counting the bytes that end a varint (top bit clear), where the bytes left hold the
  // longest such numbers; false, and nothing passed, elsewhere or when the seven varints
  // take more than that. Unlike SkipVarint it does not refuse a varint longer than ten
  // bytes: whoever checks an entry decodes its numbers (Numbers), which does.
  bool SkipNumbersByWords() {
    constexpr std::size_t kWords = 9;  // 72 bytes: seven varints of ten bytes and more
    if constexpr (std::endian::native != std::endian::little) return false;
    if (bytes_.size() - at_ < 8 * kWords + 4) return false;
    std::size_t at = at_;
    int left = 7;
    for (std::size_t word = 0; word < kWords; ++word, at += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, bytes_.data() + at, 8);
      // Each end a set bit; a loop over them, not a count: the build assumes no popcnt.
      for (std::uint64_t ends = ~w & 0x8080808080808080u; ends != 0; ends &= ends - 1) {
        if (--left > 0) continue;
        at_ = at + static_cast<std::size_t>(std::countr_zero(ends) / 8) + 1 + 4;
        return true;
      }
    }
    return false;
  }
  void SkipVarint() {
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == bytes_.size()) {
        (void)Fail();
        return;
      }
      if ((static_cast<unsigned char>(bytes_[at_++]) & 0x80) == 0) return;
    }
    (void)Fail();
  }
  std::uint32_t Nanoseconds() {
    const std::uint64_t v = Varint();
    if (v < 1'000'000'000) return static_cast<std::uint32_t>(v);
    (void)Fail();
    return 0;
  }
  std::string_view Bytes(std::uint64_t count) {
    if (count > bytes_.size() - at_) {
      (void)Fail();
      return {};
    }
    const std::string_view bytes = bytes_.substr(at_, count);
    at_ += count;
    return bytes;
  }
  std::uint64_t Fail() {
    ok_ = false;
    at_ = bytes_.size();
    return 0;
  }

  std::string_view bytes_;
  std::size_t at_;
  bool ok_ = true;
};

}  // namespace

// The entries of a block one after the other, from a place a restart (or the start) gives.
class FingerprintCache::Cursor {
 public:
  Cursor(const Block& block, std::size_t number, std::uint64_t at, std::string_view path)
      : block_(&block), in_(block.bytes, at), number_(number), path_(path) {}

  // Decodes the next entry; false after the last.
  bool Next() {
    if (number_ == block_->count || !in_.Ok() || in_.AtEnd()) return false;
    begin_ = in_.At();
    if (!in_.Path(path_, numbers_)) return false;
    ++number_;
    return true;
  }
  std::string_view Path() const { return path_; }
  std::string_view Numbers() const { return numbers_; }
  CacheEntry Entry() const {
    CacheEntry entry;
    (void)EntryReader::Numbers(numbers_, entry);
    return entry;
  }
  // The number of the entry decoded last, and where it begins.
  std::size_t Number() const { return number_ - 1; }
  std::uint64_t Begin() const { return begin_; }

 private:
  const Block* block_;
  EntryReader in_;
  std::size_t number_;  // entries decoded so far, counting those before the start
  std::uint64_t begin_ = 0;
  std::string path_;
  std::string_view numbers_;
};

namespace {

// Calls emit(source) once for every path of the sorted sources in ascending order, with the
// newest source (the highest index) that holds it. Every cursor is at its first entry or
// spent (valid false) on entry; advance(source) moves one on, false once it is spent.
template <typename CursorT, typename Advance, typename Emit>
void MergeSorted(std::vector<CursorT>& cursors, const std::vector<bool>& valid, Advance&& advance,
                 Emit&& emit) {
  auto later = [&](std::size_t a, std::size_t b) {
    const int order = cursors[a].Path().compare(cursors[b].Path());
    return order != 0 ? order > 0 : a < b;  // the newest of equal paths on top
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(later);
  for (std::size_t i = 0; i < cursors.size(); ++i)
    if (valid[i]) heads.push(i);
  std::vector<std::size_t> advanced;
  while (!heads.empty()) {
    const std::size_t top = heads.top();
    heads.pop();
    emit(top);
    advanced.assign(1, top);
    while (!heads.empty() && cursors[heads.top()].Path() == cursors[top].Path()) {
      advanced.push_back(heads.top());
      heads.pop();
    }
    for (std::size_t i : advanced)
      if (advance(i)) heads.push(i);
  }
}

}  // namespace

void FingerprintCache::Block::Append(std::string_view path, const CacheEntry& entry) {
  std::string numbers;
  PutNumbers(numbers, entry);
  AppendRaw(path, numbers);
}

void FingerprintCache::Block::AppendRaw(std::string_view path, std::string_view numbers) {
  if (count % kRestartEvery == 0) {
    restart_at.push_back(bytes.size());
    restart_paths.append(path);
    restart_path_end.push_back(restart_paths.size());
  }
  const std::size_t shared = SharedPrefix(last_path, path);
  PutVarint(bytes, shared);
  PutVarint(bytes, path.size() - shared);
  bytes.append(path.substr(shared));
  bytes.append(numbers);
  last_path.assign(path);
  ++count;
}

std::string_view FingerprintCache::Block::RestartPath(std::size_t r) const {
  const std::uint64_t begin = r == 0 ? 0 : restart_path_end[r - 1];
  return std::string_view(restart_paths).substr(begin, restart_path_end[r] - begin);
}

FingerprintCache::FingerprintCache() { sorted_.bytes.assign(kFingerprintCacheHeadRoom, '\0'); }

FingerprintCache::Cursor FingerprintCache::CursorFrom(const Block& block, std::size_t restart) {
  if (restart >= block.restart_at.size()) return Cursor(block, block.count, block.bytes.size(), {});
  return Cursor(block, restart * kRestartEvery, block.restart_at[restart],
                block.RestartPath(restart));
}

// A run looks up the files of a folder one after the other, and they lie together in path
// order: the search starts at the restart found last and goes out from it in steps that
// double, then halves the stretch it has closed in, so that a lookup near the last one
// compares a few paths rather than all the way down from the middle.
std::size_t FingerprintCache::RestartOf(std::string_view path) const {
  const Block& b = sorted_;
  const std::size_t n = b.restart_at.size();
  if (n == 0) return 0;
  const auto not_above = [&](std::size_t r) { return !(path < b.RestartPath(r)); };
  // Then: lo is not above path, hi is above it or is n.
  std::size_t lo = 0, hi = n;
  const std::size_t start = std::min(near_, n - 1);
  if (not_above(start)) {
    lo = start;
    for (std::size_t step = 1;; step *= 2) {
      if (step >= n - lo) break;
      if (!not_above(lo + step)) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
  } else {
    hi = start;
    for (std::size_t step = 1;; step *= 2) {
      if (step > hi) {
        if (!not_above(0)) return n;
        lo = 0;
        break;
      }
      if (not_above(hi - step)) {
        lo = hi - step;
        break;
      }
      hi -= step;
    }
  }
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    (not_above(mid) ? lo : hi) = mid;
  }
  near_ = lo;
  return lo;
}

std::size_t FingerprintCache::FindEntry(std::string_view path, CacheEntry* entry) const {
  const Block& b = sorted_;
  const std::size_t restart = RestartOf(path);
  if (restart == b.restart_at.size()) return b.count;
  // The entries from there on are never built: each is below path, path itself or above it
  // by how many first bytes it shares with the one before, set against how many the one
  // before shares with path (matched). An entry sharing more than that is below path as the
  // one before was; sharing less, it is above path, as it is above the one before; sharing
  // exactly that, its own bytes tell. A lookup then reads each entry's few stored bytes and
  // compares only the bytes where it differs from the one before.
  const std::string_view first = b.RestartPath(restart);
  const auto byte = [](std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  std::size_t matched = 0;
  EntryReader in(b.bytes, b.restart_at[restart]);
  const std::size_t begin = restart * kRestartEvery;
  const std::size_t end = std::min(b.count, begin + kRestartEvery);
  for (std::size_t number = begin; number < end; ++number) {
    std::uint64_t shared = 0;
    std::string_view tail, numbers;
    if (!in.Coded(shared, tail, numbers)) break;
    if (number == begin) {
      // The restart's path is kept whole; it is not above path.
      shared = 0;
      tail = first;
    } else if (shared > matched) {
      continue;
    } else if (shared < matched) {
      break;
    }
    const std::string_view rest = path.substr(matched);
    const std::size_t more = SharedPrefix(tail, rest);
    if (more == tail.size() && more == rest.size()) {
      if (entry != nullptr) (void)EntryReader::Numbers(numbers, *entry);
      return number;
    }
    // Above path where path ends first or has the lower byte.
    if (more < tail.size() && (more == rest.size() || byte(tail, more) > byte(rest, more))) break;
    matched += more;
  }
  return b.count;
}

const CacheEntry* FingerprintCache::Find(std::string_view path) const {
  const std::size_t j = FindEntry(path, &found_);
  return j < sorted_.count && (flags_[j] & kDropped) == 0 ? &found_ : nullptr;
}

const CacheEntry* FingerprintCache::MarkSeen(std::string_view path) {
  const std::size_t j = FindEntry(path, &found_);
  if (j == sorted_.count || (flags_[j] & kDropped) != 0) return nullptr;
  flags_[j] |= kSeen;
  return &found_;
}

void FingerprintCache::Put(std::string_view path, const CacheEntry& entry) {
  CacheEntry current;
  if (const std::size_t j = FindEntry(path, &current);
      j < sorted_.count && (flags_[j] & kDropped) == 0) {
    flags_[j] |= kSeen;
    if (current == entry) return;
    // Replaced: the new entry waits with the new paths, and takes the old one's place at the
    // next Compact.
    flags_[j] |= kDropped;
    ++dropped_;
  }
  loose_.push_back({loose_paths_.size(), static_cast<std::uint32_t>(path.size()), entry});
  loose_paths_.append(path);
  changed_ = true;
  if (loose_.size() >= kLooseRun) FlushLoose();
}

FingerprintCache::Block FingerprintCache::LooseRun() const {
  std::vector<std::size_t> order(loose_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto path_of = [this](std::size_t i) {
    return std::string_view(loose_paths_).substr(loose_[i].path_at, loose_[i].path_length);
  };
  // Stable: of equal paths the one put last comes last, and is the one kept.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return path_of(a) < path_of(b); });
  Block run;
  for (std::size_t k = 0; k < order.size(); ++k)
    if (k + 1 == order.size() || path_of(order[k]) != path_of(order[k + 1]))
      run.Append(path_of(order[k]), loose_[order[k]].entry);
  return run;
}

void FingerprintCache::FlushLoose() {
  if (loose_.empty()) return;
  runs_.push_back(LooseRun());
  loose_.clear();
  loose_paths_.clear();
}

std::size_t FingerprintCache::Size() const {
  std::size_t size = sorted_.count - dropped_;
  if (runs_.empty() && loose_.empty()) return size;
  // New paths put more than once count once.
  std::vector<Block> loose;
  if (!loose_.empty()) loose.push_back(LooseRun());
  std::vector<Cursor> cursors;
  std::vector<bool> valid;
  for (const std::vector<Block>* blocks : {&runs_, static_cast<const std::vector<Block>*>(&loose)})
    for (const Block& run : *blocks) {
      cursors.push_back(CursorFrom(run, 0));
      valid.push_back(cursors.back().Next());
    }
  MergeSorted(
      cursors, valid, [&cursors](std::size_t i) { return cursors[i].Next(); },
      [&size](std::size_t) { ++size; });
  return size;
}

void FingerprintCache::Compact() {
  if (runs_.empty() && loose_.empty() && dropped_ == 0) return;
  FlushLoose();
  Block merged;
  merged.bytes.assign(kFingerprintCacheHeadRoom, '\0');
  merged.bytes.reserve(sorted_.bytes.size());
  std::vector<std::uint8_t> flags;
  flags.reserve(sorted_.count - dropped_);
  // The sorted entries are the oldest source; a new path has no entry there (Put dropped the
  // one it replaced), so ties are among runs only, and the newest wins.
  std::vector<Cursor> cursors;
  std::vector<bool> valid;
  cursors.push_back(CursorFrom(sorted_, 0));
  auto next_kept = [this](Cursor& cursor) {
    while (cursor.Next())
      if ((flags_[cursor.Number()] & kDropped) == 0) return true;
    return false;
  };
  valid.push_back(next_kept(cursors[0]));
  for (const Block& run : runs_) {
    cursors.push_back(CursorFrom(run, 0));
    valid.push_back(cursors.back().Next());
  }
  MergeSorted(
      cursors, valid,
      [&](std::size_t i) { return i == 0 ? next_kept(cursors[0]) : cursors[i].Next(); },
      [&](std::size_t source) {
        const Cursor& c = cursors[source];
        merged.AppendRaw(c.Path(), c.Numbers());
        flags.push_back(source == 0 ? flags_[c.Number()] : kSeen);
      });
  sorted_ = std::move(merged);
  flags_ = std::move(flags);
  runs_.clear();
  runs_.shrink_to_fit();
  dropped_ = 0;
}

void FingerprintCache::DropUnseenBelow(std::string_view prefix,
                                       const std::function<bool(std::string_view name)>& listed) {
  const Block& b = sorted_;
  // From the last restart whose path sorts before prefix: no entry below prefix comes
  // before it.
  const auto at = std::lower_bound(
      b.restart_path_end.begin(), b.restart_path_end.end(), prefix,
      [&b](const std::uint64_t& end, std::string_view key) {
        return b.RestartPath(static_cast<std::size_t>(&end - b.restart_path_end.data())) < key;
      });
  const std::size_t restart = at == b.restart_path_end.begin()
                                  ? 0
                                  : static_cast<std::size_t>(at - b.restart_path_end.begin()) - 1;
  Cursor cursor = CursorFrom(b, restart);
  while (cursor.Next()) {
    const std::string_view path = cursor.Path();
    if (path < prefix) continue;
    if (!path.starts_with(prefix)) break;
    std::uint8_t& flags = flags_[cursor.Number()];
    if ((flags & (kSeen | kDropped)) != 0) continue;
    if (!listed(path.substr(path.rfind('/') + 1))) continue;
    flags |= kDropped;
    ++dropped_;
    changed_ = true;
  }
}

bool FingerprintCache::AppendSorted(std::string_view path, const CacheEntry& entry) {
  if (sorted_.count > 0 && !(sorted_.last_path < path)) return false;
  sorted_.Append(path, entry);
  flags_.push_back(0);
  return true;
}

bool FingerprintCache::AdoptSorted(std::string&& bytes, std::uint64_t count) {
  if (bytes.size() < kFingerprintCacheHeadRoom) return false;
  Block block;
  block.bytes = std::move(bytes);
  EntryReader in(block.bytes, kFingerprintCacheHeadRoom);
  std::string path;
  std::string_view numbers;
  CacheEntry entry;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t begin = in.At();
    // Paths strictly ascending: a file that repeats or misorders one is not ours.
    if (!in.Path(path, numbers) || !EntryReader::Numbers(numbers, entry) ||
        (i > 0 && !(block.last_path < path)))
      return false;
    if (block.count % kRestartEvery == 0) {
      block.restart_at.push_back(begin);
      block.restart_paths.append(path);
      block.restart_path_end.push_back(block.restart_paths.size());
    }
    block.last_path = path;
    ++block.count;
  }
  if (!in.AtEnd()) return false;
  sorted_ = std::move(block);
  flags_.assign(sorted_.count, 0);
  return true;
}

void FingerprintCache::ForEachSorted(
    const std::function<void(std::string_view path, const CacheEntry& entry)>& visit) const {
  Cursor cursor = CursorFrom(sorted_, 0);
  while (cursor.Next())
    if ((flags_[cursor.Number()] & kDropped) == 0) visit(cursor.Path(), cursor.Entry());
}

std::string_view FingerprintCache::SavedEntries() const {
  return std::string_view(sorted_.bytes).substr(kFingerprintCacheHeadRoom);
}

}  // namespace morvelin
