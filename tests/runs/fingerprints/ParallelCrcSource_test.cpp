#include "runs/fingerprints/ParallelCrcSource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Scanner.h"
#include "platform/Error.h"
#include "support/OutOfMemory.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

// Published CRC-32 check values. The empty one is last: an empty file is opened but never
// read, so the tests that watch reads use only the ones before it.
struct Sample {
  const char* content;
  std::uint32_t crc;
};
constexpr Sample kSamples[] = {
    {"123456789", 0xCBF43926u},
    {"abc", 891568578u},
    {"a", 0xE8B7BE43u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    {"", 0u},
};
constexpr std::size_t kSampleCount = std::size(kSamples);
constexpr std::size_t kReadSamples = kSampleCount - 1;

// count files in dir, file i holding sample i % kinds.
FoundFiles MakeFiles(const TempDir& dir, std::size_t count, const std::string& prefix = "f",
                     std::size_t kinds = kSampleCount) {
  FoundFiles files;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string content = kSamples[i % kinds].content;
    files.Add(dir.Write(prefix + std::to_string(i), content), content.size());
  }
  return files;
}

std::uint32_t Expected(std::size_t i, std::size_t kinds = kSampleCount) {
  return kSamples[i % kinds].crc;
}

// Every read of a file, on whichever thread: counted per file and per thread, and checked
// by an optional rule as it happens. Readers of a file put on hold wait at their read until
// the test lets the file go.
class Reads {
 public:
  // Runs under the lock at each read; what it reports is collected in Violations().
  using Rule = std::function<std::string(const std::string& path)>;

  explicit Reads(Rule rule = {}) : rule_(std::move(rule)) {}

  void Hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  void Release(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.erase(path);
    changed_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }

  // Blocks until pred() holds; pred runs under the lock, after each read and each hold.
  void WaitUntil(const std::function<bool()>& pred) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, pred);
  }
  // For use inside WaitUntil's pred only (the lock is held there).
  int CountLocked(const std::string& path) const {
    const auto it = count_.find(path);
    return it == count_.end() ? 0 : it->second;
  }
  int HeldReadersLocked() const { return held_readers_; }

  int Count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return CountLocked(path);
  }
  int CountOn(const std::string& path, std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    const auto it = count_on_.find({path, thread});
    return it == count_on_.end() ? 0 : it->second;
  }
  std::vector<std::string> Violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
  }

 private:
  void Saw(const std::string& path) {
    std::unique_lock lock(mutex_);
    ++count_[path];
    ++count_on_[{path, std::this_thread::get_id()}];
    if (rule_) {
      std::string violation = rule_(path);
      if (!violation.empty()) violations_.push_back(std::move(violation));
    }
    changed_.notify_all();
    if (held_.count(path) == 0) return;
    ++held_readers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_.count(path) == 0; });
    --held_readers_;
  }

  Rule rule_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> count_;
  std::map<std::pair<std::string, std::thread::id>, int> count_on_;
  std::set<std::string> held_;
  int held_readers_ = 0;
  std::vector<std::string> violations_;
  // Last: installed once everything above exists, removed before any of it goes.
  test::OnStep listener_{Step::kFileRead,
                         [this](std::string_view path) { Saw(std::string(path)); }};
};

TEST(ParallelCrcSource, GivesEachFilesCrcInListOrder) {
  TempDir dir;
  const FoundFiles files = MakeFiles(dir, 203);
  const std::vector<bool> all(files.Count(), true);
  for (unsigned jobs : {1u, 2u, 8u}) {
    for (std::size_t window : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + " window " + std::to_string(window));
      ParallelCrcSource source(jobs, window);
      source.Start(files, all);
      for (std::size_t i = 0; i < files.Count(); ++i) {
        const FileCrc crc = source.Get(i);
        ASSERT_EQ(crc.error, 0) << i;
        ASSERT_EQ(crc.crc, Expected(i)) << i;
      }
    }
  }
}

