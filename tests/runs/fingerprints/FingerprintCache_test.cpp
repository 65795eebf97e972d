#include "runs/fingerprints/FingerprintCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Scanner.h"
#include "runs/export/Export.h"
#include "runs/fingerprints/CachedCrcSource.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/fingerprints/FingerprintCacheFile.h"
#include "support/Mounts.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RandomBytes;
using test::ReadFileBytes;
using test::RecordingHost;
using test::TempDir;
using test::WriteFile;

constexpr std::uint64_t kTag = 0x1234'5678'9abc'def0;
constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t RealWallNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * kSecond + now.tv_nsec;
}

// Wall time set by the test; steady time moves only when the test moves it.
class FakeClock final : public CacheClock {
 public:
  explicit FakeClock(std::int64_t wall) : wall_(wall) {}
  std::int64_t WallNanoseconds() const override { return wall_; }
  std::int64_t SteadyNanoseconds() const override { return steady_; }
  void SetWall(std::int64_t wall) { wall_ = wall; }
  void Advance(std::int64_t nanoseconds) { steady_ += nanoseconds; }

 private:
  std::int64_t wall_;
  std::int64_t steady_ = 0;
};

// A clock by which every file of the test was last changed long ago.
FakeClock LongAfterNow() { return FakeClock(RealWallNanoseconds() + 3600 * kSecond); }

// Reads for real and counts what it was asked to read.
class CountingSource final : public CrcSource {
 public:
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    direct_.Start(files, needed);
  }
  FileCrc Get(std::size_t index) override {
    ++reads;
    return direct_.Get(index);
  }
  std::size_t reads = 0;

 private:
  DirectCrcSource direct_;
};

struct CachedRun {
  std::string bytes;
  std::size_t hits = 0;
  std::size_t reads = 0;
  std::size_t entries = 0;
};

ExportSettings SettingsFor(const std::string& out, const std::string& root,
                           const std::string& mask = "*.*") {
  return ExportSettings{out, mask, {root}, {}};
}

std::string ExportWithoutCache(const std::string& root, const std::string& out) {
  RecordingHost host;
  ExportAllFiles(SettingsFor(out, root), host);
  return ReadFileBytes(out);
}

CachedRun ExportWithCache(const std::string& cache_file, const std::string& root,
                          const std::string& out, const CacheClock& clock, std::uint64_t tag = kTag,
                          const std::string& mask = "*.*") {
  CountingSource inner;
  CachedCrcSource source(cache_file, inner, clock, tag);
  source.CoversFolder(root + "/", mask);
  ExportOptions options;
  options.crc_source = &source;
  RecordingHost host;
  ExportAllFiles(SettingsFor(out, root, mask), host, options);
  EXPECT_EQ(source.Finish(), std::nullopt);
  return {ReadFileBytes(out), source.Hits(), inner.reads, source.Entries()};
}

// Spins until the clock that file times are taken from has passed the change time of every
// file below root, so that any change the test makes from here on gets a later one: without
// that, a change in the same clock tick would leave the stamp as it was, which is what the
// cache's racy window guards against and these tests switch off with their clock.
void PassTheLastChangeTime(const std::string& root) {
  std::int64_t latest = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0)
      latest = std::max(latest, std::int64_t{st.st_ctim.tv_sec} * kSecond + st.st_ctim.tv_nsec);
  }
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (std::int64_t{now.tv_sec} * kSecond + now.tv_nsec > latest) return;
  }
}

