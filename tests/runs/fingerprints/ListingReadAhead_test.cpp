// Asking the device for a run's files ahead of their turns: which files are asked for and
// when, what a warm cache and the budget stop, and that the runs get exactly what they get
// without it, asking only for the files they read.
#include "runs/fingerprints/ListingReadAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "runs/audit/Audit.h"
#include "runs/export/Export.h"
#include "runs/fingerprints/CachedCrcSource.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RecordingHost;
using test::TempDir;

constexpr std::size_t kProbe = ListingReadAhead::kProbe;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Stands for the device: records what is looked at and asked for, from any thread, and says
// that a look found the file in memory for the files in_memory names.
class FakeDevice {
 public:
  std::set<std::string> in_memory;
  bool all_in_memory = false;

  ListingReadAhead::Asker Asker() {
    return [this](const std::string& path, bool look_first) {
      std::lock_guard lock(mutex_);
      (look_first ? looked_ : asked_).push_back(path);
      if (look_first && (all_in_memory || in_memory.count(path) != 0))
        return FileResidence::kInMemory;
      return FileResidence::kRequested;
    };
  }
  std::vector<std::string> Looked() {
    std::lock_guard lock(mutex_);
    return looked_;
  }
  // What the threads asked for without a look, in any order.
  std::multiset<std::string> Asked() {
    std::lock_guard lock(mutex_);
    return {asked_.begin(), asked_.end()};
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> looked_, asked_;
};

// An inner source that reads nothing: its answer for file i is i.
class NumberingSource final : public CrcSource {
 public:
  void Start(const FoundFiles&, const std::vector<bool>& needed) override {
    starts.push_back(needed);
  }
  FileCrc Get(std::size_t index) override { return FileCrc{static_cast<std::uint32_t>(index), 0}; }
  std::vector<std::vector<bool>> starts;
};

// count files named prefix0, prefix1, ... of length bytes each, as a listing gives them.
FoundFiles Listing(std::size_t count, std::uint64_t length, const std::string& prefix = "f") {
  FoundFiles files;
  for (std::size_t i = 0; i < count; ++i) {
    FileStamp stamp;
    stamp.inode = i + 1;
    stamp.size = length;
    files.Add("", prefix + std::to_string(i), stamp);
  }
  return files;
}

std::multiset<std::string> PathsOf(const FoundFiles& files, std::size_t from, std::size_t to) {
  std::multiset<std::string> paths;
  for (std::size_t i = from; i < to; ++i) paths.insert(files.Path(i));
  return paths;
}

// The first files are looked at on the run's own thread and nothing is handed to a thread
// before they all were; once they are found not to be in memory, every file foreseen is
// asked for once, those looked at too, and the turns get the inner source's answers.
TEST(ListingReadAhead, AsksForEveryFileForeseenOnceTheFirstAreNotInMemory) {
  FakeDevice device;
  NumberingSource inner;
  ListingReadAhead ahead(inner, 2, kNoLimit, device.Asker());
  const FoundFiles files = Listing(100, 1000);
  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (i == kProbe - 1) {
      ahead.Settle();
      EXPECT_TRUE(device.Asked().empty()) << "handed over before the look was done";
    }
    EXPECT_TRUE(ahead.Foresee(files, i)) << i;
  }
  EXPECT_FALSE(ahead.Warm());
  const std::vector<std::string> looked = device.Looked();
  std::vector<std::string> first = files.PathList();
  first.resize(kProbe);
  EXPECT_EQ(looked, first);

  ahead.Start(files, std::vector<bool>(files.Count(), true));
  for (std::size_t i = 0; i < files.Count(); ++i) EXPECT_EQ(ahead.Get(i).crc, i);
  ahead.Settle();
  EXPECT_EQ(device.Asked(), PathsOf(files, 0, files.Count()));
  ASSERT_EQ(inner.starts.size(), 1u);
}

// When fewer than a quarter of the files looked at were not in memory, the cache is warm:
// Foresee says so at the last of them, and nothing at all is asked for, in this listing or
// the next; with a quarter, the run goes on to ask.
TEST(ListingReadAhead, AsksForNothingOnceTheFirstFilesAreFoundInMemory) {
  struct Case {
    std::size_t not_in_memory;
    bool warm;
  };
  for (const Case c : {Case{0, true}, Case{kProbe / 4 - 1, true}, Case{kProbe / 4, false}}) {
    SCOPED_TRACE(std::to_string(c.not_in_memory) + " of the first not in memory");
    FakeDevice device;
    const FoundFiles files = Listing(3 * kProbe, 10);
    // The files not in memory are the last looked at, so that the decision waits for them.
    for (std::size_t i = 0; i + c.not_in_memory < kProbe; ++i)
      device.in_memory.insert(files.Path(i));
    NumberingSource inner;
    ListingReadAhead ahead(inner, 2, kNoLimit, device.Asker());
    for (std::size_t i = 0; i + 1 < kProbe; ++i) ASSERT_TRUE(ahead.Foresee(files, i));
    EXPECT_EQ(ahead.Foresee(files, kProbe - 1), !c.warm);
    EXPECT_EQ(ahead.Warm(), c.warm);
    ahead.Start(files, std::vector<bool>(files.Count(), true));
    for (std::size_t i = 0; i < files.Count(); ++i) EXPECT_EQ(ahead.Get(i).crc, i);
    const FoundFiles next = Listing(kProbe, 10, "g");
    EXPECT_EQ(ahead.Foresee(next, 0), !c.warm);
    ahead.Settle();
    EXPECT_EQ(device.Asked().size(), c.warm ? 0u : files.Count());
    EXPECT_EQ(device.Looked().size(), kProbe) << "the look is taken once per source";
  }
}

