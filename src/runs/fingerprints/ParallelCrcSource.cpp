#include "runs/fingerprints/ParallelCrcSource.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/DeviceReads.h"
#include "core/Scanner.h"
#include "platform/PathIdentity.h"
#include "platform/Process.h"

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

// Files per batch: each worker has about four batches of the window, so that a worker that
// meets a large file does not hold up much of it, and no more than kLargestBatch, past which
// the hand-overs saved no longer show.
constexpr std::size_t kLargestBatch = 32;

std::size_t BatchFor(unsigned jobs, std::size_t window) {
  return std::clamp<std::size_t>(window / (4 * std::size_t{jobs}), 1, kLargestBatch);
}

// How long the run's thread looks again for a result before it sleeps: a few small files'
// reading.
constexpr std::chrono::microseconds kLookAgainFor{50};

// Tells the processor that this thread only waits for another's write, so that it takes less
// of the core from a thread that shares it.
inline void PauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

ParallelCrcSource::ParallelCrcSource(unsigned jobs, std::size_t window, unsigned most_jobs)
    : jobs_(std::max(1u, jobs)),
      most_jobs_(std::max(jobs_, most_jobs)),
      look_again_(UsableProcessorCount() > 1),
      window_(window ? window : DefaultWindow(jobs_)),
      batch_(BatchFor(jobs_, window_)),
      // Each worker holds at most one batch, and batches are largest with the fewest workers.
      ring_(window_ + kForeseen + most_jobs_ * batch_),
      blocks_(std::make_unique<std::unique_ptr<Slot[]>[]>((ring_ + kSlotBlock - 1) / kSlotBlock)) {}

ParallelCrcSource::Slot& ParallelCrcSource::NextSlot() {
  const std::size_t at = next_seq_ % ring_;
  std::unique_ptr<Slot[]>& block = blocks_[at / kSlotBlock];
  if (!block) block = std::make_unique<Slot[]>(kSlotBlock);
  return block[at % kSlotBlock];
}

ParallelCrcSource::~ParallelCrcSource() { Stop(); }

void ParallelCrcSource::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    batches_.clear();
  }
  work_cv_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ParallelCrcSource::NewListing() {
  {
    // The queued batches of an earlier listing are dropped; a worker still reading one of its
    // files holds that slot until it is done, and Feed passes no such slot on.
    std::lock_guard lock(mutex_);
    for (const Batch& batch : batches_)
      for (std::uint64_t seq = batch.first; seq < batch.first + batch.count; ++seq)
        SlotOf(seq).state.store(kFree, std::memory_order_relaxed);
    batches_.clear();
  }
  for (std::uint64_t seq = gathered_.first; seq < gathered_.first + gathered_.count; ++seq)
    SlotOf(seq).state.store(kFree, std::memory_order_relaxed);
  gathered_ = Batch{0, 0};
  files_ = nullptr;
  needed_.clear();
  next_feed_ = 0;
  taken_ = 0;
  ahead_.clear();
  foreseen_ = 0;
  foreseeing_ = true;
  looked_at_turn_ = static_cast<std::size_t>(-1);
}

void ParallelCrcSource::QueueForeseen() {
  if (gathered_.count == 0) return;
  {
    std::lock_guard lock(mutex_);
    batches_.push_back(gathered_);
  }
  gathered_ = Batch{0, 0};
  work_cv_.notify_one();
}

bool ParallelCrcSource::Foresee(const FoundFiles& files, std::size_t index) {
  if (turns_begun_) {
    NewListing();
    turns_begun_ = false;
  }
  if (!foreseeing_ || stopping_.load(std::memory_order_relaxed)) return false;
  // In list order, and a file at most once: anything else is left to Start.
  if (!ahead_.empty() && index <= ahead_.back()) return foreseeing_ = false;
  if (workers_.empty()) StartWorkers(jobs_);
  GrowWhenAsked();
  Slot& slot = NextSlot();
  // Acquire: what the worker wrote there is done with before the slot is written again.
  const int state = slot.state.load(std::memory_order_acquire);
  if (foreseen_ >= kForeseen || (state != kFree && state != kDone)) {
    QueueForeseen();
    return foreseeing_ = false;
  }
  files.PathInto(index, slot.path);
  slot.result = Result{};
  slot.state.store(kQueued, std::memory_order_relaxed);
  if (gathered_.count == 0) gathered_.first = next_seq_;
  ++gathered_.count;
  ahead_.push_back(index);
  ++next_seq_;
  ++foreseen_;
  if (gathered_.count >= batch_) QueueForeseen();
  return true;
}