void Overwrite(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The library of the change tests: seven files in four folders.
void FillLibrary(const std::string& lib) {
  auto write = [&lib](const std::string& relative, std::string_view bytes) {
    test::WriteFile(lib + "/" + relative, bytes);
  };
  write("a/one.txt", "first file");
  write("a/two.txt", "second");
  write("a/b/three.bin", RandomBytes(5000, 3));
  write("c/four.txt", "four four");
  write("c/five.txt", "five!");
  write("c/six.txt", "six six six");
  write("d/seven.txt", "7");
}

// Changes five of the seven files in each way a file can change under a cache.
void ChangeLibrary(const std::string& lib) {
  Overwrite(lib + "/a/one.txt", "FIRST FILE");  // same size, new content
  // Replaced: a new file (new inode) of the same size renamed over the old one.
  Overwrite(lib + "/a/two.new", "SECOND");
  ASSERT_EQ(std::rename((lib + "/a/two.new").c_str(), (lib + "/a/two.txt").c_str()), 0);
  // Written and touched back to its old modification time: only the change time tells.
  struct stat before {};
  ASSERT_EQ(::stat((lib + "/c/four.txt").c_str(), &before), 0);
  Overwrite(lib + "/c/four.txt", "FOUR FOUR");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (lib + "/c/four.txt").c_str(), times, 0), 0);
  ASSERT_EQ(std::rename((lib + "/c/five.txt").c_str(), (lib + "/c/five-renamed.txt").c_str()), 0);
  ASSERT_EQ(std::rename((lib + "/c/six.txt").c_str(), (lib + "/a/b/six.txt").c_str()), 0);
}

// The whole story on the file system that holds base: a first export fills the cache, a
// second one reads nothing, and after every kind of change the cached export writes what an
// export without the cache writes, reading only the changed files.
void CheckChangesOn(const std::string& base) {
  TempDir dir(base);
  const std::string lib = dir / "lib", cache = dir / "cache/fingerprints";
  FillLibrary(lib);
  const FakeClock clock = LongAfterNow();

  const std::string plain = ExportWithoutCache(lib, dir / "plain.txt");
  const CachedRun first = ExportWithCache(cache, lib, dir / "first.txt", clock);
  EXPECT_EQ(first.bytes, plain);
  EXPECT_EQ(first.reads, 7u);
  EXPECT_EQ(first.hits, 0u);
  const CachedRun second = ExportWithCache(cache, lib, dir / "second.txt", clock);
  EXPECT_EQ(second.bytes, plain);
  EXPECT_EQ(second.reads, 0u) << "every file unchanged: nothing is read";
  EXPECT_EQ(second.hits, 7u);

  PassTheLastChangeTime(lib);
  ChangeLibrary(lib);
  const std::string changed_plain = ExportWithoutCache(lib, dir / "plain2.txt");
  ASSERT_NE(changed_plain, plain);
  const CachedRun after = ExportWithCache(cache, lib, dir / "after.txt", clock);
  EXPECT_EQ(after.bytes, changed_plain);
  EXPECT_EQ(after.hits, 2u) << "only three.bin and seven.txt are as they were";
  EXPECT_EQ(after.reads, 5u);
  EXPECT_EQ(after.entries, 7u) << "the entries of the renamed and moved paths are dropped";
  const CachedRun again = ExportWithCache(cache, lib, dir / "again.txt", clock);
  EXPECT_EQ(again.bytes, changed_plain);
  EXPECT_EQ(again.hits, 7u);
}

TEST(CachedExport, WritesWhatAnExportWithoutTheCacheWritesThroughEveryKindOfChange) {
  {
    SCOPED_TRACE("the temporary folder's file system");
    CheckChangesOn("");
  }
  {
    SCOPED_TRACE("tmpfs");
    CheckChangesOn("/dev/shm");
  }
  if (::geteuid() != 0) {
    std::printf("btrfs, ext4 and overlayfs not tried: mounting needs root\n");
    return;
  }
  for (const test::Fs kind : {test::Fs::kExt4, test::Fs::kBtrfs, test::Fs::kOverlay}) {
    TempDir scratch;
    const std::string where = scratch / "mnt";
    const test::FreshFs fs(kind, scratch.Path(), where, [](const std::string&) {});
    ASSERT_TRUE(fs.Ok()) << fs.Why();
    SCOPED_TRACE(where);
    CheckChangesOn(where);
  }
}

