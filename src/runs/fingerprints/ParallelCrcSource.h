#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runs/fingerprints/CrcSource.h"

namespace morvelin {

// A CrcSource that fingerprints the needed files of a listing on worker threads, ahead of
// the run, while the run itself takes the results one by one in list order on its own thread.
//
// - At most `window` needed files are queued, being read or waiting to be taken at any
//   time, so memory stays bounded however long the listing is.
// - Only the run's thread touches the listing (inside Start and Get, when it is valid): the
//   workers get copies of the paths they read, so a listing that is cleared or destroyed
//   after the run ends cannot be touched by a worker still busy.
// - At its turn, a file read ahead is looked at once more (one stat): its result is given
//   only when the name still leads to the very file read, unchanged. Otherwise (removed,
//   replaced or written to since, or the read ahead failed) Get reads it again on the calling
//   thread, at its turn, so that Get gives, or raises, what FileCrc32 gives at that moment,
//   exactly as with one job that reads each file at its turn. Files nobody changes are read
//   once.
// - Get for a file that was never handed out (not needed, asked again, or out of order)
//   reads it on the calling thread, so any call sequence gives FileCrc32's own answers.
// - Files are handed out in batches of consecutive needed files: a worker takes a whole batch
//   at one look at the queue, so that a hand-over serves many files, not one each. Each
//   result is at hand as soon as its file is read, without a lock; a worker wakes the run's
//   thread only when it sleeps waiting for that very file.
// - While a listing is still being made (Foresee), the workers begin on the files the run will
//   need, up to kForeseen of them, so that reading goes on beside the listing instead of
//   after it. Start takes those files up where they are what its needed files begin with;
//   otherwise it drops them, and reads as without.
// - Workers stop when Stop is called or the object goes, whatever state the run left.
class ParallelCrcSource final : public CrcSource {
 public:
  // Requires: jobs >= 1. window 0 picks a default that keeps every worker busy. most_jobs:
  // the workers there may come to be once a quarter of the files of a worker's batch had to
  // come from the device (not in memory, FilesReadFromDevice), where more readers keep the
  // device busier; 0 or below jobs: jobs, whatever the reads.
  explicit ParallelCrcSource(unsigned jobs, std::size_t window = 0, unsigned most_jobs = 0);
  ParallelCrcSource(const ParallelCrcSource&) = delete;
  ParallelCrcSource& operator=(const ParallelCrcSource&) = delete;
  ~ParallelCrcSource() override;

  // Files handed out while a listing is made, at most: enough that the workers stay busy
  // through the listing of a large tree, few enough that the paths and results held stay
  // small (about 10 MB at most). With 4,096, four workers had read them all when a third of
  // the listing of 20,000 files of 1-64 KiB was still to come, and waited for its end; the
  // listing of 200,000 files of 8 B-4 KiB lasts as long as they take for some 60,000.
  static constexpr std::size_t kForeseen = 65536;

  bool Foresee(const FoundFiles& files, std::size_t index) override;
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override;
  FileCrc Get(std::size_t index) override;
  // A worker's result for a file handed out and not yet taken, read without error; nullopt
  // while it is being read or waits in the queue. Run's thread only.
  std::optional<FileCrc> ReadyAhead(std::size_t index) override;
  // True when the last Get gave file index's result read ahead, after its look at the turn.
  bool LookedAtTurn(std::size_t index) const override { return looked_at_turn_ == index; }

  // Drops all queued work and joins the workers (waiting for files being read to finish).
  // Get still works afterwards, on the calling thread.
  void Stop();

  std::size_t Window() const { return window_; }
  // The workers started so far. Run's thread only.
  std::size_t Workers() const { return workers_.size(); }

 private:
  struct Result {
    FileCrc crc;
    std::exception_ptr error;
  };
  // A slot's state. A worker turns kQueued into kDone; the run's thread turns kQueued into
  // kWaited when it waits for that slot (and only then does the worker wake it).
  enum SlotState : int { kFree, kQueued, kWaited, kDone };
  // One file handed out, in the ring of slots by its place in the order of hand-outs. The
  // run's thread writes path while no worker holds the slot (kFree or kDone), before its
  // batch is queued; the worker that takes the batch writes result, then the state.
  struct Slot {
    std::string path;
    Result result;
    std::atomic<int> state{kFree};
  };
  // Consecutive hand-outs a worker takes at once.
  struct Batch {
    std::uint64_t first;
    std::uint64_t count;
  };

