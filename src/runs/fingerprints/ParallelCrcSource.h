#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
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
// - Workers stop when Stop is called or the object goes, whatever state the run left.
class ParallelCrcSource final : public CrcSource {
 public:
  // Requires: jobs >= 1. window 0 picks a default that keeps every worker busy.
  explicit ParallelCrcSource(unsigned jobs, std::size_t window = 0);
  ParallelCrcSource(const ParallelCrcSource&) = delete;
  ParallelCrcSource& operator=(const ParallelCrcSource&) = delete;
  ~ParallelCrcSource() override;

  void Start(const FoundFiles& files, const std::vector<bool>& needed) override;
  FileCrc Get(std::size_t index) override;
  // A worker's result for a file handed out and not yet taken, read without error; nullopt
  // while it is being read or waits in the queue. Run's thread only.
  std::optional<FileCrc> ReadyAhead(std::size_t index) override;

  // Drops all queued work and joins the workers (waiting for files being read to finish).
  // Get still works afterwards, on the calling thread.
  void Stop();

  std::size_t Window() const { return window_; }

 private:
  struct Task {
    std::uint64_t generation;
    std::size_t index;
    std::string path;
  };
  struct Result {
    FileCrc crc;
    std::exception_ptr error;
  };

  void WorkerLoop();
  static bool StillTheFileRead(const Result& result, const std::string& path);
  // Hands needed files to the workers until the window is full. Run's thread only.
  void Feed();

  const unsigned jobs_;
  const std::size_t window_;

  // Run's thread only.
  const FoundFiles* files_ = nullptr;
  std::vector<bool> needed_;
  std::size_t next_feed_ = 0;  // the next index Feed looks at
  std::size_t ahead_ = 0;      // handed out and not yet taken or passed
  std::size_t taken_ = 0;      // every index below this was taken or passed

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Task> queue_;                        // guarded by mutex_
  std::unordered_map<std::size_t, Result> done_;  // guarded by mutex_
  std::uint64_t generation_ = 0;                  // guarded by mutex_
  std::size_t floor_ = 0;                         // guarded by mutex_: results below are dropped
  bool stopping_ = false;                         // guarded by mutex_
  // The file the run's thread waits for in Get, kNobody when none. Guarded by mutex_.
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::size_t waiting_for_ = kNobody;
  std::vector<std::thread> workers_;
};

}  // namespace morvelin
