#include "runs/identify/MemberStager.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace morvelin {

MemberStager::MemberStager(unsigned threads) {
  // One worker is only a hand-over more than writing on the caller's thread.
  if (threads < 2) return;
  for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
}

MemberStager::~MemberStager() {
  {
    std::unique_lock lock(mutex_);
    // Every job handed over is done before the stages go: a worker may be writing into one.
    done_.wait(lock, [this] {
      for (const auto& g : groups_)
        if (!g->durable) return false;
      return true;
    });
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void MemberStager::Work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void MemberStager::ForEach(std::size_t n, const std::function<void(std::size_t)>& each) {
  if (n == 0) return;
  if (workers_.empty() || n == 1) {
    for (std::size_t k = 0; k < n; ++k) each(k);
    return;
  }
  // A helper that starts once every call has been made finds nothing left and leaves each,
  // which may be gone by then, alone.
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::mutex mutex;
    std::condition_variable all_done;
  };
  const auto shared = std::make_shared<Shared>();
  const auto run = [shared, n, &each] {
    std::size_t ran = 0;
    for (std::size_t k = shared->next++; k < n; k = shared->next++) {
      each(k);
      ++ran;
    }
    if (ran == 0) return;
    std::lock_guard lock(shared->mutex);
    shared->done += ran;
    if (shared->done == n) shared->all_done.notify_all();
  };
  {
    std::lock_guard lock(mutex_);
    for (std::size_t h = 0; h + 1 < std::min<std::size_t>(n, workers_.size() + 1); ++h)
      jobs_.emplace_front([run] { run(); });
  }
  work_.notify_all();
  run();
  std::unique_lock lock(shared->mutex);
  shared->all_done.wait(lock, [&] { return shared->done == n; });
}

void MemberStager::SyncAll(std::vector<ExtractionWritten*>& members) {
  ForEach(members.size(), [&members](std::size_t k) {
    ExtractionWritten& w = *members[k];
    if (!w.pending.Valid()) return;
    if (!SyncExtracted(w.pending, &w.reason)) {
      w.outcome = PlaceOutcome::kFailed;
      w.pending = PendingExtraction();
    }
  });
}

void MemberStager::SyncGroup(Group& group) {
  // Every file of the group is written before the first sync: their syncs then go together.
  std::vector<ExtractionWritten*> members;
  for (Archive& a : group.archives)
    for (StagedMember& m : a.stage.members) members.push_back(&m.written);
  // A member whose sync fails is written anew at its turn, which says why.
  SyncAll(members);
}

void MemberStager::Written(Group& group) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    last = --group.left == 0;
  }
  if (!last) return;
  SyncGroup(group);
  {
    std::lock_guard lock(mutex_);
    group.durable = true;
  }
  done_.notify_all();
}

void MemberStager::Hand(std::vector<Archive> archives) {
  if (archives.empty()) return;
  auto owned = std::make_unique<Group>();
  Group& group = *owned;
  group.archives = std::move(archives);
  group.left = group.archives.size();
  {
    std::lock_guard lock(mutex_);
    for (std::size_t a = 0; a < group.archives.size(); ++a) {
      by_index_[group.archives[a].index] = {&group, a};
      group.archives[a].held = group.archives[a].stage.members.size();
      held_ += group.archives[a].held;
    }
    groups_.push_back(std::move(owned));
  }
  if (workers_.empty()) {
    for (Archive& a : group.archives) WriteZipStage(a.path, a.stage);
    SyncGroup(group);
    std::lock_guard lock(mutex_);
    group.left = 0;
    group.durable = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    for (Archive& a : group.archives) {
      jobs_.emplace_back([this, &group, &a] {
        WriteZipStage(a.path, a.stage);
        Written(group);
      });
    }
  }
  work_.notify_all();
}

bool MemberStager::Holds(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return by_index_.count(index) != 0;
}

ZipStage* MemberStager::Take(std::size_t index) {
  std::unique_lock lock(mutex_);
  const auto it = by_index_.find(index);
  if (it == by_index_.end()) return nullptr;
  Group& group = *it->second.first;
  done_.wait(lock, [&group] { return group.durable; });
  return &group.archives[it->second.second].stage;
}

void MemberStager::Release(std::size_t index) {
  std::unique_ptr<Group> finished;
  {
    std::unique_lock lock(mutex_);
    const auto it = by_index_.find(index);
    if (it == by_index_.end()) return;
    Group& group = *it->second.first;
    done_.wait(lock, [&group] { return group.durable; });
    Archive& archive = group.archives[it->second.second];
    held_ -= archive.held;
    by_index_.erase(it);
    // What was not taken over goes now, its hidden files with it.
    archive.stage.members.clear();
    // A group whose archives have all had their turns goes as a whole.
    bool all_gone = true;
    for (const Archive& a : group.archives) all_gone = all_gone && by_index_.count(a.index) == 0;
    if (all_gone) {
      for (auto g = groups_.begin(); g != groups_.end(); ++g) {
        if (g->get() == &group) {
          finished = std::move(*g);
          groups_.erase(g);
          break;
        }
      }
    }
  }
}

}  // namespace morvelin
