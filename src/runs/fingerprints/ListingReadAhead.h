#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ReadAhead.h"
#include "runs/fingerprints/CrcSource.h"

namespace morvelin {

// A CrcSource in front of another that asks the device for the files the run will read
// before their turns, on threads of its own that return at once: the device brings the files
// into the page cache, where the inner source's reads find them. It begins while the listing
// is still being made (Foresee), which alone keeps the device idle most of the time, waiting
// for it one folder at a time, and goes on once the turns have begun, ahead of them, so that
// the device always has the next files to read. Start, Get and ReadyAhead are the inner
// source's, so what the run gets does not depend on what was asked for; the inner source is
// told of the listing's files too (Foresee), while it wants to be.
//
// - On a warm cache there is nothing to gain. The first kProbe files are looked at on the
//   run's thread, and when fewer than a quarter of them were not in memory, it asks for
//   nothing for the rest of its life (no thread is started) and Foresee says so (false,
//   once the inner source wants no more either), so that the run stops telling it.
// - The files asked for whose turns have not come hold at most `budget` bytes, so that what
//   is brought in stays in memory until its turn; at most kMostQueued paths wait for a
//   thread. A file past either is asked for later, or read at its turn as without.
class ListingReadAhead final : public CrcSource {
 public:
  // How a file is asked for (BeginReadingAhead); tests pass their own.
  using Asker = std::function<FileResidence(const std::string& path, bool look_first)>;

  static constexpr std::size_t kProbe = 32;
  static constexpr std::size_t kMostQueued = 4096;
  // Paths handed to the threads at a time, but at the Start of a listing and at its end.
  static constexpr std::size_t kHandOver = 16;

  // threads: at least 1, started once the files are found not to be in memory.
  ListingReadAhead(CrcSource& inner, unsigned threads, std::uint64_t budget,
                   Asker asker = BeginReadingAhead);
  ListingReadAhead(const ListingReadAhead&) = delete;
  ListingReadAhead& operator=(const ListingReadAhead&) = delete;
  ~ListingReadAhead() override;

  bool Foresee(const FoundFiles& files, std::size_t index) override;
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override;
  FileCrc Get(std::size_t index) override;
  std::optional<FileCrc> ReadyAhead(std::size_t index) override { return inner_.ReadyAhead(index); }
  bool LookedAtTurn(std::size_t index) const override { return inner_.LookedAtTurn(index); }

  // Whether the first files were found in memory, and nothing more is asked for.
  bool Warm() const { return warm_; }
  // Waits until every path handed to the threads so far has been asked for (or dropped).
  void Settle();
  // Drops what waits and joins the threads; nothing is asked for afterwards.
  void Stop();

 private:
  // Forgets the last listing's files.
  void NewListing();
  // Asks for file index, when the budget has room for it; false when it has not, or when the
  // files are found in memory.
  bool Ask(const FoundFiles& files, std::size_t index);
  // Asks for the needed files from next_ on while the budget has room, once the turns have
  // begun; hand_all: hands over even fewer than a handful of paths.
  void TopUp(bool hand_all);
  // Hands the paths gathered on the run's thread to the threads.
  void Hand();
  void ThreadLoop();

  CrcSource& inner_;
  const unsigned threads_;
  const std::uint64_t budget_;
  const Asker asker_;

  // Run's thread only.
  std::size_t looked_ = 0, not_in_memory_ = 0;  // of the first kProbe files
  bool warm_ = false;
  bool turns_ = false;  // Start was called, and no Foresee since
  // Whether the listing being made still has files asked for, and the inner source wants to
  // be told of them (Foresee).
  bool asking_ = true;
  bool inner_foresees_ = true;
  const FoundFiles* files_ = nullptr;
  std::vector<bool> needed_;  // since Start; empty while the listing is made
  std::size_t next_ = 0;      // the first file neither asked for nor passed over
  // The files asked for whose turns have not come, in order, with their lengths, and the sum.
  std::deque<std::pair<std::size_t, std::uint64_t>> ahead_;
  std::uint64_t ahead_bytes_ = 0;
  std::vector<std::string> gathered_;

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable settled_cv_;
  std::deque<std::string> queue_;  // guarded by mutex_
  std::size_t busy_ = 0;           // threads asking now; guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace morvelin
