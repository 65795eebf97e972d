#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Mask.h"
#include "platform/FolderListing.h"

namespace morvelin {

// Goes through an open folder once, as the scanner's walk does: on_file(entry) for each file
// whose name matches mask (none for an empty mask), with its length taken; on_folder(name)
// for each subfolder to walk; both in listing order. Hidden and system entries are passed over.
template <typename OnFile, typename OnFolder>
void VisitFolder(FolderListing& listing, std::string_view mask, OnFile&& on_file,
                 OnFolder&& on_folder) {
  FolderEntry entry;
  // Lengths are taken only for the files the mask keeps: one stat per file found.
  while (listing.Next(entry, /*want_length=*/false)) {
    // A name beginning with "." is hidden here, so dot folders (.git and the like) go too.
    if (entry.is_hidden || entry.is_system) continue;
    if (entry.is_folder) {
      on_folder(entry.name);
      continue;
    }
    if (mask.empty() || !MatchesMask(entry.name, mask)) continue;
    if (!listing.TakeLength(entry)) continue;  // gone or changed since it was listed
    on_file(entry);
  }
}

// What one read of a folder of the walk found.
struct FolderContents {
  bool listed = false;  // the folder could be opened and read
  bool known = false;   // identity holds the folder the path leads to
  // Why it could not be opened (not listed), or not read whole (listed: FolderListing's
  // Error()); 0 when nothing was missed.
  int error = 0;
  FolderId identity;
  std::vector<FolderEntry> files;       // as the listing gave them, lengths taken
  std::vector<std::string> subfolders;  // names
};

// Reads the folders of one walk on helper threads ahead of it, so that the walk's own thread
// finds most folders already listed and only has to take their contents in its own order.
// The walk stays in charge: which folders count, in which order, and what is shown, are
// decided by the walk alone; a folder nobody has read yet, or whose read failed on a helper
// (out of descriptors, say), it reads itself, so every failure it meets is its own.
//
// Offered folders are read nearest first (the subfolders of the folder read last go to the
// front), which is near the walk's depth-first order. At most kMostHeld contents are held or
// being read at a time, and a folder reached twice over links is not gone below twice, so
// memory stays bounded and link cycles end. Each helper holds one descriptor at a time.
class FolderPrefetch {
 public:
  // How a helper reads one folder: what the walk would find in it. May throw.
  using Reader = std::function<FolderContents(const std::string& folder_text)>;

  // helpers: threads to start (fewer when the system gives fewer; with none, Take always
  // says "not read"). The helpers read as the walk does, with mask.
  FolderPrefetch(std::string_view mask, unsigned helpers);
  // The same with another reader (the tests hold or fail chosen folders with it).
  FolderPrefetch(Reader reader, unsigned helpers);
  FolderPrefetch(const FolderPrefetch&) = delete;
  FolderPrefetch& operator=(const FolderPrefetch&) = delete;
  ~FolderPrefetch();

  // The walk has read folder_text (which is identity) and will walk these subfolders.
  void Offer(const std::string& folder_text, const FolderId& identity,
             const std::vector<std::string>& subfolders);

  // The contents of the folder at folder_text (ending with "/") when a helper has read it,
  // waiting while one is reading it; nullopt when none has, and then none will.
  std::optional<FolderContents> Take(const std::string& folder_text);

  static constexpr std::size_t kMostHeld = 256;

 private:
  enum class State { kQueued, kReading, kRead, kFailed };
  struct Slot {
    State state = State::kQueued;
    FolderContents contents;
  };

  void HelperLoop();
  void OfferLocked(const std::string& folder_text, const FolderId& identity,
                   const std::vector<std::string>& subfolders);

  const Reader reader_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::unordered_map<std::string, Slot> slots_;  // by folder text; guarded by mutex_
  std::deque<std::string> queue_;                // next first; guarded by mutex_
  std::set<FolderId> offered_;                   // guarded by mutex_
  std::size_t held_ = 0;                         // slots being read or read; guarded by mutex_
  bool stopping_ = false;                        // guarded by mutex_
  std::vector<std::thread> helpers_;
};

}  // namespace morvelin