bool ParallelCrcSource::ForeseenAreNeeded() const {
  auto it = ahead_.begin();
  for (std::size_t i = 0; i < next_feed_; ++i) {
    const bool handed_out = it != ahead_.end() && *it == i;
    if (handed_out) ++it;
    if (needed_[i] && !handed_out) return false;
  }
  return true;
}

void ParallelCrcSource::Start(const FoundFiles& files, const std::vector<bool>& needed) {
  // What was foreseen of this listing is taken up: the files not needed after all are passed
  // over at the turns after them, as any file handed out and not asked for.
  const bool foreseen = !turns_begun_ && !ahead_.empty();
  turns_begun_ = true;
  if (foreseen) {
    QueueForeseen();
    needed_ = needed;
    needed_.resize(files.Count(), false);
    next_feed_ = ahead_.back() + 1;
    if (next_feed_ > needed_.size() || !ForeseenAreNeeded()) NewListing();
  } else {
    NewListing();
  }
  files_ = &files;
  needed_ = needed;
  needed_.resize(files.Count(), false);
  if (stopping_.load(std::memory_order_relaxed)) return;
  if (workers_.empty()) StartWorkers(jobs_);
  Feed();
}

void ParallelCrcSource::PopAhead() {
  // The foreseen files are the first of ahead_.
  if (foreseen_ > 0) --foreseen_;
  ahead_.pop_front();
}

void ParallelCrcSource::StartWorkers(std::size_t count) {
  workers_.reserve(count);
  while (workers_.size() < count) {
    try {
      workers_.emplace_back(&ParallelCrcSource::WorkerLoop, this);
    } catch (const std::system_error&) {
      // No thread to be had now: the workers there are carry on.
      if (workers_.empty()) throw;
      break;
    }
  }
  batch_ = BatchFor(static_cast<unsigned>(workers_.size()), window_);
}

void ParallelCrcSource::GrowWhenAsked() {
  if (!grow_.load(std::memory_order_relaxed) || workers_.size() >= most_jobs_) return;
  grow_.store(false, std::memory_order_relaxed);
  StartWorkers(most_jobs_);
  if (workers_.size() >= most_jobs_) grown_.store(true, std::memory_order_relaxed);
  // The batches queued for the fewer workers are split for the many, so that the new ones
  // have work at once rather than at the next hand-out.
  {
    std::lock_guard lock(mutex_);
    std::deque<Batch> split;
    for (const Batch& batch : batches_)
      for (std::uint64_t first = batch.first; first < batch.first + batch.count; first += batch_)
        split.push_back(
            Batch{first, std::min<std::uint64_t>(batch_, batch.first + batch.count - first)});
    batches_.swap(split);
  }
  work_cv_.notify_all();
}

void ParallelCrcSource::Feed() {
  if (stopping_.load(std::memory_order_relaxed)) return;
  GrowWhenAsked();
  std::vector<Batch> made;
  bool held = false;  // the next slot is still a worker's
  const std::size_t limit = window_ + foreseen_;
  while (!held && ahead_.size() < limit && next_feed_ < needed_.size()) {
    Batch batch{next_seq_, 0};
    while (batch.count < batch_ && ahead_.size() < limit && next_feed_ < needed_.size()) {
      if (!needed_[next_feed_]) {
        ++next_feed_;
        continue;
      }
      Slot& slot = NextSlot();
      // Acquire: what the worker wrote there is done with before the slot is written again.
      const int state = slot.state.load(std::memory_order_acquire);
      if (state != kFree && state != kDone) {
        held = true;
        break;
      }
      files_->PathInto(next_feed_, slot.path);
      slot.result = Result{};
      slot.state.store(kQueued, std::memory_order_relaxed);
      ahead_.push_back(next_feed_);
      ++next_feed_;
      ++next_seq_;
      ++batch.count;
    }
    if (batch.count == 0) break;
    made.push_back(batch);
  }
  if (made.empty()) return;
  {
    std::lock_guard lock(mutex_);
    batches_.insert(batches_.end(), made.begin(), made.end());
  }
  if (made.size() == 1) {
    work_cv_.notify_one();
  } else {
    work_cv_.notify_all();
  }
}

