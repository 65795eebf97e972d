#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileStamp.h"

namespace morvelin {

// What the cache knows of one file: the state it was in when its CRC-32 was read.
struct CacheEntry {
  FileStamp stamp;
  std::uint32_t crc = 0;
  bool operator==(const CacheEntry&) const = default;
};

// The bytes kept free in front of a cache's entries, where the saved form's header goes
// (FingerprintCacheFile.h), so that saving never copies the entries.
inline constexpr std::size_t kFingerprintCacheHeadRoom = 44;

// The fingerprints of files by path, in memory. A cache of a large library costs about what
// its file does: the entries are kept sorted by path (bytewise) in the saved form itself,
// each path front-coded against the one before and the numbers as varints
// (FingerprintCacheFile.h), with the full path of every 8th entry beside them so that a
// lookup decodes a few entries only. Entries of new paths wait in sorted runs of the same
// form until the next Compact merges them in. Each entry also knows whether this run has met
// its file (Put or MarkSeen), which is what DropUnseenBelow goes by.
class FingerprintCache {
 public:
  FingerprintCache();

  // The entry of path as of the last Compact, or nullptr; valid until the next call on this
  // cache. What Put gave a path since is found once Compact has merged it in (a run's listing
  // meets each path once, and compacts before the next listing); until then the path has
  // no entry.
  [[nodiscard]] const CacheEntry* Find(std::string_view path) const;
  // Adds or replaces path's entry; it counts as met. Of two Puts of one path before Compact,
  // the later wins.
  void Put(std::string_view path, const CacheEntry& entry);
  // path's file was met this run: its entry (nullptr when Find has none; valid as Find's)
  // will not be dropped.
  const CacheEntry* MarkSeen(std::string_view path);
  // Drops every entry whose path begins with prefix, whose file this run has not met and
  // whose file name (after the last "/") listed(name) accepts: a complete walk of that folder
  // would have listed such a file, so it is gone.
  void DropUnseenBelow(std::string_view prefix,
                       const std::function<bool(std::string_view name)>& listed);

  // Merges the entries of new paths into the sorted ones and removes the dropped ones.
  void Compact();
  // Whether an entry was put, replaced or dropped since the cache was made or MarkSaved.
  bool Changed() const { return changed_; }
  void MarkSaved() { changed_ = false; }
  // The number of entries (one per path once compacted).
  std::size_t Size() const;

  // Appends an entry in path order, for a reader of a saved cache; met is false. Returns
  // false (and adds nothing) unless path sorts after every path already there. Requires: no
  // Put since the last Compact.
  [[nodiscard]] bool AppendSorted(std::string_view path, const CacheEntry& entry);
  // Takes bytes, whose part from kFingerprintCacheHeadRoom on holds count entries in the
  // saved form, as this cache's entries (none met), keeping bytes' first part as the room
  // for a header. False, and the cache left empty, when those bytes are not exactly count
  // such entries in strictly ascending path order with nanoseconds below a second. Requires:
  // the cache is empty.
  [[nodiscard]] bool AdoptSorted(std::string&& bytes, std::uint64_t count);
  // Calls visit(path, entry) for every entry in path order. Requires: Compact was called
  // after the last change.
  void ForEachSorted(
      const std::function<void(std::string_view path, const CacheEntry& entry)>& visit) const;
  // The entries in the saved form, and the room in front of them for the header. Requires:
  // Compact was called after the last change.
  std::string_view SavedEntries() const;
  char* HeadRoom() { return sorted_.bytes.data(); }
  // The room followed by the entries.
  std::string_view SavedForm() const { return sorted_.bytes; }

 private:
  // Entries in the saved form, sorted, with the full path and the place of every
  // kRestartEvery-th entry.
  struct Block {
    std::string bytes;          // the room, then the entries
    std::size_t count = 0;      // entries in bytes
    std::string restart_paths;  // the paths of entries 0, kRestartEvery, ... one after the other
    std::vector<std::uint64_t> restart_path_end;  // where each of those paths ends in restart_paths
    std::vector<std::uint64_t> restart_at;        // where each of those entries begins in bytes
    std::string last_path;                        // the path of the last entry
    void Append(std::string_view path, const CacheEntry& entry);
    // numbers: the entry's numbers in the saved form.
    void AppendRaw(std::string_view path, std::string_view numbers);
    std::string_view RestartPath(std::size_t r) const;
  };
  class Cursor;
  // A cursor at restart number restart of block (spent when there is none).
  static Cursor CursorFrom(const Block& block, std::size_t restart);
  // Entries of new paths not yet in a run, in the order put.
  struct Loose {
    std::uint64_t path_at;
    std::uint32_t path_length;
    CacheEntry entry;
  };
  static constexpr std::uint8_t kSeen = 1;
  static constexpr std::uint8_t kDropped = 2;  // also: replaced by a Put, which waits in a run

  // The number of the entry of path in sorted_, or sorted_.count.
  std::size_t FindEntry(std::string_view path, CacheEntry* entry) const;
  // The last restart of sorted_ whose path is not above path, or none (the count of
  // restarts) when every one is.
  std::size_t RestartOf(std::string_view path) const;
  // The loose entries as a sorted run, the last Put of each path only.
  Block LooseRun() const;
  void FlushLoose();

  Block sorted_;
  std::vector<std::uint8_t> flags_;  // kSeen, kDropped of each entry of sorted_
  std::vector<Block> runs_;          // new paths put, each run sorted, older runs first
  std::vector<Loose> loose_;
  std::string loose_paths_;
  std::size_t dropped_ = 0;
  bool changed_ = false;
  mutable CacheEntry found_;      // what Find and MarkSeen point to
  mutable std::size_t near_ = 0;  // the restart RestartOf gave last, where the next search starts
};

}  // namespace morvelin
