#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runs/identify/ArchiveMembers.h"

namespace morvelin {

// Writes the members of the zips after the one in hand ahead of their turns, in groups, so
// that the sync making a group's files durable is one commit of the file system's log for
// the whole group instead of one per archive. The caller plans a group (the archives, their
// members, the hidden names, the intents made durable) and hands it over; the workers write
// every member of it (WriteZipStage) and then sync them all; at an archive's turn Take gives
// its stage once its group is durable. With no worker the group is written and synced on the
// caller's thread when it is handed over.
class MemberStager {
 public:
  explicit MemberStager(unsigned threads);
  MemberStager(const MemberStager&) = delete;
  MemberStager& operator=(const MemberStager&) = delete;
  // Waits for the workers, then removes every hidden file not taken over.
  ~MemberStager();

  struct Archive {
    std::size_t index = 0;  // its place in the listing
    std::string path;
    ZipStage stage;
    std::size_t held = 0;  // its members when handed over
  };
  // A group of archives, in list order, each after every archive handed over before.
  void Hand(std::vector<Archive> group);
  // Whether archive index has been handed over and not released yet.
  bool Holds(std::size_t index) const;
  // The stage of archive index, its group written and synced (waits for it); nullptr when it
  // was not handed over. Valid until Release(index).
  ZipStage* Take(std::size_t index);
  // Archive index's turn is over: the hidden files of its stage that were not taken over are
  // removed.
  void Release(std::size_t index);
  // Calls each(k) for every k below n, on the workers and this thread at once, and returns
  // when every call has returned; each call must touch only what is its k's.
  void ForEach(std::size_t n, const std::function<void(std::size_t)>& each);
  // Syncs the files written (SyncExtracted) of several members at once: syncs made from
  // several threads at the same time share the device's cache flushes, where one after
  // another each waits for its own (256 files of 32 KiB on ext4 here: 37 ms one by one,
  // 12 ms from eight threads). A member whose sync fails gets the reason and loses its file.
  void SyncAll(std::vector<ExtractionWritten*>& members);

  // The members handed over and not released yet, whose files are open.
  std::size_t MembersHeld() const { return held_; }

 private:
  struct Group {
    std::vector<Archive> archives;
    std::size_t left = 0;  // archives not written yet
    bool durable = false;
  };
  void Work();
  void Written(Group& group);
  void SyncGroup(Group& group);

  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::deque<std::unique_ptr<Group>> groups_;
  std::map<std::size_t, std::pair<Group*, std::size_t>> by_index_;  // group, archive in it
  std::size_t held_ = 0;
};

}  // namespace morvelin