// The files asked for whose turns have not come never hold more than the budget: the listing's
// foresight stops at it, and each turn taken makes room for the next needed file, files that
// are not needed being passed over; the paths go to the threads a handful at a time, and the
// last ones when the listing has no more. A file larger than the budget is still asked for
// alone.
TEST(ListingReadAhead, KeepsWhatIsAskedForWithinTheBudgetAheadOfTheTurns) {
  FakeDevice device;
  NumberingSource inner;
  constexpr std::size_t kRoom = 40;  // files of the budget
  ListingReadAhead ahead(inner, 2, kRoom * 1000, device.Asker());
  const FoundFiles files = Listing(200, 1000);
  for (std::size_t i = 0; i < kRoom; ++i) ASSERT_TRUE(ahead.Foresee(files, i)) << i;
  EXPECT_FALSE(ahead.Foresee(files, kRoom));
  // Every third file is not needed; of the files foreseen, all were.
  std::vector<bool> needed(files.Count());
  for (std::size_t i = 0; i < needed.size(); ++i) needed[i] = i < kRoom || i % 3 != 0;
  ahead.Start(files, needed);
  std::multiset<std::string> expected = PathsOf(files, 0, kRoom);
  std::size_t next = kRoom;  // the first file not yet expected to be asked for
  for (std::size_t turn = 0; turn < files.Count(); ++turn) {
    if (!needed[turn]) continue;
    EXPECT_EQ(ahead.Get(turn).crc, turn);
    // Asked for and not yet taken: the needed files after this turn, up to kRoom of them.
    std::size_t ahead_count = 0;
    for (std::size_t i = turn + 1; i < next; ++i) ahead_count += needed[i] ? 1 : 0;
    for (; next < files.Count() && ahead_count < kRoom; ++next) {
      if (!needed[next]) continue;
      expected.insert(files.Path(next));
      ++ahead_count;
    }
    ahead.Settle();
    const std::multiset<std::string> asked = device.Asked();
    ASSERT_TRUE(std::includes(expected.begin(), expected.end(), asked.begin(), asked.end()))
        << "beyond the budget after turn " << turn;
    ASSERT_LT(expected.size() - asked.size(), ListingReadAhead::kHandOver) << "after turn " << turn;
  }
  EXPECT_EQ(device.Asked(), expected);

  FakeDevice big_device;
  ListingReadAhead small(inner, 1, 10, big_device.Asker());
  const FoundFiles big = Listing(2 * kProbe, 1000, "big");
  EXPECT_TRUE(small.Foresee(big, 0));
  EXPECT_FALSE(small.Foresee(big, 1));
  EXPECT_EQ(big_device.Looked().size(), 1u);
}

// A listing made after the turns of another begins the foresight again from its own first
// file; one of which nothing was foreseen is asked for from its Start on.
TEST(ListingReadAhead, BeginsAgainWithEachListing) {
  FakeDevice device;
  NumberingSource inner;
  ListingReadAhead ahead(inner, 2, 50 * 100, device.Asker());
  const FoundFiles first = Listing(60, 100, "a");
  for (std::size_t i = 0; i < 50; ++i) ASSERT_TRUE(ahead.Foresee(first, i));
  ahead.Start(first, std::vector<bool>(first.Count(), true));
  for (std::size_t i = 0; i < 30; ++i) ahead.Get(i);  // the run ends this listing early

  const FoundFiles second = Listing(60, 100, "b");
  for (std::size_t i = 0; i < 50; ++i) ASSERT_TRUE(ahead.Foresee(second, i)) << i;
  ahead.Start(second, std::vector<bool>(second.Count(), true));
  const FoundFiles third = Listing(20, 100, "c");
  ahead.Start(third, std::vector<bool>(third.Count(), true));
  ahead.Settle();
  std::multiset<std::string> expected = PathsOf(first, 0, 60);
  for (const std::string& path : PathsOf(second, 0, 50)) expected.insert(path);
  for (const std::string& path : PathsOf(third, 0, 20)) expected.insert(path);
  EXPECT_EQ(device.Asked(), expected);
}

// Reads the files for real, counting them, and tells which were read.
class ReadingSource final : public CrcSource {
 public:
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    files_ = &files;
    direct_.Start(files, needed);
  }
  FileCrc Get(std::size_t index) override {
    read.insert(files_->Path(index));
    return direct_.Get(index);
  }
  std::multiset<std::string> read;

 private:
  const FoundFiles* files_ = nullptr;
  DirectCrcSource direct_;
};

