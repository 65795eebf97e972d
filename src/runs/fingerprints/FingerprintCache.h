#pragma once

#include <cstddef>
#include <cstdint>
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

// The fingerprints of files by path, in memory. Entries are kept sorted by path (bytewise),
// the paths one after the other in one block of text, so that a cache of a large library
// costs little more than its paths; entries of new paths wait in a second such block until
// the next Compact merges them in. Each entry also knows whether this run has met its file
// (Put or MarkSeen), which is what DropUnseenBelow goes by.
class FingerprintCache {
 public:
  // The entry of path, or nullptr. An entry of a new path is found once Compact has merged
  // it in (a run's listing meets each path once, and compacts before the next listing).
  [[nodiscard]] const CacheEntry* Find(std::string_view path) const;
  // Adds or replaces path's entry; it counts as met. Of two Puts of one new path before
  // Compact, the later wins.
  void Put(std::string_view path, const CacheEntry& entry);
  // path's file was met this run: its entry (nullptr when Find has none) will not be
  // dropped.
  const CacheEntry* MarkSeen(std::string_view path);
  // Drops every entry whose path begins with prefix, whose file this run has not met and
  // whose file name (after the last "/") listed(name) accepts: a complete walk of that folder
  // would have listed such a file, so it is gone.
  template <typename Listed>
  void DropUnseenBelow(std::string_view prefix, Listed&& listed) {
    for (auto at = LowerBound(prefix); at != slots_.end() && KeyOf(*at).starts_with(prefix); ++at) {
      if (at->seen || at->dropped) continue;
      const std::string_view key = KeyOf(*at);
      if (!listed(key.substr(key.rfind('/') + 1))) continue;
      at->dropped = true;
      ++dropped_;
      changed_ = true;
    }
  }

  // Merges the entries of new paths into the sorted block and removes the dropped ones.
  void Compact();
  // Whether an entry was put, replaced or dropped since the cache was made or MarkSaved.
  bool Changed() const { return changed_; }
  void MarkSaved() { changed_ = false; }
  // The number of entries (one per path once compacted).
  std::size_t Size() const;

  // Appends an entry in path order, for a reader of a saved cache; met is false. Returns
  // false (and adds nothing) unless path sorts after every path already there.
  [[nodiscard]] bool AppendSorted(std::string_view path, const CacheEntry& entry);
  // Room for entries entries of path_bytes path bytes in all, before AppendSorted calls.
  void Reserve(std::size_t entries, std::size_t path_bytes);
  // Calls visit(path, entry) for every entry in path order. Requires: Compact was called
  // after the last change.
  template <typename Visit>
  void ForEachSorted(Visit&& visit) const {
    for (const Slot& slot : slots_)
      if (!slot.dropped) visit(KeyOf(slot), slot.entry);
  }

 private:
  struct Slot {
    std::uint64_t key_offset = 0;
    std::uint32_t key_length = 0;
    bool seen = false;
    bool dropped = false;
    CacheEntry entry;
  };
  std::string_view KeyOf(const Slot& slot) const {
    return std::string_view(keys_).substr(slot.key_offset, slot.key_length);
  }
  std::string_view PendingKeyOf(const Slot& slot) const {
    return std::string_view(pending_keys_).substr(slot.key_offset, slot.key_length);
  }
  // The pending slots in path order, the last Put of each path only.
  std::vector<const Slot*> SortedPending() const;
  std::vector<Slot>::iterator LowerBound(std::string_view path);
  Slot* FindSlot(std::string_view path);
  const Slot* FindSlot(std::string_view path) const;

  std::string keys_;           // every sorted entry's path, one after the other
  std::vector<Slot> slots_;    // sorted by path
  std::string pending_keys_;   // the paths of pending_, one after the other
  std::vector<Slot> pending_;  // new paths since the last Compact, in the order put
  std::size_t dropped_ = 0;
  bool changed_ = false;
};

}  // namespace morvelin