TEST(CachedExport, TrustsNoFileChangedWithinTheRacyWindowOfItsRead) {
  TempDir dir;
  const std::string lib = dir / "lib", cache = dir / "fingerprints";
  dir.Write("lib/x/one", "1");
  dir.Write("lib/x/two", "22");
  // The first and the last change time of the two files.
  std::int64_t first = INT64_MAX, last = 0;
  for (const char* name : {"lib/x/one", "lib/x/two"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    const std::int64_t changed = std::int64_t{st.st_ctim.tv_sec} * kSecond + st.st_ctim.tv_nsec;
    first = std::min(first, changed);
    last = std::max(last, changed);
  }
  struct Case {
    const char* name;
    std::int64_t wall;
    std::size_t hits_next_time;
  };
  const Case cases[] = {
      {"a moment after", first + 1, 0},
      {"just inside", first + CachedCrcSource::kRacyWindow - 1, 0},
      {"at the window's end", last + CachedCrcSource::kRacyWindow, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(cache);
    FakeClock clock(c.wall);
    (void)ExportWithCache(cache, lib, dir / "out.txt", clock);
    EXPECT_EQ(ExportWithCache(cache, lib, dir / "out.txt", clock).hits, c.hits_next_time);
  }
}

// A cache file with its CRC-32 made right again after the test changed the header.
std::string Resealed(std::string bytes) {
  const std::uint32_t crc = test::ReferenceCrc32(bytes.substr(0, 40) + bytes.substr(44));
  for (int i = 0; i < 4; ++i) bytes[40 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return bytes;
}

// bytes with the lowest bit of one byte turned over.
std::string Flipped(std::string bytes, std::size_t at) {
  return bytes.replace(at, 1, 1, static_cast<char>(bytes[at] ^ 0x01));
}

TEST(CachedExport, IgnoresAWholeCacheFileThatIsDamagedCutShortOfAnotherVersionOrMachine) {
  TempDir dir;
  const std::string lib = dir / "lib", cache = dir / "fingerprints";
  dir.Write("lib/a/one", "one");
  dir.Write("lib/a/two", "two two");
  dir.Write("lib/b/three", RandomBytes(3000, 5));
  const FakeClock clock = LongAfterNow();
  const std::string plain = ExportWithoutCache(lib, dir / "plain.txt");
  (void)ExportWithCache(cache, lib, dir / "out.txt", clock);
  const std::string good = ReadFileBytes(cache);
  ASSERT_GT(good.size(), 44u);

  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    std::uint64_t tag = kTag;
  };
  const Case cases[] = {
      {"intact, for contrast", [](std::string b) { return b; }},
      {"a body byte flipped", [](std::string b) { return Flipped(b, b.size() - 6); }},
      {"the entry count changed", [](std::string b) { return Flipped(b, 24); }},
      {"the last byte cut off", [](std::string b) { return b.substr(0, b.size() - 1); }},
      {"only the header left", [](std::string b) { return b.substr(0, 44); }},
      {"cut inside the header", [](std::string b) { return b.substr(0, 20); }},
      {"a byte appended", [](std::string b) { return b + '\0'; }},
      {"empty", [](std::string) { return std::string(); }},
      {"another version, checksum right",
       [](std::string b) { return Resealed(b.replace(8, 1, 1, '\x02')); }},
      {"another machine", [](std::string b) { return b; }, kTag + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(cache, c.damage(good));
    const bool usable = c.tag == kTag && c.damage(good) == good;
    const CachedRun run = ExportWithCache(cache, lib, dir / "out.txt", clock, c.tag);
    EXPECT_EQ(run.bytes, plain);
    EXPECT_EQ(run.hits, usable ? 3u : 0u) << "no entry of an unusable file is trusted";
    EXPECT_EQ(run.reads, usable ? 0u : 3u);
    // The run wrote a sound cache in its place.
    EXPECT_EQ(ExportWithCache(cache, lib, dir / "out.txt", clock, c.tag).hits, 3u);
  }
}

// The saved form written by hand, as its header documents it, around the given body.
std::string Sealed(const std::string& body, std::uint64_t count) {
  std::string bytes = "MVFPCACH";
  auto fixed = [&bytes](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  fixed(1, 4);
  fixed(0, 4);
  fixed(kTag, 8);
  fixed(count, 8);
  fixed(body.size(), 8);
  fixed(0, 4);
  return Resealed(bytes + body);
}

// One entry: shared prefix, rest, device 1, inode 2, size 3, mtime 4 s and mtime_nsec (a
// varint, 5 unless given), ctime 6.000000007 s, CRC-32 0xE8B7BE43.
std::string Entry(char shared, std::string_view rest, std::string_view mtime_nsec = "\x05") {
  std::string e{shared, static_cast<char>(rest.size())};
  e.append(rest);
  e.append("\x01\x02\x03\x08");  // zigzag 8 is 4
  e.append(mtime_nsec);
  e.append("\x0C\x07");             // zigzag 12 is 6
  e.append("\x43\xBE\xB7\xE8", 4);  // little-endian
  return e;
}

TEST(DecodeFingerprintCache, ReadsTheDocumentedLayoutAndRefusesAnyEntryThatBreaksIt) {
  const auto two = DecodeFingerprintCache(Sealed(Entry(0, "/l/ab") + Entry(4, "c"), 2), kTag);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->Size(), 2u);
  const CacheEntry* second = two->Find("/l/ac");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->crc, 0xE8B7BE43u);
  const FileStamp expected{1, 2, 3, 4, 6, 5, 7};
  EXPECT_EQ(second->stamp, expected);

  struct Case {
    const char* name;
    std::string body;
    std::uint64_t count;
  };
  // A varint of eleven bytes (its value 0) among the numbers, at the end of the entries and
  // with many more after it: numbers are passed over one way near the end, another before.
  const std::string eleven = std::string(10, '\x80') + '\0';
  std::string later;
  for (char c = 'b'; c <= 'k'; ++c) later += Entry(3, std::string(1, c));
  const Case cases[] = {
      {"a varint of eleven bytes in the last entry", Entry(0, "/l/a", eleven), 1},
      {"a varint of eleven bytes before many entries", Entry(0, "/l/a", eleven) + later, 11},
      {"a path twice", Entry(0, "/l/ab") + Entry(5, ""), 2},
      {"paths out of order", Entry(0, "/l/b") + Entry(3, "a"), 2},
      {"more shared than the previous path has", Entry(0, "/l") + Entry(3, "x"), 2},
      {"nanoseconds of a whole second", Entry(0, "/l/a", "\x80\x94\xEB\xDC\x03"), 1},
      {"fewer entries than counted", Entry(0, "/l/a"), 2},
      {"more entries than counted", Entry(0, "/l/a") + Entry(3, "b"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeFingerprintCache(Sealed(c.body, c.count), kTag).has_value());
  }
  // The same entries with a plain varint are read, each found where it is.
  const auto many = DecodeFingerprintCache(Sealed(Entry(0, "/l/a") + later, 11), kTag);
  ASSERT_TRUE(many.has_value());
  for (const char* path : {"/l/a", "/l/b", "/l/f", "/l/k"}) {
    const CacheEntry* found = many->Find(path);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_EQ(*found, (CacheEntry{expected, 0xE8B7BE43u})) << path;
  }
}

TEST(CachedExport, DropsTheEntriesOfGoneFilesOnlyWhereTheWalkWouldHaveListedThem) {
  TempDir dir;
  const std::string lib = dir / "lib", lib2 = dir / "lib2", cache = dir / "fingerprints";
  dir.Write("lib/a/x.txt", "x");
  dir.Write("lib/a/y.txt", "yy");
  dir.Write("lib/b/z.pdf", "zzz");
  dir.Write("lib/b/w.pdf", "wwww");
  dir.Write("lib2/a/p.txt", "ppppp");
  const FakeClock clock = LongAfterNow();
  (void)ExportWithCache(cache, lib, dir / "out.txt", clock);
  (void)ExportWithCache(cache, lib2, dir / "out.txt", clock);
  auto saved = [&] { return LoadFingerprintCache(cache, kTag); };
  auto has = [&](const char* relative) { return saved().Find(dir / relative) != nullptr; };
  ASSERT_EQ(saved().Size(), 5u);

  std::filesystem::remove(dir / "lib/a/y.txt");
  std::filesystem::remove(dir / "lib/b/w.pdf");
  // A walk for PDF files alone shows nothing about the others.
  (void)ExportWithCache(cache, lib, dir / "out.txt", clock, kTag, " *.PDF ; ");
  EXPECT_FALSE(has("lib/b/w.pdf"));
  EXPECT_TRUE(has("lib/b/z.pdf"));
  EXPECT_TRUE(has("lib/a/y.txt")) << "gone, but no walk of this run would have listed it";
  (void)ExportWithCache(cache, lib, dir / "out.txt", clock);
  EXPECT_FALSE(has("lib/a/y.txt"));
  EXPECT_TRUE(has("lib/a/x.txt"));
  EXPECT_TRUE(has("lib2/a/p.txt")) << "lib2 begins like lib but was not walked";
  EXPECT_EQ(saved().Size(), 3u);

  // A root that is not there at all (an unmounted disk) keeps its entries.
  std::filesystem::remove_all(lib2);
  (void)ExportWithCache(cache, lib2, dir / "out.txt", clock);
  EXPECT_TRUE(has("lib2/a/p.txt"));
}

// A library named by a relative path is kept under its files' full paths, so that a run
// started in another folder takes none of them for its own files of the same relative names.
TEST(CachedExport, KeysTheFilesOfARelativeRootByTheirFullPaths) {
  TempDir dir;
  dir.Write("one/lib/f.txt", "from one");
  dir.Write("two/lib/f.txt", "from two");
  const std::string cache = dir / "fingerprints";
  const std::string before = std::filesystem::current_path();
  const FakeClock clock = LongAfterNow();
  for (const char* folder : {"one", "two"}) {
    ASSERT_EQ(::chdir((dir / folder).c_str()), 0);
    const CachedRun run = ExportWithCache(cache, "lib", dir / "out.txt", clock);
    EXPECT_EQ(run.hits, 0u) << folder << ": the other folder's file is another file";
  }
  ASSERT_EQ(::chdir(before.c_str()), 0);
  const FingerprintCache saved = LoadFingerprintCache(cache, kTag);
  EXPECT_EQ(saved.Size(), 2u);
  EXPECT_NE(saved.Find(dir / "one/lib/f.txt"), nullptr);
  EXPECT_NE(saved.Find(dir / "two/lib/f.txt"), nullptr);
  EXPECT_EQ(saved.Find("lib/f.txt"), nullptr);
}

// Hands out CRCs without reading anything, moving the clock on by a fixed step per file,
// and lets the test look at the disk in the middle of a run.
class SlowSource final : public CrcSource {
 public:
  SlowSource(FakeClock& clock, std::function<void(std::size_t)> before_each)
      : clock_(clock), before_each_(std::move(before_each)) {}
  void Start(const FoundFiles&, const std::vector<bool>&) override {}
  FileCrc Get(std::size_t index) override {
    before_each_(index);
    clock_.Advance(25 * kSecond);
    return FileCrc{static_cast<std::uint32_t>(index + 100), 0, std::nullopt};
  }

 private:
  FakeClock& clock_;
  std::function<void(std::size_t)> before_each_;
};

TEST(CachedCrcSource, SavesWhatItLearntEveryMinuteOfALongRun) {
  TempDir dir;
  const std::string cache = dir / "fingerprints";
  FoundFiles files;
  for (std::uint64_t i = 0; i < 8; ++i)
    files.Add("/lib/", "f" + std::to_string(i), FileStamp{1, 100 + i, 1, 10, 10, 0, 0});
  FakeClock clock(1000 * kSecond);
  std::vector<std::size_t> on_disk;  // entries saved before each file was read
  SlowSource inner(
      clock, [&](std::size_t) { on_disk.push_back(LoadFingerprintCache(cache, kTag).Size()); });
  {
    CachedCrcSource source(cache, inner, clock, kTag);
    source.Start(files, std::vector<bool>(files.Count(), true));
    for (std::size_t i = 0; i < files.Count(); ++i) EXPECT_EQ(source.Get(i).crc, i + 100);
    // Each file takes 25 s: saved after the third (75 s), after the sixth (150 s).
    EXPECT_EQ(on_disk, (std::vector<std::size_t>{0, 0, 0, 3, 3, 3, 6, 6}));
    // A run killed here would keep those six; the object going saves the rest.
  }
  const FingerprintCache saved = LoadFingerprintCache(cache, kTag);
  EXPECT_EQ(saved.Size(), 8u);
  const CacheEntry* last = saved.Find("/lib/f7");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->crc, 107u);
  EXPECT_EQ(last->stamp, files.Stamps[7]);
}

TEST(CachedCrcSource, AsksTheInnerSourceForNothingItCanAnswer) {
  // A source that reads ahead must not read the files the cache answers.
  class NeededSource final : public CrcSource {
   public:
    void Start(const FoundFiles&, const std::vector<bool>& needed) override { seen = needed; }
    FileCrc Get(std::size_t index) override {
      asked.push_back(index);
      return FileCrc{7, 0, std::nullopt};
    }
    std::vector<bool> seen;
    std::vector<std::size_t> asked;
  };
  // The four files, file 1 changed since the first listing when changed_nsec is not 0.
  const auto list = [](std::uint32_t changed_nsec) {
    FoundFiles files;
    for (std::uint64_t i = 0; i < 4; ++i) {
      files.Add("/lib/", "f" + std::to_string(i),
                FileStamp{1, i, 1, 10, 10, 0, i == 1 ? changed_nsec : 0});
    }
    return files;
  };
  const FoundFiles files = list(0);
  const FakeClock clock(1000 * kSecond);
  NeededSource inner;
  CachedCrcSource source("", inner, clock, kTag);
  source.Start(files, {true, true, false, true});
  for (std::size_t i : {0, 1, 3}) (void)source.Get(i);
  const FoundFiles again = list(1);
  source.Start(again, {true, true, true, true});
  EXPECT_EQ(inner.seen, (std::vector<bool>{false, true, true, false}));
  for (std::size_t i = 0; i < 4; ++i) (void)source.Get(i);
  EXPECT_EQ(inner.asked, (std::vector<std::size_t>{0, 1, 3, 1, 2}));
}

// Random puts, compactions and drops on a small set of paths, against a plain map.
TEST(FingerprintCache, AgreesWithAPlainMapWhateverTheOrderOfPutsCompactionsAndDrops) {
  struct Model {
    CacheEntry entry;
    bool seen;
  };
  const std::vector<std::string> paths = {"/a/x", "/a/y", "/a/y2", "/ab/x", "/b/x", "/b/y/z"};
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    FingerprintCache cache;
    std::map<std::string, Model> model;
    for (const std::string& path : paths) {  // a loaded cache: nothing met yet
      if (pick(2) == 0) continue;
      const CacheEntry entry{FileStamp{1, pick(9), 1, 1, 1, 0, 0},
                             static_cast<std::uint32_t>(pick(99))};
      ASSERT_TRUE(cache.AppendSorted(path, entry));
      model[path] = {entry, false};
    }
    for (int step = 0; step < 30; ++step) {
      const std::string& path = paths[pick(paths.size())];
      switch (pick(4)) {
        case 0:
        case 1: {
          const CacheEntry entry{FileStamp{2, pick(9), 2, 2, 2, 0, 0},
                                 static_cast<std::uint32_t>(pick(99))};
          cache.Put(path, entry);
          model[path] = {entry, true};
          break;
        }
        case 2:
          cache.Compact();
          if (cache.MarkSeen(path) != nullptr) model.at(path).seen = true;
          break;
        case 3: {
          const std::string prefix = pick(2) ? "/a/" : "/b";
          cache.DropUnseenBelow(prefix, [](std::string_view name) { return name != "y2"; });
          for (auto it = model.begin(); it != model.end();) {
            const bool below = it->first.starts_with(prefix) && !it->first.ends_with("/y2");
            it = below && !it->second.seen ? model.erase(it) : std::next(it);
          }
          break;
        }
      }
    }
    cache.Compact();
    std::map<std::string, CacheEntry> got;
    cache.ForEachSorted([&](std::string_view path, const CacheEntry& e) {
      EXPECT_TRUE(got.empty() || got.rbegin()->first < path) << "in path order";
      got[std::string(path)] = e;
    });
    std::map<std::string, CacheEntry> want;
    for (const auto& [path, m] : model) want[path] = m.entry;
    EXPECT_EQ(got, want);
    EXPECT_EQ(cache.Size(), want.size());
  }
}

// A cache of thousands of paths, where lookups start from the full paths kept of every few
// entries and new paths wait in sorted runs: after each round of puts (new paths and
// replacements, some twice), drops and compactions it agrees with a plain map in every
// lookup, in its size and in its saved form, which reads back the same.
TEST(FingerprintCache, AgreesWithAPlainMapAtTheSizeOfALibrary) {
  std::mt19937_64 random(7);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<std::string> paths;
  for (int folder = 0; folder < 60; ++folder)
    for (int file = 0; file < 100; ++file)
      paths.push_back("/lib/" + std::to_string(folder % 7) + "/f" + std::to_string(folder) + "/" +
                      std::to_string(file * 37 % 100) + ".bin");
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  auto entry_of = [&](std::uint64_t version) {
    return CacheEntry{FileStamp{pick(3), pick(1u << 30), pick(1u << 20),
                                static_cast<std::int64_t>(pick(1u << 31)) - (1 << 30),
                                static_cast<std::int64_t>(version),
                                static_cast<std::uint32_t>(pick(1'000'000'000)),
                                static_cast<std::uint32_t>(pick(1'000'000'000))},
                      static_cast<std::uint32_t>(random())};
  };
  FingerprintCache cache;
  std::map<std::string, CacheEntry> model;
  for (std::size_t i = 0; i < paths.size(); i += 2) {
    const CacheEntry e = entry_of(0);
    ASSERT_TRUE(cache.AppendSorted(paths[i], e));
    model[paths[i]] = e;
  }
  ASSERT_FALSE(cache.AppendSorted(paths[0], entry_of(0)));
  std::map<std::string, bool> seen;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    for (int put = 0; put < 5000; ++put) {
      const std::string& path = paths[pick(paths.size())];
      const CacheEntry e = entry_of(static_cast<std::uint64_t>(round));
      cache.Put(path, e);
      model[path] = e;
      seen[path] = true;
    }
    if (round % 2 == 0) {
      cache.DropUnseenBelow("/lib/3/", [](std::string_view name) { return name != "5.bin"; });
      for (auto it = model.begin(); it != model.end();)
        it = it->first.starts_with("/lib/3/") && !it->first.ends_with("/5.bin") && !seen[it->first]
                 ? model.erase(it)
                 : std::next(it);
    }
    EXPECT_EQ(cache.Size(), model.size());
    cache.Compact();
    EXPECT_EQ(cache.Size(), model.size());
    for (const std::string& path : paths) {
      const CacheEntry* got = cache.Find(path);
      const auto want = model.find(path);
      ASSERT_EQ(got != nullptr, want != model.end()) << path;
      if (got != nullptr) {
        EXPECT_EQ(*got, want->second) << path;
      }
    }
    EXPECT_EQ(cache.Find("/lib/"), nullptr);
    EXPECT_EQ(cache.Find("/zzz"), nullptr);
    EXPECT_EQ(cache.Find(""), nullptr);
    std::map<std::string, CacheEntry> listed;
    cache.ForEachSorted([&](std::string_view path, const CacheEntry& e) {
      EXPECT_TRUE(listed.empty() || listed.rbegin()->first < path);
      listed[std::string(path)] = e;
    });
    EXPECT_EQ(listed, model);
    std::optional<FingerprintCache> read =
        DecodeFingerprintCache(EncodeFingerprintCache(cache, kTag), kTag);
    ASSERT_TRUE(read.has_value());
    std::map<std::string, CacheEntry> reread;
    read->ForEachSorted(
        [&](std::string_view path, const CacheEntry& e) { reread[std::string(path)] = e; });
    EXPECT_EQ(reread, model);
  }
}

// Paths that are prefixes of one another, that differ in one byte above 0x7F or in their last
// byte, around every place where a lookup starts from a full path: each stored one is found
// with its own entry, and every near miss (one byte more, less, or changed either way) only
// where it is stored too, in a cache built entry by entry and in one read back, whatever the
// order of the lookups.
TEST(FingerprintCache, FindsEveryPathAndNoNearMissAmongPathsThatShareTheirFirstBytes) {
  std::vector<std::string> paths = {"/", "/a", "/a/", "/a/b", "/a/b/", "/a/b/c"};
  for (const std::string folder :
       {"/lib/", "/lib/\xd0\x9a/", "/lib/\xd0\x9a\xd0\xb8/", "/lib/z/"}) {
    for (int i = 0; i < 40; ++i) paths.push_back(folder + "f" + std::to_string(i * 7 % 40));
    paths.push_back(folder + "f1\x80");
    paths.push_back(folder + "f1\xff");
    paths.push_back(folder + "f1\x7f");
    paths.push_back(folder.substr(0, folder.size() - 1));
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  FingerprintCache built;
  std::map<std::string, CacheEntry> model;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const CacheEntry e{FileStamp{1, i, i, 1, 1, 0, 0}, static_cast<std::uint32_t>(i * 3 + 1)};
    ASSERT_TRUE(built.AppendSorted(paths[i], e));
    model[paths[i]] = e;
  }
  std::vector<std::string> keys = {"", "\x01", "/\xff", "\xff"};
  for (const std::string& path : paths) {
    keys.push_back(path);
    keys.push_back(path + '\0');
    keys.push_back(path + "\xff");
    keys.push_back(path + "0");
    if (path.empty()) continue;
    keys.push_back(path.substr(0, path.size() - 1));
    for (int delta : {-1, 1}) {
      std::string changed = path;
      changed.back() = static_cast<char>(static_cast<unsigned char>(changed.back()) + delta);
      keys.push_back(changed);
    }
  }
  std::optional<FingerprintCache> read =
      DecodeFingerprintCache(EncodeFingerprintCache(built, kTag), kTag);
  ASSERT_TRUE(read.has_value());
  // Looked up in order, backwards and shuffled: each lookup's search starts where the one
  // before ended.
  std::vector<std::string> backwards(keys.rbegin(), keys.rend()), shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(3));
  for (const FingerprintCache* cache : {&built, &*read}) {
    for (const std::vector<std::string>* order : {&keys, &backwards, &shuffled}) {
      for (const std::string& key : *order) {
        const CacheEntry* got = cache->Find(key);
        const auto want = model.find(key);
        ASSERT_EQ(got != nullptr, want != model.end()) << testing::PrintToString(key);
        if (got != nullptr) {
          EXPECT_EQ(*got, want->second) << testing::PrintToString(key);
        }
      }
    }
  }
}

}  // namespace
}  // namespace morvelin