  void WorkerLoop();
  // Drops the hand-outs of the last listing (or of the one being foreseen). Run's thread only.
  void NewListing();
  // Queues the batch Foresee is gathering. Run's thread only.
  void QueueForeseen();
  // Takes the first of ahead_ off. Run's thread only.
  void PopAhead();
  // Whether Start may take up what was foreseen: every needed file below next_feed_ handed
  // out, in order.
  bool ForeseenAreNeeded() const;
  static bool StillTheFileRead(const Result& result, const std::string& path);
  // Hands needed files to the workers, a batch at a time, until the window is full. Run's
  // thread only.
  void Feed();
  // Waits until the file handed out as `seq` is read; false when no worker will read it
  // (they were stopped first). Run's thread only.
  bool AwaitResult(std::uint64_t seq);
  // The slot of a file handed out. Any thread, once the hand-out was queued.
  Slot& SlotOf(std::uint64_t seq) {
    const std::size_t at = seq % ring_;
    return blocks_[at / kSlotBlock][at % kSlotBlock];
  }
  // The slot for the next hand-out, made with its block when no hand-out reached it before.
  // Run's thread only.
  Slot& NextSlot();
  // Starts workers up to `count`, as many as the system gives. Run's thread only.
  void StartWorkers(std::size_t count);
  // Starts the workers up to most_jobs_ once a worker has asked for them. Run's thread only.
  void GrowWhenAsked();

  const unsigned jobs_;
  const unsigned most_jobs_;
  const bool look_again_;  // whether another processor may be reading while the run waits
  const std::size_t window_;
  std::size_t batch_;  // files per batch, for the workers there are; run's thread only
  // Slots: the window's, and room for what workers may still be reading of files passed over
  // or of an earlier listing.
  const std::size_t ring_;
  // The ring's slots, made a block at a time as the hand-outs first reach them, so that a run
  // of a few files does not make (and fault in) room for the many a large listing foresees.
  // The run's thread makes a block before it queues a hand-out in it; a worker reaches it
  // only through a batch, which the queue's mutex hands over after it was made.
  static constexpr std::size_t kSlotBlock = 1024;
  std::unique_ptr<std::unique_ptr<Slot[]>[]> blocks_;

  // Run's thread only.
  const FoundFiles* files_ = nullptr;
  std::vector<bool> needed_;
  std::size_t next_feed_ = 0;   // the next index Feed looks at
  std::size_t taken_ = 0;       // every index below this was taken or passed
  std::uint64_t next_seq_ = 0;  // the hand-out number of the next file handed out
  // The indices of the files handed out and neither taken nor passed, in order; the first's
  // hand-out number is next_seq_ - ahead_.size().
  std::deque<std::size_t> ahead_;
  std::string path_;  // of the file Get was last asked for
  // The file whose read-ahead result the last Get gave after looking at it (none: SIZE_MAX).
  std::size_t looked_at_turn_ = static_cast<std::size_t>(-1);
  // Of ahead_, the files handed out by Foresee: the window counts beyond them.
  std::size_t foreseen_ = 0;
  bool turns_begun_ = false;  // Start was called, and no Foresee since
  bool foreseeing_ = true;    // Foresee may hand out the next file of the listing being made
  Batch gathered_{0, 0};      // hand-outs of Foresee not queued yet

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<Batch> batches_;          // guarded by mutex_: queued, not yet taken by a worker
  std::atomic<bool> stopping_{false};  // set under mutex_; workers look between files too
  // A worker has waited for the device: the run's thread starts the workers up to most_jobs_.
  std::atomic<bool> grow_{false};
  // The workers are as many as most_jobs_: none need tell the files read from the device.
  std::atomic<bool> grown_{false};
  std::vector<std::thread> workers_;
};

}  // namespace morvelin
