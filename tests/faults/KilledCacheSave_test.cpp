// The fingerprint cache saved by a child that is killed at each step of the replacement
// (platform/Steps.h): the cache's name always holds the old cache or the new one, whole, and
// the next save leaves nothing of the killed one beside it. On tmpfs and on ext4.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Steps.h"
#include "runs/fingerprints/FingerprintCacheFile.h"
#include "support/ChildProcess.h"
#include "support/FileTrees.h"
#include "support/Mounts.h"
#include "support/StepListeners.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::SortedNames;
using test::StepName;
using test::TempDir;

// The number of entries tells which save is under the cache's name: one for the old cache, three
// for the killed save, two for the save after it. For each place and step, the parent saves the
// old cache, a forked child dies inside its own save, and the parent then loads what is left and
// lists the folder. Every save and load passes this same tag.
constexpr std::uint64_t kTag = 0x5eed;

// Each entry has its own path and inode, so none stands in for another: CacheOf(3) puts file0 to
// file2, with inodes 100 to 102 and sizes 0 to 2.
FingerprintCache CacheOf(int entries) {
  FingerprintCache cache;
  for (int i = 0; i < entries; ++i) {
    FileStamp stamp;
    stamp.device = 1;
    stamp.inode = static_cast<std::uint64_t>(100 + i);
    stamp.size = static_cast<std::uint64_t>(i);
    cache.Put("/library/file" + std::to_string(i),
              CacheEntry{stamp, static_cast<std::uint32_t>(i)});
  }
  return cache;
}

TEST(KilledCacheSave, TheCacheIsTheOldOrTheNewOneAndTheNextSaveClearsTheRest) {
  test::Tally tally;
  TempDir scratch;
  // Declared after scratch, so it is destroyed first, while the folder it is mounted in still
  // exists.
  std::optional<test::FreshFs> ext4;
  std::vector<std::pair<std::string, std::string>> places = {{"tmpfs (/dev/shm)", "/dev/shm"}};
  if (::geteuid() == 0) {
    ext4.emplace(test::Fs::kExt4, scratch.Path(), scratch / "ext4", [](const std::string&) {});
    ASSERT_TRUE(ext4->Ok()) << ext4->Why();
    places.emplace_back("ext4", scratch / "ext4");
  } else {
    places.emplace_back("the temporary folder", scratch.Path());
  }
  struct Stop {
    Step step;
    bool renamed;  // the new cache has the name by then
  };
  constexpr Stop kStops[] = {{Step::kReplaceCreated, false},
                             {Step::kReplaceWritten, false},
                             {Step::kReplaceRenamed, true}};
  for (const auto& [place_name, place] : places) {
    for (const Stop& stop : kStops) {
      SCOPED_TRACE(place_name + ", killed at " + StepName(stop.step));
      // A new folder for every stop keeps leftovers of an earlier kill out of the name counts
      // below.
      const TempDir dir(place);
      const std::string path = dir / "morvelin/fingerprints";
      FingerprintCache old_cache = CacheOf(1);
      SaveFingerprintCache(path, old_cache, kTag);
      const test::ChildOutcome outcome = test::RunInChild(
          [&] {
            // Set up only in the child, after the parent's save, so the first pass counted is the
            // child's own.
            const test::KillAtStep kill(stop.step, 1, path);
            FingerprintCache cache = CacheOf(3);
            SaveFingerprintCache(path, cache, kTag);
            return std::string("saved");
          },
          false);
      ASSERT_EQ(outcome.exit_code, -SIGKILL) << StepName(stop.step) << " was never reached";
      ++tally.faults;
      ++tally.checked;
      EXPECT_EQ(LoadFingerprintCache(path, kTag).Size(), stop.renamed ? 3u : 1u);
      // Before the rename there are two names, the old cache and the unfinished file; after it
      // only the cache.
      EXPECT_EQ(SortedNames(dir / "morvelin").size(), stop.renamed ? 1u : 2u)
          << "the killed save's file beside the cache";

      FingerprintCache next = CacheOf(2);
      SaveFingerprintCache(path, next, kTag);
      EXPECT_EQ(LoadFingerprintCache(path, kTag).Size(), 2u);
      EXPECT_EQ(SortedNames(dir / "morvelin"), std::vector<std::string>{"fingerprints"});
    }
  }
}

}  // namespace
}  // namespace morvelin