bool ParallelCrcSource::AwaitResult(std::uint64_t seq) {
  Slot& slot = SlotOf(seq);
  const auto done = [&] { return slot.state.load(std::memory_order_acquire) == kDone; };
  if (done()) return true;
  if (workers_.empty()) return false;
  // A small file takes a worker a few microseconds, so the result is usually only moments
  // away: looking again for a while costs less than going to sleep and being woken, which
  // takes two system calls and a switch of threads per file.
  const auto until = std::chrono::steady_clock::now() + kLookAgainFor;
  for (unsigned n = 1; look_again_; ++n) {
    if (done()) return true;
    if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    PauseBriefly();
  }
  // The run waits for the device: the readers it may have start now, not at the next hand-out.
  GrowWhenAsked();
  int expected = kQueued;
  if (slot.state.compare_exchange_strong(expected, kWaited, std::memory_order_acq_rel)) {
    while (slot.state.load(std::memory_order_acquire) == kWaited)
      slot.state.wait(kWaited, std::memory_order_acquire);
  }
  return done();
}

FileCrc ParallelCrcSource::Get(std::size_t index) {
  if (!files_) throw std::logic_error("ParallelCrcSource::Get before Start");
  looked_at_turn_ = static_cast<std::size_t>(-1);
  const bool handed_out =
      index >= taken_ && index < next_feed_ && index < needed_.size() && needed_[index];
  if (!handed_out) return FileCrc32(files_->Paths.at(index));

  // Files handed out before this one and never asked for are passed over: their results
  // are dropped and their places in the window freed.
  while (ahead_.front() < index) PopAhead();
  const std::uint64_t seq = next_seq_ - ahead_.size();
  PopAhead();
  taken_ = index + 1;

  // The room of the last path serves this one: no allocation per file on the run's thread.
  files_->PathInto(index, path_);
  const std::string& path = path_;
  // After Stop, a file whose turn never came on a worker is read here, once.
  if (!AwaitResult(seq)) return FileCrc32(path);
  const Result result = std::move(SlotOf(seq).result);
  // Refilled once half the window is free: one hand-over wakes the workers for many files
  // instead of one wake-up per file taken.
  if ((ahead_.size() - foreseen_) * 2 <= window_) Feed();
  if (!StillTheFileRead(result, path)) return FileCrc32(path);
  looked_at_turn_ = index;
  return result.crc;
}

std::optional<FileCrc> ParallelCrcSource::ReadyAhead(std::size_t index) {
  if (index < taken_ || index >= next_feed_ || index >= needed_.size() || !needed_[index])
    return std::nullopt;
  const auto it = std::lower_bound(ahead_.begin(), ahead_.end(), index);
  if (it == ahead_.end() || *it != index) return std::nullopt;
  const std::uint64_t seq =
      next_seq_ - ahead_.size() + static_cast<std::uint64_t>(it - ahead_.begin());
  const Slot& slot = SlotOf(seq);
  if (slot.state.load(std::memory_order_acquire) != kDone) return std::nullopt;
  if (slot.result.error || slot.result.crc.error != 0) return std::nullopt;
  return slot.result.crc;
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
  // A worker only opens, reads and closes the files it is given: with a table of its own,
  // its opens and closes do not wait on the other workers' (over 200,000 files of 8 B-4 KiB
  // on 4 workers, that lock's spinning was a tenth of the time).
  (void)UseOwnFileTable();
  const bool may_grow = most_jobs_ > jobs_;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_cv_.wait(
        lock, [this] { return stopping_.load(std::memory_order_relaxed) || !batches_.empty(); });
    if (stopping_.load(std::memory_order_relaxed)) return;
    const Batch batch = batches_.front();
    batches_.pop_front();
    lock.unlock();
    // Whether the files come from the device matters only while the readers may still grow:
    // telling costs a read more for each file that does.
    const bool noting = may_grow && !grown_.load(std::memory_order_relaxed);
    NoteDeviceReads(noting);
    const std::uint64_t from_device = FilesReadFromDevice();
    for (std::uint64_t seq = batch.first; seq < batch.first + batch.count; ++seq) {
      // Stopped: the files left of the batch stay unread, and the run reads them itself.
      if (stopping_.load(std::memory_order_relaxed)) break;
      Slot& slot = SlotOf(seq);
      Result result;
      try {
        result.crc = FileCrc32(slot.path);
      } catch (...) {
        result.error = std::current_exception();
      }
      slot.result = std::move(result);
      // A quarter of a batch from the device: the run reads what is not in memory, not a
      // few files the kernel let go of (or another program's drop_caches took) among ones
      // that are.
      if (const std::uint64_t waited = FilesReadFromDevice() - from_device;
          noting && waited > 0 && waited * 4 >= batch.count)
        grow_.store(true, std::memory_order_relaxed);
      // Release: the result is written before anyone sees kDone. Only a slot the run's
      // thread sleeps on needs a wake-up.
      if (slot.state.exchange(kDone, std::memory_order_acq_rel) == kWaited) slot.state.notify_one();
    }
    lock.lock();
  }
}

}  // namespace morvelin