// Before the run asks for anything the workers read the window's files; each read is checked
// as it happens against how far the run has asked, so a read beyond the window is seen
// whenever it comes; at the end every needed file has been read once and no other file at all.
TEST(ParallelCrcSource, ReadsEveryNeededFileOnceAndNoMoreThanTheWindowAhead) {
  TempDir dir;
  const FoundFiles files = MakeFiles(dir, 60, "f", kReadSamples);
  std::vector<bool> needed(files.Count(), false);
  std::map<std::string, int> rank;  // place among the needed files
  for (std::size_t i = 0; i < needed.size(); i += 3) {
    needed[i] = true;  // 20 files
    rank[files.Paths[i]] = static_cast<int>(rank.size());
  }
  constexpr int kWindow = 4;
  std::atomic<int> asked{-1};  // rank of the last file the run has begun to ask for
  Reads reads([&](const std::string& path) -> std::string {
    const auto it = rank.find(path);
    if (it == rank.end()) return "read a file not needed: " + path;
    const int at = asked.load();
    if (it->second > at + kWindow)
      return "read needed file " + std::to_string(it->second) + " while the run had asked for " +
             std::to_string(at);
    return "";
  });

  ParallelCrcSource source(4, kWindow);
  source.Start(files, needed);
  // Nobody has taken a result yet: the window's files are read ahead all the same.
  reads.WaitUntil([&] {
    for (std::size_t i = 0; i < std::size_t{kWindow} * 3; i += 3)
      if (reads.CountLocked(files.Paths[i]) == 0) return false;
    return true;
  });

  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (!needed[i]) continue;
    asked.store(rank[files.Paths[i]]);
    const FileCrc crc = source.Get(i);
    EXPECT_EQ(crc.crc, Expected(i, kReadSamples)) << i;
  }
  source.Stop();
  EXPECT_EQ(reads.Violations(), std::vector<std::string>{});
  for (std::size_t i = 0; i < files.Count(); ++i)
    EXPECT_EQ(reads.Count(files.Paths[i]), needed[i] ? 1 : 0) << "file " << i;
}

// A fingerprint is at hand ahead of its turn once its worker has it, and only then: not while
// the file is being read, not for a file that is not needed, not once its turn has come or
// been passed. Waiting for a worker's result here is the test's, never the run's.
TEST(ParallelCrcSource, GivesAFingerprintAheadOnlyOnceReadAndBeforeItsTurn) {
  TempDir dir;
  const FoundFiles files = MakeFiles(dir, 6, "f", kReadSamples);
  std::vector<bool> needed(files.Count(), true);
  needed[5] = false;
  Reads reads;
  reads.Hold(files.Paths[3]);
  ParallelCrcSource source(2, 8);
  source.Start(files, needed);
  const auto ready = [&](std::size_t i) {
    std::optional<FileCrc> crc;
    while (!(crc = source.ReadyAhead(i))) std::this_thread::yield();
    return *crc;
  };
  EXPECT_EQ(ready(1).crc, Expected(1, kReadSamples));
  EXPECT_TRUE(ready(1).identity.has_value());
  reads.WaitUntil([&] { return reads.HeldReadersLocked() == 1; });
  EXPECT_FALSE(source.ReadyAhead(3).has_value()) << "being read";
  EXPECT_FALSE(source.ReadyAhead(5).has_value()) << "not needed";
  EXPECT_EQ(source.Get(0).crc, Expected(0, kReadSamples));
  EXPECT_FALSE(source.ReadyAhead(0).has_value()) << "its turn has come";
  EXPECT_EQ(ready(2).crc, Expected(2, kReadSamples));
  EXPECT_EQ(source.Get(2).crc, Expected(2, kReadSamples));
  EXPECT_FALSE(source.ReadyAhead(1).has_value()) << "passed over";
  reads.ReleaseAll();
  EXPECT_EQ(source.Get(3).crc, Expected(3, kReadSamples));
  EXPECT_EQ(source.Get(4).crc, Expected(4, kReadSamples));
  source.Stop();
}

// The file just past the window has not been handed out, so asking for it out of turn reads
// it on the run's own thread; had a worker been given it, Get would have waited for the
// worker's result instead.
TEST(ParallelCrcSource, HandsOutNoFileBeyondTheWindow) {
  TempDir dir;
  const FoundFiles files = MakeFiles(dir, 12, "f", kReadSamples);
  constexpr std::size_t kWindow = 3;
  Reads reads;
  ParallelCrcSource source(4, kWindow);
  source.Start(files, std::vector<bool>(files.Count(), true));
  const std::thread::id run_thread = std::this_thread::get_id();
  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (const std::size_t beyond = i + kWindow; beyond < files.Count()) {
      SCOPED_TRACE("file " + std::to_string(beyond) + " with " + std::to_string(i) + " taken");
      EXPECT_EQ(source.Get(beyond).crc, Expected(beyond, kReadSamples));
      EXPECT_EQ(reads.CountOn(files.Paths[beyond], run_thread), 1);
    }
    EXPECT_EQ(source.Get(i).crc, Expected(i, kReadSamples)) << i;
  }
}

