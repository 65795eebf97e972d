#include "runs/fingerprints/ParallelCrcSource.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/Scanner.h"
#include "platform/PathIdentity.h"

namespace morvelin {

namespace {

constexpr std::size_t kAheadWindow = 256;

// Enough queued work that no worker waits for the run's thread to hand out the next file,
// few enough that the paths and results held stay small (a few hundred). The identification
// run writes the journal's intents of the files read ahead in one go, one sync for them all:
// the further the workers may read ahead, the fewer the syncs (bench/groups/journal.sh).
std::size_t DefaultWindow(unsigned jobs) {
  return std::max<std::size_t>(kAheadWindow, 8 * std::size_t{jobs});
}

}  // namespace

ParallelCrcSource::ParallelCrcSource(unsigned jobs, std::size_t window)
    : jobs_(std::max(1u, jobs)), window_(window ? window : DefaultWindow(jobs_)) {}

ParallelCrcSource::~ParallelCrcSource() { Stop(); }

void ParallelCrcSource::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_cv_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ParallelCrcSource::Start(const FoundFiles& files, const std::vector<bool>& needed) {
  bool stopping;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    queue_.clear();
    done_.clear();
    floor_ = 0;
    stopping = stopping_;
  }
  files_ = &files;
  needed_ = needed;
  needed_.resize(files.Count(), false);
  next_feed_ = 0;
  ahead_ = 0;
  taken_ = 0;
  if (stopping) return;
  if (workers_.empty()) {
    workers_.reserve(jobs_);
    for (unsigned i = 0; i < jobs_; ++i)
      workers_.emplace_back(&ParallelCrcSource::WorkerLoop, this);
  }
  Feed();
}

void ParallelCrcSource::Feed() {
  std::size_t fed = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    while (ahead_ < window_ && next_feed_ < needed_.size()) {
      if (needed_[next_feed_]) {
        queue_.push_back(Task{generation_, next_feed_, files_->Paths[next_feed_]});
        ++ahead_;
        ++fed;
      }
      ++next_feed_;
    }
  }
  if (fed == 1) {
    work_cv_.notify_one();
  } else if (fed > 1) {
    work_cv_.notify_all();
  }
}

FileCrc ParallelCrcSource::Get(std::size_t index) {
  if (!files_) throw std::logic_error("ParallelCrcSource::Get before Start");
  const bool handed_out =
      index >= taken_ && index < next_feed_ && index < needed_.size() && needed_[index];
  if (!handed_out) return FileCrc32(files_->Paths.at(index));

  // Files handed out before this one and never asked for are passed over: their results
  // are dropped and their places in the window freed.
  for (std::size_t j = taken_; j < index; ++j)
    if (needed_[j]) --ahead_;
  taken_ = index + 1;
  --ahead_;

  Result result;
  bool have = false;
  {
    std::unique_lock lock(mutex_);
    floor_ = index;
    std::erase_if(done_, [index](const auto& entry) { return entry.first < index; });
    waiting_for_ = index;
    if (!stopping_) done_cv_.wait(lock, [&] { return done_.count(index) != 0; });
    waiting_for_ = kNobody;
    if (auto it = done_.find(index); it != done_.end()) {
      result = std::move(it->second);
      done_.erase(it);
      have = true;
    }
    floor_ = index + 1;
  }
  // After Stop, a file whose turn never came on a worker is read here, once.
  if (!have) return FileCrc32(files_->Paths.at(index));
  // Refilled once half the window is free: one hand-over wakes the workers for many files
  // instead of one wake-up per file taken.
  if (ahead_ * 2 <= window_) Feed();
  const std::string& path = files_->Paths.at(index);
  if (!StillTheFileRead(result, path)) return FileCrc32(path);
  return result.crc;
}

std::optional<FileCrc> ParallelCrcSource::ReadyAhead(std::size_t index) {
  if (index < taken_ || index >= next_feed_ || !needed_[index]) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = done_.find(index);
  if (it == done_.end() || it->second.error || it->second.crc.error != 0) return std::nullopt;
  return it->second.crc;
}

// One job opens each file at its turn; a worker read it earlier. What the worker read stands
// only while the name still leads to that very file, unchanged: removed, replaced or written
// to since, the file is what one job would now find, so it is read again here, at its turn,
// and the run does with it what one job does (ends at a vanished file, takes a replacement
// for what it is). A read ahead that failed is tried again at the turn for the same reason:
// the file may have been changed while the worker read it, and one job reads it later.
bool ParallelCrcSource::StillTheFileRead(const Result& result, const std::string& path) {
  if (result.error || result.crc.error != 0 || !result.crc.identity) return false;
  return IdentityAtPath(path) == *result.crc.identity;
}

void ParallelCrcSource::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Result result;
    try {
      result.crc = FileCrc32(task.path);
    } catch (...) {
      result.error = std::current_exception();
    }
    lock.lock();
    if (task.generation == generation_ && task.index >= floor_) {
      done_.emplace(task.index, std::move(result));
      // Only the run's thread waits here, and only for one file.
      if (task.index == waiting_for_) done_cv_.notify_one();
    }
  }
}

}  // namespace morvelin