std::vector<std::string> Told(const RecordingHost& host) {
  std::vector<std::string> told;
  for (const RecordingHost::Event& e : host.Events())
    told.push_back(std::to_string(static_cast<int>(e.kind)) + " " + e.text);
  return told;
}

// A library of files of many lengths, in several folders.
std::string MakeLibrary(const TempDir& dir, const std::string& name, int folders, int files,
                        int seed) {
  for (int folder = 0; folder < folders; ++folder)
    for (int file = 0; file < files; ++file)
      dir.Write(name + "/d" + std::to_string(folder) + "/x" + std::to_string(file) + ".bin",
                test::RandomBytes(static_cast<std::size_t>(seed + folder * 211 + file * 7),
                                  static_cast<std::uint64_t>(seed + folder * 100 + file)));
  return dir / name;
}

// An audit asks for exactly the files it reads, those whose lengths some record carries, once
// each although two masks list them, and tells its host what the audit without it tells; an
// export asks for every file it reads.
TEST(ListingReadAhead, TheRunsAskForTheFilesTheyReadAndFindWhatTheyFindWithout) {
  TempDir dir;
  const std::string lib = MakeLibrary(dir, "lib", 8, 20, 1);
  const std::string db = dir / "lib.txt";
  RecordingHost export_host;
  ASSERT_EQ(ExportAllFiles(ExportSettings{db, "*.*", {lib}, {}}, export_host), ExportEnd::kWritten);
  // Files whose lengths no record carries: the audit finds them new without reading them.
  for (int i = 0; i < 40; ++i)
    dir.Write("lib/d" + std::to_string(i % 8) + "/new" + std::to_string(i) + ".dat",
              test::RandomBytes(static_cast<std::size_t>(100000 + i), 99));

  const AuditSettings audit{{lib}, {db}, "*.bin;*.*"};
  RecordingHost plain_host;
  const AuditCounts plain = AuditLibrary(audit, plain_host);
  ASSERT_EQ(plain.ok, 160u);
  ASSERT_EQ(plain.added, 40u);

  FakeDevice device;
  ReadingSource reading;
  ListingReadAhead ahead(reading, 2, kNoLimit, device.Asker());
  AuditOptions options;
  options.crc_source = &ahead;
  options.listing_threads = 2;
  RecordingHost host;
  const AuditCounts counts = AuditLibrary(audit, host, options);
  ahead.Settle();
  EXPECT_EQ(counts.ok, plain.ok);
  EXPECT_EQ(counts.added, plain.added);
  EXPECT_EQ(Told(host), Told(plain_host));
  EXPECT_EQ(reading.read.size(), 160u);
  EXPECT_EQ(device.Asked(), reading.read);

  FakeDevice export_device;
  ReadingSource export_reading;
  ListingReadAhead export_ahead(export_reading, 2, kNoLimit, export_device.Asker());
  ExportOptions export_options;
  export_options.crc_source = &export_ahead;
  RecordingHost again;
  ASSERT_EQ(
      ExportAllFiles(ExportSettings{dir / "again.txt", "*.*", {lib}, {}}, again, export_options),
      ExportEnd::kWritten);
  export_ahead.Settle();
  EXPECT_EQ(export_reading.read.size(), 200u);
  EXPECT_EQ(export_device.Asked(), export_reading.read);
}

class LongAfterNow final : public CacheClock {
 public:
  std::int64_t WallNanoseconds() const override {
    return SystemCacheClock().WallNanoseconds() + std::int64_t{3600} * 1'000'000'000;
  }
  std::int64_t SteadyNanoseconds() const override { return 0; }
};

// With the fingerprint cache in front, only the files it does not answer for are asked for:
// all of a library it has never seen, none of one it knows, and the foresight of a listing
// the cache answers for ends after the first files.
TEST(ListingReadAhead, AsksBehindTheCacheOnlyForWhatTheCacheDoesNotAnswer) {
  TempDir dir;
  const std::string lib = MakeLibrary(dir, "lib", 6, 20, 5);
  const LongAfterNow clock;
  FakeDevice device;
  ReadingSource reading;
  ListingReadAhead ahead(reading, 2, kNoLimit, device.Asker());
  CachedCrcSource cached("", ahead, clock, 1);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    reading.read.clear();
    ExportOptions options;
    options.crc_source = &cached;
    RecordingHost host;
    ASSERT_EQ(ExportAllFiles(ExportSettings{dir / "out.txt", "*.*", {lib}, {}}, host, options),
              ExportEnd::kWritten);
    ahead.Settle();
    EXPECT_EQ(reading.read.size(), pass == 0 ? 120u : 0u);
  }
  EXPECT_EQ(device.Asked().size(), 120u) << "the second pass asked for what the cache holds";
  EXPECT_EQ(device.Looked().size(), kProbe);
}

}  // namespace
}  // namespace morvelin