// One worker takes the files in list order, so once it has read the last one it has met the
// vanished file before it, and holds its Error, long before the run asks for it.
TEST(ParallelCrcSource, RaisesAVanishedFilesErrorAtItsTurn) {
  TempDir dir;
  const FoundFiles files = MakeFiles(dir, 6, "f", kReadSamples);
  ASSERT_EQ(unlink(files.Paths[2].c_str()), 0);  // gone after the listing
  Reads reads;
  ParallelCrcSource source(1);
  source.Start(files, std::vector<bool>(files.Count(), true));
  reads.WaitUntil([&] { return reads.CountLocked(files.Paths[5]) == 1; });
  // The files before it still give their values first.
  EXPECT_EQ(source.Get(0).crc, Expected(0, kReadSamples));
  EXPECT_EQ(source.Get(1).crc, Expected(1, kReadSamples));
  try {
    (void)source.Get(2);
    ADD_FAILURE() << "no error for the vanished file";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(files.Paths[2]), std::string::npos) << e.what();
  }
  for (std::size_t i = 3; i < files.Count(); ++i)
    EXPECT_EQ(source.Get(i).crc, Expected(i, kReadSamples)) << i;
  // Each file was read by the worker alone, once.
  for (std::size_t i : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(reads.Count(files.Paths[i]), 1) << i;
}

// The worker has read every file before the run asks for any; then some are removed,
// replaced or written to. At its turn each gives what reading it then gives, as one job that
// reads it at its turn would: the error of a file gone, the CRC of what stands there now,
// read on the run's thread. A file nobody touched is not read again.
TEST(ParallelCrcSource, AFileChangedAfterItWasReadAheadIsReadAgainAtItsTurn) {
  TempDir dir;
  const FoundFiles files = MakeFiles(dir, 5, "f", kReadSamples);
  Reads reads;
  ParallelCrcSource source(1);
  source.Start(files, std::vector<bool>(files.Count(), true));
  reads.WaitUntil([&] { return reads.CountLocked(files.Paths[4]) == 1; });
  ASSERT_EQ(::unlink(files.Paths[1].c_str()), 0);
  const std::string fresh = dir.Write("fresh", kSamples[3].content);
  ASSERT_EQ(::rename(fresh.c_str(), files.Paths[2].c_str()), 0);
  dir.Write("f3", kSamples[0].content);  // the same file, another length and content

  const std::thread::id run_thread = std::this_thread::get_id();
  EXPECT_EQ(source.Get(0).crc, Expected(0, kReadSamples));
  try {
    (void)source.Get(1);
    ADD_FAILURE() << "no error for the file removed after its read";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(files.Paths[1]), std::string::npos) << e.what();
  }
  EXPECT_EQ(source.Get(2).crc, kSamples[3].crc);
  // Read again at its turn, the file was not looked at after its reading: a move looks itself.
  EXPECT_FALSE(source.LookedAtTurn(2));
  EXPECT_EQ(source.Get(3).crc, kSamples[0].crc);
  EXPECT_EQ(source.Get(4).crc, Expected(4, kReadSamples));
  // What was read ahead was looked at, at its turn, and found as read.
  EXPECT_TRUE(source.LookedAtTurn(4));
  EXPECT_FALSE(source.LookedAtTurn(3));
  for (std::size_t i : {0u, 4u}) {
    EXPECT_EQ(reads.Count(files.Paths[i]), 1) << i;
    EXPECT_EQ(reads.CountOn(files.Paths[i], run_thread), 0) << i;
  }
  for (std::size_t i : {2u, 3u}) EXPECT_EQ(reads.CountOn(files.Paths[i], run_thread), 1) << i;
}

