#include "runs/fingerprints/FingerprintCache.h"

#include <algorithm>
#include <utility>

namespace morvelin {

const FingerprintCache::Slot* FingerprintCache::FindSlot(std::string_view path) const {
  const auto at = std::lower_bound(
      slots_.begin(), slots_.end(), path,
      [this](const Slot& slot, std::string_view key) { return KeyOf(slot) < key; });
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
  const Slot* slot = FindSlot(path);
  return slot ? &slot->entry : nullptr;
}

void FingerprintCache::Put(std::string_view path, const CacheEntry& entry) {
  if (Slot* slot = FindSlot(path)) {
    if (slot->entry != entry) changed_ = true;
    slot->entry = entry;
    slot->seen = true;
    return;
  }
  Slot slot;
  slot.key_offset = pending_keys_.size();
  slot.key_length = static_cast<std::uint32_t>(path.size());
  slot.seen = true;
  slot.entry = entry;
  pending_keys_.append(path);
  pending_.push_back(slot);
  changed_ = true;
}

const CacheEntry* FingerprintCache::MarkSeen(std::string_view path) {
  Slot* slot = FindSlot(path);
  if (slot == nullptr) return nullptr;
  slot->seen = true;
  return &slot->entry;
}

std::size_t FingerprintCache::Size() const {
  return slots_.size() - dropped_ + SortedPending().size();
}

bool FingerprintCache::AppendSorted(std::string_view path, const CacheEntry& entry) {
  if (!slots_.empty() && !(KeyOf(slots_.back()) < path)) return false;
  Slot slot;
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

std::vector<const FingerprintCache::Slot*> FingerprintCache::SortedPending() const {
  std::vector<const Slot*> sorted;
  sorted.reserve(pending_.size());
  for (const Slot& slot : pending_) sorted.push_back(&slot);
  // Stable: of equal paths the one put last comes last, and is the one kept.
  std::stable_sort(sorted.begin(), sorted.end(), [this](const Slot* a, const Slot* b) {
    return PendingKeyOf(*a) < PendingKeyOf(*b);
  });
  std::vector<const Slot*> last;
  last.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (i + 1 == sorted.size() || PendingKeyOf(*sorted[i]) != PendingKeyOf(*sorted[i + 1]))
      last.push_back(sorted[i]);
  return last;
}

void FingerprintCache::Compact() {
  if (pending_.empty() && dropped_ == 0) return;
  const std::vector<const Slot*> pending = SortedPending();
  FingerprintCache merged;
  merged.Reserve(slots_.size() - dropped_ + pending.size(), keys_.size() + pending_keys_.size());
  // New paths never have a sorted slot (Put replaces those in place), so the two merge
  // without ties.
  auto next = pending.begin();
  auto append = [&merged](std::string_view key, const Slot& slot) {
    (void)merged.AppendSorted(key, slot.entry);
    merged.slots_.back().seen = slot.seen;
  };
  for (const Slot& slot : slots_) {
    if (slot.dropped) continue;
    for (; next != pending.end() && PendingKeyOf(**next) < KeyOf(slot); ++next)
      append(PendingKeyOf(**next), **next);
    append(KeyOf(slot), slot);
  }
  for (; next != pending.end(); ++next) append(PendingKeyOf(**next), **next);
  keys_ = std::move(merged.keys_);
  slots_ = std::move(merged.slots_);
  pending_keys_.clear();
  pending_keys_.shrink_to_fit();
  pending_.clear();
  pending_.shrink_to_fit();
  dropped_ = 0;
}

}  // namespace morvelin
