#include "cli/ParallelCrcSource.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "platform/Error.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

// Published CRC-32 check values.
struct Sample {
  const char* content;
  std::uint32_t crc;
};
constexpr Sample kSamples[] = {
    {"123456789", 0xCBF43926u},
    {"abc", 891568578u},
    {"", 0u},
    {"a", 0xE8B7BE43u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
};
constexpr std::size_t kSampleCount = std::size(kSamples);

// count files in dir, file i holding sample i % kSampleCount.
FoundFiles MakeFiles(const TempDir& dir, std::size_t count, const std::string& prefix = "f") {
  FoundFiles files;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string content = kSamples[i % kSampleCount].content;
    files.Paths.push_back(dir.Write(prefix + std::to_string(i), content));
    files.Sizes.push_back(SizeText(content.size()));
  }
  return files;
}

std::uint32_t Expected(std::size_t i) { return kSamples[i % kSampleCount].crc; }

// Counts the opens of every file in one folder (inotify), to see which files were read.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~OpenCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

  // Opens seen so far, per file name.
  const std::map<std::string, int>& Opens() {
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len > 0) ++opens_[event->name];
        p += sizeof(inotify_event) + event->len;
      }
    }
    return opens_;
  }
  int Total() {
    int total = 0;
    for (const auto& [name, count] : Opens()) total += count;
    return total;
  }

 private:
  int fd_ = -1;
  std::map<std::string, int> opens_;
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

TEST(ParallelCrcSource, ReadsEveryNeededFileOnceAndNoMoreThanTheWindowAhead) {
  TempDir dir;
  const FoundFiles files = MakeFiles(dir, 60);
  std::vector<bool> needed(files.Count(), false);
  for (std::size_t i = 0; i < needed.size(); i += 3) needed[i] = true;  // 20 files
  OpenCounter counter(dir.Path());
  if (!counter.Ok()) GTEST_SKIP() << "inotify is not available here";

  constexpr std::size_t kWindow = 4;
  ParallelCrcSource source(4, kWindow);
  source.Start(files, needed);
  // Nobody takes a result yet: the workers read the first window's files and stop there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (counter.Total() < static_cast<int>(kWindow) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(counter.Total(), static_cast<int>(kWindow));

  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (!needed[i]) continue;
    const FileCrc crc = source.Get(i);
    EXPECT_EQ(crc.crc, Expected(i)) << i;
  }
  source.Stop();
  const auto& opens = counter.Opens();
  for (std::size_t i = 0; i < files.Count(); ++i) {
    const auto it = opens.find("f" + std::to_string(i));
    const int count = it == opens.end() ? 0 : it->second;
    EXPECT_EQ(count, needed[i] ? 1 : 0) << "file " << i;
  }
}

TEST(ParallelCrcSource, RaisesAVanishedFilesErrorAtItsTurn) {
  TempDir dir;
  const FoundFiles files = MakeFiles(dir, 6);
  ASSERT_EQ(unlink(files.Paths[2].c_str()), 0);  // gone after the listing
  ParallelCrcSource source(4);
  source.Start(files, std::vector<bool>(files.Count(), true));
  // The workers meet the missing file long before its turn; the files before it still
  // give their values first.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(source.Get(0).crc, Expected(0));
  EXPECT_EQ(source.Get(1).crc, Expected(1));
  try {
    (void)source.Get(2);
    ADD_FAILURE() << "no error for the vanished file";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(files.Paths[2]), std::string::npos) << e.what();
  }
  EXPECT_EQ(source.Get(3).crc, Expected(3));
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

TEST(ParallelCrcSource, ANewListingReplacesTheOldOneInTheSameObject) {
  TempDir dir;
  FoundFiles files = MakeFiles(dir, 50, "first");
  ParallelCrcSource source(4, 8);
  source.Start(files, std::vector<bool>(files.Count(), true));
  EXPECT_EQ(source.Get(0).crc, Expected(0));
  // The run clears and refills its listing before the next Start, as the export does for
  // each root and mask; files handed out from the first listing must not leak into it.
  files.Clear();
  for (std::size_t i = 0; i < 20; ++i) {
    const std::string content = kSamples[(i + 1) % kSampleCount].content;
    files.Paths.push_back(dir.Write("second" + std::to_string(i), content));
    files.Sizes.push_back(SizeText(content.size()));
  }
  source.Start(files, std::vector<bool>(files.Count(), true));
  for (std::size_t i = 0; i < files.Count(); ++i)
    EXPECT_EQ(source.Get(i).crc, Expected(i + 1)) << i;
}

TEST(ParallelCrcSource, StopsCleanlyWhenTheRunEndsEarly) {
  TempDir dir;
  auto files = std::make_unique<FoundFiles>(MakeFiles(dir, 300));
  const auto started = std::chrono::steady_clock::now();
  {
    ParallelCrcSource source(8, 64);
    source.Start(*files, std::vector<bool>(files->Count(), true));
    EXPECT_EQ(source.Get(0).crc, Expected(0));
    // The run's listing goes before the source does (an error unwound the run).
    files.reset();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(DefaultJobs, IsAtLeastOne) { EXPECT_GE(DefaultJobs(), 1u); }

}  // namespace
}  // namespace morvelin