// A listing tells each file as it is appended; the workers read the files foreseen while the
// listing goes on, before Start. Start takes them up: each is read once, on a worker, and a
// file written to after its read is read again at its turn, as any read ahead. One foreseen
// and then not needed is passed over.
TEST(ParallelCrcSource, FilesForeseenWhileTheListingIsMadeAreReadThenAndTakenUpAtTheirTurns) {
  TempDir dir;
  Reads reads;
  ParallelCrcSource source(2);
  FoundFiles files;
  constexpr std::size_t kCount = 100;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string content = kSamples[i % kReadSamples].content;
    files.Add(dir.Write("f" + std::to_string(i), content), content.size());
    EXPECT_TRUE(source.Foresee(files, i)) << i;
  }
  const std::vector<std::string> paths = files.PathList();
  // Read before the turns have begun (no Start yet). The workers take whole batches, so the
  // listing's last few may wait for Start; the first half is well within the batches made.
  reads.WaitUntil([&] {
    for (std::size_t i = 0; i < kCount / 2; ++i)
      if (reads.CountLocked(paths[i]) == 0) return false;
    return true;
  });
  dir.Write("f3", kSamples[0].content);  // written to since its read
  std::vector<bool> needed(kCount, true);
  needed[5] = false;
  source.Start(files, needed);
  const std::thread::id run_thread = std::this_thread::get_id();
  for (std::size_t i = 0; i < kCount; ++i) {
    if (!needed[i]) continue;
    EXPECT_EQ(source.Get(i).crc, i == 3 ? kSamples[0].crc : Expected(i, kReadSamples)) << i;
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(reads.Count(paths[i]), 1) << i;
    EXPECT_EQ(reads.CountOn(paths[i], run_thread), 0) << i;
  }
  EXPECT_EQ(reads.CountOn(paths[3], run_thread), 1);
}

// What Start cannot take up (a needed file the listing never told, or a listing told after
// the last one's turns began) changes nothing of what Get gives, and the run's thread still
// reads nothing itself: no turn is given a result read for another file.
TEST(ParallelCrcSource, WhatWasForeseenNeverChangesWhatGetGives) {
  TempDir dir;
  const FoundFiles first = MakeFiles(dir, 9, "a", kReadSamples);
  const FoundFiles second = MakeFiles(dir, 7, "b", kReadSamples);
  Reads reads;
  const std::thread::id run_thread = std::this_thread::get_id();
  const struct {
    const char* name;
    const FoundFiles& files;
    std::size_t untold;  // the file the listing does not tell (none: its count)
  } kListings[] = {
      {"a needed file not told", first, 4},
      {"the next listing, all told", second, second.Count()},
      {"the first again, its last file not told", first, first.Count() - 1},
  };
  ParallelCrcSource source(2);
  for (const auto& l : kListings) {
    SCOPED_TRACE(l.name);
    for (std::size_t i = 0; i < l.files.Count(); ++i)
      if (i != l.untold) (void)source.Foresee(l.files, i);
    source.Start(l.files, std::vector<bool>(l.files.Count(), true));
    for (std::size_t i = 0; i < l.files.Count(); ++i) {
      EXPECT_EQ(source.Get(i).crc, Expected(i, kReadSamples)) << i;
      EXPECT_EQ(reads.CountOn(l.files.Path(i), run_thread), 0) << i;
    }
  }
}

TEST(ParallelCrcSource, AnswersCallsOutsideTheListOrderLikeFileCrc32) {
  TempDir dir;
  const FoundFiles files = MakeFiles(dir, 40);
  std::vector<bool> needed(files.Count(), true);
  needed[7] = false;
  ParallelCrcSource source(3, 5);
  source.Start(files, needed);
  // Skipping ahead passes over the files between; asking for a file not needed, or for one
  // already given, reads it on the spot.
  for (std::size_t i : {0u, 5u, 7u, 5u, 9u, 30u, 2u, 39u}) {
    SCOPED_TRACE(i);
    const FileCrc crc = source.Get(i);
    EXPECT_EQ(crc.error, 0);
    EXPECT_EQ(crc.crc, Expected(i));
  }
}

