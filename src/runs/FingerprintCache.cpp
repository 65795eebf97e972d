/*
 * Keeps cache entries by path in two tiers: slots sorted by path, whose text lies end to end in
 * keys_, and the map added_ for paths put since the last merge. Lookups bisect the slots first and
 * then try the map. Put overwrites a live slot in place and sends other paths to the map, until
 * Compact merges both tiers into fresh slots. Pointers to slot entries do not outlive that merge.
 */
#include "runs/FingerprintCache.h"

#include <algorithm>
#include <utility>

namespace morvelin {

const FingerprintCache::Slot* FingerprintCache::FindSlot(std::string_view path) const {
  const auto at = std::lower_bound(
      slots_.begin(), slots_.end(), path,
      [this](const Slot& slot, std::string_view key) { return KeyOf(slot) < key; });
  // A dropped slot still holds its key, so the bisection stays valid, but it counts as absent
  // here; a Put of its path therefore lands in added_.
  if (at == slots_.end() || at->dropped || KeyOf(*at) != path) return nullptr;
  return &*at;
}

std::vector<FingerprintCache::Slot>::iterator FingerprintCache::LowerBound(std::string_view path) {
  return std::lower_bound(
      slots_.begin(), slots_.end(), path,
      [this](const Slot& slot, std::string_view key) { return KeyOf(slot) < key; });
}

FingerprintCache::Slot* FingerprintCache::FindSlot(std::string_view path) {
  return const_cast<Slot*>(std::as_const(*this).FindSlot(path));
}

const CacheEntry* FingerprintCache::Find(std::string_view path) const {
  if (const Slot* slot = FindSlot(path)) return &slot->entry;
  if (added_.empty()) return nullptr;
  const auto it = added_.find(std::string(path));
  return it == added_.end() ? nullptr : &it->second;
}

void FingerprintCache::Put(std::string_view path, const CacheEntry& entry) {
  if (Slot* slot = FindSlot(path)) {
    // Putting an equal entry marks the slot seen but leaves changed_ as it was.
    if (slot->entry != entry) changed_ = true;
    slot->entry = entry;
    slot->seen = true;
    return;
  }
  added_.insert_or_assign(std::string(path), entry);
  changed_ = true;
}

const CacheEntry* FingerprintCache::MarkSeen(std::string_view path) {
  if (Slot* slot = FindSlot(path)) {
    slot->seen = true;
    return &slot->entry;
  }
  return Find(path);  // added since the last Compact: met already
}

// Dropped slots still occupy slots_: 10 slots with 3 dropped and 2 added paths give 9.
std::size_t FingerprintCache::Size() const { return slots_.size() - dropped_ + added_.size(); }

bool FingerprintCache::AppendSorted(std::string_view path, const CacheEntry& entry) {
  // Strictly ascending: after "b", both "a" and "b" are refused and nothing is stored, since the
  // bisection relies on this order.
  if (!slots_.empty() && !(KeyOf(slots_.back()) < path)) return false;
  Slot slot;
  // An offset stays right when keys_ grows and its text moves.
  slot.key_offset = keys_.size();
  slot.key_length = static_cast<std::uint32_t>(path.size());
  slot.entry = entry;
  keys_.append(path);
  slots_.push_back(slot);
  return true;
}

void FingerprintCache::Reserve(std::size_t entries, std::size_t path_bytes) {
  slots_.reserve(entries);
  keys_.reserve(path_bytes);
}

void FingerprintCache::Compact() {
  if (added_.empty() && dropped_ == 0) return;
  std::vector<std::pair<std::string, CacheEntry>> added(std::make_move_iterator(added_.begin()),
                                                        std::make_move_iterator(added_.end()));
  added_.clear();
  std::sort(added.begin(), added.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  FingerprintCache merged;
  merged.keys_.reserve(keys_.size());
  merged.slots_.reserve(slots_.size() - dropped_ + added.size());
  auto next_added = added.begin();
  // Added paths never have a sorted slot (Put replaces those in place), so the two runs
  // merge without ties.
  auto take_added_before = [&](std::string_view key) {
    for (; next_added != added.end() && next_added->first < key; ++next_added) {
      (void)merged.AppendSorted(next_added->first, next_added->second);
      merged.slots_.back().seen = true;
    }
  };
  for (const Slot& slot : slots_) {
    // Skipped before any comparison, so a path dropped and put again makes no tie: slots a, c
    // (dropped), d with added b, c merge to a, b, c, d.
    if (slot.dropped) continue;
    take_added_before(KeyOf(slot));
    (void)merged.AppendSorted(KeyOf(slot), slot.entry);
    merged.slots_.back().seen = slot.seen;
  }
  for (; next_added != added.end(); ++next_added) {
    (void)merged.AppendSorted(next_added->first, next_added->second);
    merged.slots_.back().seen = true;
  }
  keys_ = std::move(merged.keys_);
  slots_ = std::move(merged.slots_);
  dropped_ = 0;
}

}  // namespace morvelin
