#include "runs/ParallelCrcSource.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/Scanner.h"
#include "platform/Processors.h"

namespace morvelin {

namespace {

// Enough queued work that no worker waits for the run's thread to hand out the next file,
// few enough that the paths and results held stay small.
std::size_t DefaultWindow(unsigned jobs) {
  return std::max<std::size_t>(32, 8 * std::size_t{jobs});
}

}  // namespace

unsigned DefaultJobs() { return std::max(1u, UsableProcessorCount()); }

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
    // Workers wake this thread only while it waits: a result that is ready in time costs no
    // system call on either side.
    if (!stopping_ && done_.count(index) == 0) {
      waiting_ = true;
      done_cv_.wait(lock, [&] { return done_.count(index) != 0; });
      waiting_ = false;
    }
    if (auto it = done_.find(index); it != done_.end()) {
      result = std::move(it->second);
      done_.erase(it);
      have = true;
    }
    floor_ = index + 1;
  }
  // After Stop, a file whose turn never came on a worker is read here, once.
  if (!have) return FileCrc32(files_->Paths.at(index));
  // Refilled half a window at a time, so that waking the workers is paid once per many files,
  // not for each.
  if (ahead_ <= window_ / 2) Feed();
  if (result.error) std::rethrow_exception(result.error);
  return result.crc;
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
      if (waiting_) done_cv_.notify_one();
    }
  }
}

}  // namespace morvelin
