/*
 * Helper threads and the walk meet in one map of slots under one mutex: Offer queues a slot for
 * each new subfolder, HelperLoop takes it through reading to read or failed, and Take removes it.
 * Folders are read with the mutex released, so a slow read holds up neither Offer nor the other
 * helpers. A helper that has listed a folder offers its subfolders itself, so reading goes on
 * downwards without waiting for the walk.
 */
#include "core/FolderPrefetch.h"

#include <system_error>

namespace morvelin {

namespace {

FolderContents ReadContents(const std::string& folder_text, std::string_view mask) {
  FolderContents contents;
  const auto listing = FolderListing::Open(folder_text, &contents.error);
  if (!listing) {
    contents.known = FolderIdentity(folder_text, contents.identity);
    return contents;
  }
  contents.listed = true;
  contents.known = true;
  contents.identity = listing->Identity();
  VisitFolder(
      *listing, mask, [&](const FolderEntry& entry) { contents.files.push_back(entry); },
      [&](const std::string& name) { contents.subfolders.push_back(name); });
  // Asked after the visit, since a listing can break off partway; the entries found until then are
  // kept.
  contents.error = listing->Error();
  return contents;
}

}  // namespace

// The mask is copied into the reader, because the helpers use it long after the caller's view may
// have ended.
FolderPrefetch::FolderPrefetch(std::string_view mask, unsigned helpers)
    : FolderPrefetch(
          [mask = std::string(mask)](const std::string& folder_text) {
            return ReadContents(folder_text, mask);
          },
          helpers) {}

FolderPrefetch::FolderPrefetch(Reader reader, unsigned helpers) : reader_(std::move(reader)) {
  helpers_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back(&FolderPrefetch::HelperLoop, this);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the walk reads what the others do not
    }
  }
}

FolderPrefetch::~FolderPrefetch() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a helper that has just tested its wait condition cannot fall asleep
    // and miss the wakeup. A helper in the middle of a read finishes that folder first.
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void FolderPrefetch::Offer(const std::string& folder_text, const FolderId& identity,
                           const std::vector<std::string>& subfolders) {
  if (helpers_.empty() || subfolders.empty()) return;
  {
    std::lock_guard lock(mutex_);
    OfferLocked(folder_text, identity, subfolders);
  }
  work_cv_.notify_all();
}

void FolderPrefetch::OfferLocked(const std::string& folder_text, const FolderId& identity,
                                 const std::vector<std::string>& subfolders) {
  // The folders below one reached before are offered once: links back up end here.
  if (!offered_.insert(identity).second) return;
  // Pushed to the front in reverse, so the listing order survives: a, b, c go in as c, b, a and
  // come out as a, b, c.
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
    std::string path = folder_text;
    path.append(*it).push_back('/');
    if (slots_.try_emplace(path).second) queue_.push_front(std::move(path));
  }
}

std::optional<FolderContents> FolderPrefetch::Take(const std::string& folder_text) {
  std::unique_lock lock(mutex_);
  const auto it = slots_.find(folder_text);
  if (it == slots_.end()) return std::nullopt;
  if (it->second.state == State::kQueued) {
    slots_.erase(it);  // the walk reads it now; a helper meeting its queue entry passes it by
    return std::nullopt;
  }
  done_cv_.wait(lock, [&] { return it->second.state != State::kReading; });
  std::optional<FolderContents> contents;
  if (it->second.state == State::kRead) contents = std::move(it->second.contents);
  slots_.erase(it);
  // HelperLoop counted this slot when it began reading, whether the read then succeeded or failed;
  // a slot still queued was never counted, so the early return above leaves held_ alone.
  --held_;
  lock.unlock();
  work_cv_.notify_one();
  return contents;
}

void FolderPrefetch::HelperLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stopping_ || (!queue_.empty() && held_ < kMostHeld); });
    if (stopping_) return;
    const std::string path = std::move(queue_.front());
    queue_.pop_front();
    const auto it = slots_.find(path);
    if (it == slots_.end() || it->second.state != State::kQueued) continue;
    // Only Take erases a slot, and never one being read: the reference outlives the unlock.
    Slot& slot = it->second;
    slot.state = State::kReading;
    ++held_;
    lock.unlock();
    FolderContents contents;
    bool read = true;
    try {
      contents = reader_(path);
    } catch (...) {
      read = false;  // the walk reads it itself and meets the failure, if it is one
    }
    lock.lock();
    if (read) {
      slot.contents = std::move(contents);
      slot.state = State::kRead;
      // Offered under the same lock that marks the folder read, so the walk cannot take this
      // folder and ask for a subfolder before its slot exists.
      if (slot.contents.listed) OfferLocked(path, slot.contents.identity, slot.contents.subfolders);
    } else {
      slot.state = State::kFailed;
    }
    done_cv_.notify_all();
    work_cv_.notify_all();
  }
}

}  // namespace morvelin
