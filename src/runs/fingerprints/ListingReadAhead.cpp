#include "runs/fingerprints/ListingReadAhead.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/Scanner.h"

namespace morvelin {

ListingReadAhead::ListingReadAhead(CrcSource& inner, unsigned threads, std::uint64_t budget,
                                   Asker asker)
    : inner_(inner), threads_(std::max(1u, threads)), budget_(budget), asker_(std::move(asker)) {}

ListingReadAhead::~ListingReadAhead() { Stop(); }

void ListingReadAhead::NewListing() {
  files_ = nullptr;
  needed_.clear();
  next_ = 0;
  ahead_.clear();
  ahead_bytes_ = 0;
  // What still waits for a thread stays queued: files of turns just taken are in memory, and
  // asking for them costs the threads little.
  gathered_.clear();
}

bool ListingReadAhead::Foresee(const FoundFiles& files, std::size_t index) {
  if (turns_) {
    NewListing();
    turns_ = false;
    asking_ = true;
    inner_foresees_ = true;
  }
  // The inner source may begin on the file too, reading it while the listing goes on.
  if (inner_foresees_) inner_foresees_ = inner_.Foresee(files, index);
  // A file passed over in the listing's foresight is not asked for later either, before its
  // Start: the files after it wait for the turns to have begun, behind it.
  if (asking_) {
    if (warm_ || !Ask(files, index)) {
      asking_ = false;
    } else {
      next_ = index + 1;
    }
  }
  return asking_ || inner_foresees_;
}

bool ListingReadAhead::Ask(const FoundFiles& files, std::size_t index) {
  const std::uint64_t length = files.Length(index);
  // One file larger than the whole budget is asked for alone.
  if (!ahead_.empty() && ahead_bytes_ + length > budget_) return false;
  const std::string path = files.Path(index);
  if (looked_ < kProbe) {
    // Looked at here, before any thread is started: a warm run only pays for these few.
    // The kernel begins reading the start of a file that is not in memory, and the threads
    // ask for the rest once they are there.
    ++looked_;
    if (asker_(path, true) == FileResidence::kRequested) ++not_in_memory_;
    if (looked_ == kProbe && not_in_memory_ * 4 < kProbe) {
      warm_ = true;
      ahead_.clear();
      ahead_bytes_ = 0;
      gathered_.clear();
      return false;
    }
  }
  ahead_.emplace_back(index, length);
  ahead_bytes_ += length;
  gathered_.push_back(path);
  if (looked_ == kProbe && gathered_.size() >= kHandOver) Hand();
  return true;
}

void ListingReadAhead::TopUp(bool hand_all) {
  while (next_ < needed_.size() && !warm_) {
    if (needed_[next_] && !Ask(*files_, next_)) break;
    ++next_;
  }
  // A turn makes room for a file or so: the paths go over a handful at a time, not one
  // wake-up per turn, but the listing's last ones go when they are all there.
  if ((hand_all || next_ == needed_.size()) && looked_ == kProbe && !gathered_.empty()) Hand();
}

FileCrc ListingReadAhead::Get(std::size_t index) {
  while (!ahead_.empty() && ahead_.front().first <= index) {
    ahead_bytes_ -= ahead_.front().second;
    ahead_.pop_front();
  }
  if (next_ <= index) next_ = index + 1;
  TopUp(false);
  return inner_.Get(index);
}

void ListingReadAhead::Hand() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return gathered_.clear();
    if (workers_.empty()) {
      workers_.reserve(threads_);
      for (unsigned i = 0; i < threads_; ++i) {
        try {
          workers_.emplace_back(&ListingReadAhead::ThreadLoop, this);
        } catch (const std::system_error&) {
          break;  // fewer threads, or none: what none asks for is read at its turn
        }
      }
    }
    for (std::string& path : gathered_) {
      if (queue_.size() >= kMostQueued || workers_.empty()) break;
      queue_.push_back(std::move(path));
    }
  }
  gathered_.clear();
  work_cv_.notify_all();
}

void ListingReadAhead::Start(const FoundFiles& files, const std::vector<bool>& needed) {
  // The listing's files asked for are the first of these turns; from there on the needed
  // files are asked for as the turns make room.
  if (turns_) NewListing();  // nothing was foreseen of this listing
  turns_ = true;
  files_ = &files;
  needed_ = needed;
  needed_.resize(files.Count(), false);
  if (next_ > needed_.size()) next_ = needed_.size();
  inner_.Start(files, needed);
  TopUp(true);
}

void ListingReadAhead::Settle() {
  std::unique_lock lock(mutex_);
  settled_cv_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void ListingReadAhead::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_cv_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  settled_cv_.notify_all();
}

void ListingReadAhead::ThreadLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const std::string path = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    (void)asker_(path, false);
    lock.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) settled_cv_.notify_all();
  }
}

}  // namespace morvelin