// The run clears and refills its listing before the next Start, as the export does for each
// root and mask. The one worker is held reading file 1 of the first listing until the second
// has started, so that file's result comes in after the second listing's files were handed
// out and before any of theirs: it must not be taken for the second listing's file 1.
TEST(ParallelCrcSource, ANewListingReplacesTheOldOneInTheSameObject) {
  TempDir dir;
  FoundFiles files = MakeFiles(dir, 50, "first");
  const std::string late = files.Paths[1];
  Reads reads;
  reads.Hold(late);
  ParallelCrcSource source(1, 8);
  source.Start(files, std::vector<bool>(files.Count(), true));
  EXPECT_EQ(source.Get(0).crc, Expected(0));
  reads.WaitUntil([&] { return reads.CountLocked(late) == 1; });

  files.Clear();
  for (std::size_t i = 0; i < 20; ++i) {
    const std::string content = kSamples[(i + 1) % kSampleCount].content;
    files.Add(dir.Write("second" + std::to_string(i), content), content.size());
  }
  source.Start(files, std::vector<bool>(files.Count(), true));
  reads.Release(late);
  for (std::size_t i = 0; i < files.Count(); ++i)
    EXPECT_EQ(source.Get(i).crc, Expected(i + 1)) << i;
}

// Every worker is held in the middle of a read, with more of the window queued, when the run
// ends early: either its listing goes before the source does (an error unwound the run), or
// the run stops the source and still asks for files, which it then reads itself. Nothing may
// touch the gone listing (the sanitizer build sees that) and the workers must end.
TEST(ParallelCrcSource, StopsCleanlyWhenTheRunEndsEarly) {
  constexpr unsigned kJobs = 8;
  for (const bool listing_goes_first : {true, false}) {
    SCOPED_TRACE(listing_goes_first ? "listing goes first" : "stopped, then asked");
    TempDir dir;
    auto files = std::make_unique<FoundFiles>(MakeFiles(dir, 300, "f", kReadSamples));
    Reads reads;
    for (std::size_t i = 1; i < files->Count(); ++i) reads.Hold(files->Paths[i]);
    {
      ParallelCrcSource source(kJobs, 64);
      source.Start(*files, std::vector<bool>(files->Count(), true));
      EXPECT_EQ(source.Get(0).crc, Expected(0, kReadSamples));
      reads.WaitUntil([&] { return reads.HeldReadersLocked() == static_cast<int>(kJobs); });
      if (listing_goes_first) {
        files.reset();
        reads.ReleaseAll();
      } else {
        reads.ReleaseAll();
        source.Stop();
        for (std::size_t i = 1; i < files->Count(); ++i)
          ASSERT_EQ(source.Get(i).crc, Expected(i, kReadSamples)) << i;
      }
    }
    if (files) {
      // Each file was read once: by a worker before the stop, or by the run after it.
      for (std::size_t i = 0; i < files->Count(); ++i)
        EXPECT_EQ(reads.Count(files->Paths[i]), 1) << i;
    }
  }
}

// Files that come from the device start the readers the source may have; files in memory
// leave it at the count it began with, whatever it may have, and so does a source that may
// have no more.
TEST(ParallelCrcSource, StartsMoreReadersOnlyOnceFilesComeFromTheDevice) {
  TempDir dir;
  if (test::InMemoryFileSystem(dir.Path()))
    GTEST_SKIP() << "the temporary folder is on tmpfs: no disk";
  FoundFiles files;
  std::vector<std::uint32_t> crcs;
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string bytes = test::RandomBytes(3000 + i, i);
    files.Add(dir / ("f" + std::to_string(i)), bytes.size());
    test::WriteFile(files.Paths.back(), bytes);
    crcs.push_back(FileCrc32(files.Paths.back()).crc);
  }
  const std::vector<bool> all(files.Count(), true);
  struct Case {
    const char* name;
    bool out_of_memory;
    unsigned most;
    std::size_t workers;
  };
  for (const Case c : {Case{"in memory", false, 6, 2}, Case{"from the device", true, 6, 6},
                       Case{"from the device, no more allowed", true, 0, 2}}) {
    SCOPED_TRACE(c.name);
    if (c.out_of_memory) {
      for (std::size_t i = 0; i < files.Count(); ++i) {
        std::remove(files.Paths[i].c_str());
        test::WriteOutOfMemory(files.Paths[i], test::RandomBytes(3000 + i, i));
      }
    }
    ParallelCrcSource source(2, 8, c.most);
    source.Start(files, all);
    for (std::size_t i = 0; i < files.Count(); ++i) ASSERT_EQ(source.Get(i).crc, crcs[i]) << i;
    EXPECT_EQ(source.Workers(), c.workers);
  }
}

}  // namespace
}  // namespace morvelin
