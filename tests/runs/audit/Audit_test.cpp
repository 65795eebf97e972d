#include "runs/audit/Audit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/Cp1251.h"
#include "core/Scanner.h"
#include "platform/Error.h"
#include "runs/export/Export.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/fingerprints/ParallelCrcSource.h"
#include "support/ChildProcess.h"
#include "support/Mounts.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::DbLine;
using test::RecordingHost;
using test::TempDir;
using test::WriteFile;

constexpr std::string_view kDone = "Операция завершена... ";
constexpr std::string_view kCrcError = "ошибка при вычислении CRC32, файл ";

// Folder names as the cp1251 bytes a database holds.
const std::string kKnigi = "\xCA\xED\xE8\xE3\xE8";  // Книги
const std::string kKnut = "\xCA\xED\xF3\xF2";       // Кнут
const std::string kNovoe = "\xCD\xEE\xE2\xEE\xE5";  // Новое

// What the observer was told about one file.
struct Seen {
  AuditVerdict verdict;
  std::string crc;
  std::string name;
  std::vector<std::string> recorded;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << "{" << static_cast<int>(s.verdict) << " crc=" << s.crc << " name=" << s.name << " in";
  for (const auto& r : s.recorded) os << " " << r;
  return os << "}";
}

class Recorder final : public AuditObserver {
 public:
  void Listed(const FoundFiles& files) override { listing_ = &files; }
  void Fingerprinted(std::size_t index, const FileCrc&) override {
    ++fingerprinted[listing_->Paths.at(index)];
  }
  // The audit tells names as native text; these cases write their databases in cp1251 and
  // compare in it.
  void FileAudited(const AuditedFile& f) override {
    Seen seen{f.verdict, std::string(f.crc_text), NativeToCp1251(f.name), {}};
    for (const auto& name : f.recorded_names) seen.recorded.push_back(NativeToCp1251(name));
    EXPECT_EQ(files.count(std::string(f.path)), 0u) << "told twice of " << f.path;
    files[std::string(f.path)] = seen;
    sizes[std::string(f.path)] = f.size_text;
  }
  void RecordMissing(std::string_view crc, std::string_view size, std::string_view name) override {
    missing.push_back(std::string(crc) + ";" + std::string(size) + ";" + NativeToCp1251(name));
  }

  std::map<std::string, Seen> files;         // by path
  std::map<std::string, std::string> sizes;  // by path
  std::map<std::string, int> fingerprinted;
  std::vector<std::string> missing;  // "crc;size;name", in the order told

 private:
  const FoundFiles* listing_ = nullptr;
};

// Every path below a folder that a file was read from, on whichever thread read it.
class ReadPaths {
 public:
  explicit ReadPaths(std::string below) : below_(std::move(below) + "/") {}
  std::set<std::string> Paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  const std::string below_;
  std::mutex mutex_;
  std::set<std::string> paths_;
  test::OnStep listener_{Step::kFileRead, [this](std::string_view path) {
                           if (!path.starts_with(below_)) return;  // the databases
                           std::lock_guard lock(mutex_);
                           paths_.emplace(path);
                         }};
};

// The record line without its CR LF, as RecordMissing is compared.
std::string Fields(std::string_view content, std::string_view name) {
  std::string line = DbLine(content, name);
  line.resize(line.size() - 2);
  return line;
}

std::string CrcOf(std::string_view content) { return Fields(content, "").substr(0, 11); }

// A library in which every class occurs, with several records and several files for one
// fingerprint ("abc": recorded under A and B, found twice in A and once in C).
struct Library {
  TempDir dir;
  std::string root = dir / "lib";
  std::string db;

  Library() {
    dir.Write("lib/Книги/Кнут/том1.djvu", "123456789");
    dir.Write("lib/A/abc.txt", "abc");
    dir.Write("lib/A/again.txt", "abc");
    dir.Write("lib/C/abc.txt", "abc");
    dir.Write("lib/Старое/m.bin", "moved!");
    dir.Write("lib/X/unknown.bin", "nobody knows me");  // no record of 15 bytes
    dir.Write("lib/X/samesize.bin", "987654321");       // 9 bytes are recorded, not this CRC
    dir.Write("lib/top.txt", "a");                      // its line has no name, so it is no record
    dir.Write("lib/.hidden", "hidden!");
    dir.Write("lib/.git/obj", "in a hidden folder");
    db = dir.Write("db.txt", "// audit test\r\n" + DbLine("123456789", kKnigi + "\\" + kKnut) +
                                 DbLine("abc", "A") + DbLine("gone!!", "G1") + DbLine("abc", "B") +
                                 DbLine("moved!", kNovoe) + DbLine("a", "") +
                                 DbLine("hidden!", "H") + DbLine("in a hidden folder", ".git") +
                                 DbLine("gone!!", "G2"));
  }
  std::string operator/(std::string_view rel) const { return root + "/" + std::string(rel); }
  AuditSettings Settings() const { return AuditSettings{{root}, {db}, "*.*"}; }
};

void ExpectFrameClosed(const RecordingHost& host) {
  EXPECT_TRUE(host.NotebookEnabled());
  EXPECT_EQ(host.LastStatus(), kDone);
}

TEST(AuditLibrary, SortsEveryFileAndRecordAndReadsOnlyFilesWhoseLengthIsRecorded) {
  const Library lib;
  const std::map<std::string, Seen> expected = {
      {lib / "Книги/Кнут/том1.djvu",
       {AuditVerdict::kOk, CrcOf("123456789"), kKnigi + "\\" + kKnut, {}}},
      {lib / "A/abc.txt", {AuditVerdict::kOk, CrcOf("abc"), "A", {}}},
      {lib / "A/again.txt", {AuditVerdict::kOk, CrcOf("abc"), "A", {}}},
      {lib / "C/abc.txt", {AuditVerdict::kMoved, CrcOf("abc"), "C", {"A", "B"}}},
      {lib / "Старое/m.bin",
       {AuditVerdict::kMoved, CrcOf("moved!"), "\xD1\xF2\xE0\xF0\xEE\xE5", {kNovoe}}},
      {lib / "X/unknown.bin", {AuditVerdict::kNew, "", "X", {}}},
      {lib / "X/samesize.bin", {AuditVerdict::kNew, CrcOf("987654321"), "X", {}}},
      {lib / "top.txt", {AuditVerdict::kNew, "", "", {}}},
  };
  const std::set<std::string> read = {lib / "Книги/Кнут/том1.djvu", lib / "A/abc.txt",
                                      lib / "A/again.txt",          lib / "C/abc.txt",
                                      lib / "Старое/m.bin",         lib / "X/samesize.bin"};
  // Hidden entries are not walked, so their records are missing, as are both records of a
  // fingerprint no file has; a record of "abc" is matched wherever the file lies.
  const std::vector<std::string> missing = {Fields("gone!!", "G1"), Fields("hidden!", "H"),
                                            Fields("in a hidden folder", ".git"),
                                            Fields("gone!!", "G2")};

  struct Case {
    const char* name;
    unsigned jobs;  // 0: the run's own reading and listing
  };
  for (const Case c :
       {Case{"read on the run's thread", 0}, Case{"listed and read ahead on threads", 3}}) {
    SCOPED_TRACE(c.name);
    std::optional<ParallelCrcSource> parallel;
    if (c.jobs) parallel.emplace(c.jobs);
    Recorder recorder;
    ReadPaths reads(lib.root);
    RecordingHost host;
    AuditOptions options;
    options.crc_source = parallel ? &*parallel : nullptr;
    options.observer = &recorder;
    options.listing_threads = c.jobs;
    const AuditCounts counts = AuditLibrary(lib.Settings(), host, options);
    if (parallel) parallel->Stop();

    EXPECT_EQ(recorder.files, expected);
    EXPECT_EQ(recorder.missing, missing);
    EXPECT_EQ(reads.Paths(), read) << "only files whose length some record carries are read";
    EXPECT_EQ(recorder.fingerprinted.size(), read.size());
    for (const auto& [path, size] : recorder.sizes)
      EXPECT_EQ(size, test::SizeTextOf(std::filesystem::file_size(path))) << path;
    EXPECT_EQ(counts.ok, 3u);
    EXPECT_EQ(counts.moved, 2u);
    EXPECT_EQ(counts.added, 3u);
    EXPECT_EQ(counts.unreadable, 0u);
    EXPECT_EQ(counts.missing, 4u);
    EXPECT_FALSE(counts.AllOk());
    EXPECT_TRUE(host.Messages().empty());
    ExpectFrameClosed(host);
  }
}

// Reads as the run's own thread does, until the n-th file it is asked for.
class FailingCrcSource final : public CrcSource {
 public:
  explicit FailingCrcSource(int fail_at) : fail_at_(fail_at) {}
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    direct_.Start(files, needed);
  }
  FileCrc Get(std::size_t index) override {
    if (++gets_ == fail_at_) throw Error("the reading failed");
    return direct_.Get(index);
  }

 private:
  DirectCrcSource direct_;
  int fail_at_;
  int gets_ = 0;
};

TEST(AuditLibrary, TheCountsTheCallerKeepsHoldWhatWasFoundWhenAnErrorEndsTheRun) {
  const Library lib;
  {
    Recorder recorder;
    RecordingHost host;
    AuditCounts kept;
    AuditOptions options{nullptr, &recorder, &kept};
    const AuditCounts counts = AuditLibrary(lib.Settings(), host, options);
    EXPECT_EQ(kept.ok, counts.ok);
    EXPECT_EQ(kept.moved, counts.moved);
    EXPECT_EQ(kept.added, counts.added);
    EXPECT_EQ(kept.missing, counts.missing);
    EXPECT_EQ(kept.missing, 4u);
  }
  Recorder recorder;
  RecordingHost host;
  FailingCrcSource failing(4);
  AuditCounts kept;
  kept.ok = 99;  // what a caller's counts held before is not added to
  AuditOptions options{&failing, &recorder, &kept};
  EXPECT_THROW((void)AuditLibrary(lib.Settings(), host, options), Error);
  const std::size_t files = kept.ok + kept.moved + kept.added + kept.unreadable + kept.refused_name;
  EXPECT_GT(files, 0u);
  EXPECT_EQ(files, recorder.files.size()) << "every file told is counted, no other";
  EXPECT_EQ(kept.missing, 0u) << "the records are looked at only after the walk";
  ExpectFrameClosed(host);
}

// Every root is walked with every mask; a file that several listings give is one file,
// read once, and its name is the one its first listing gives.
TEST(AuditLibrary, SeveralRootsMasksAndDatabasesMakeOneComparison) {
  TempDir dir;
  const std::string r1 = dir / "r1", r2 = dir / "r2";
  const std::string a = dir.Write("r1/S/a.txt", "abc");
  const std::string b = dir.Write("r2/S/b.pdf", "123456789");
  const std::string db1 = dir.Write("db1.txt", "//\r\n" + DbLine("abc", "S") + DbLine("x", "Q"));
  const std::string db2 = dir.Write(
      "db2.txt", "//\r\n" + DbLine("123456789", "S") + DbLine("abc", "T") + DbLine("yy", "R"));
  struct Case {
    const char* name;
    std::vector<std::string> roots;
    std::vector<std::string> dbs;
    std::string masks;
    std::map<std::string, AuditVerdict> files;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"two roots, two databases",
       {r1, r2},
       {db1, db2},
       "*.*",
       {{a, AuditVerdict::kOk}, {b, AuditVerdict::kOk}},
       {Fields("x", "Q"), Fields("yy", "R")}},
      {"databases in the other order",
       {r1, r2},
       {db2, db1},
       "*.*",
       {{a, AuditVerdict::kOk}, {b, AuditVerdict::kOk}},
       {Fields("yy", "R"), Fields("x", "Q")}},
      {"masks that overlap",
       {r1, r2},
       {db1, db2},
       "*.*; *.txt;a*",
       {{a, AuditVerdict::kOk}, {b, AuditVerdict::kOk}},
       {Fields("x", "Q"), Fields("yy", "R")}},
      {"a root twice, once ending in /",
       {r1, r1 + "/", r1},
       {db1},
       "*.*",
       {{a, AuditVerdict::kOk}, {r1 + "//S/a.txt", AuditVerdict::kOk}},
       {Fields("x", "Q")}},
      {"one root, the other's records missing",
       {r2},
       {db1, db2},
       "*.pdf",
       {{b, AuditVerdict::kOk}},
       {Fields("abc", "S"), Fields("x", "Q"), Fields("abc", "T"), Fields("yy", "R")}},
      {"no mask", {r1, r2}, {db1}, " ", {}, {Fields("abc", "S"), Fields("x", "Q")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    RecordingHost host;
    const AuditCounts counts =
        AuditLibrary(AuditSettings{c.roots, c.dbs, c.masks}, host, {nullptr, &recorder});
    std::map<std::string, AuditVerdict> verdicts;
    for (const auto& [path, seen] : recorder.files) verdicts[path] = seen.verdict;
    EXPECT_EQ(verdicts, c.files);
    EXPECT_EQ(recorder.missing, c.missing);
    for (const auto& [path, times] : recorder.fingerprinted) EXPECT_EQ(times, 1) << path;
    EXPECT_EQ(counts.ok, c.files.size());
    EXPECT_EQ(counts.missing, c.missing.size());
    ExpectFrameClosed(host);
  }
}

// A file is ok only under the very name an export would write for it.
TEST(AuditLibrary, OkNeedsTheNameAnExportWouldWriteByteForByte) {
  struct Case {
    const char* name;
    std::string folder;       // below the root, native
    std::string record_name;  // cp1251
    std::string root_suffix;
    AuditVerdict verdict;
  };
  const Case cases[] = {
      {"the same name", "Книги/Кнут", kKnigi + "\\" + kKnut, "", AuditVerdict::kOk},
      {"a root ending in /", "Книги/Кнут", kKnigi + "\\" + kKnut, "/", AuditVerdict::kOk},
      {"other letter case", "Книги/Кнут", "\xEA\xED\xE8\xE3\xE8\\\xEA\xED\xF3\xF2", "",
       AuditVerdict::kMoved},
      {"levels joined by /", "Книги/Кнут", kKnigi + "/" + kKnut, "", AuditVerdict::kMoved},
      {"a trailing \\", "Книги/Кнут", kKnigi + "\\" + kKnut + "\\", "", AuditVerdict::kMoved},
      {"a blank before", "Книги/Кнут", " " + kKnigi + "\\" + kKnut, "", AuditVerdict::kMoved},
      {"only the upper level", "Книги/Кнут", kKnigi, "", AuditVerdict::kMoved},
      // An export would leave the file out rather than write "?????": no name compares, but
      // the record still has its file.
      {"letters cp1251 cannot hold", "Ωμέγα", "?????", "", AuditVerdict::kRefusedName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.Write("lib/" + c.folder + "/f.djvu", "123456789");
    const std::string db = dir.Write("db.txt", "//\r\n" + DbLine("123456789", c.record_name));
    Recorder recorder;
    RecordingHost host;
    const AuditCounts counts = AuditLibrary(
        AuditSettings{{dir / "lib" + c.root_suffix}, {db}, "*.*"}, host, {nullptr, &recorder});
    ASSERT_EQ(recorder.files.size(), 1u);
    const Seen& seen = recorder.files.begin()->second;
    EXPECT_EQ(seen.verdict, c.verdict);
    const std::vector<std::string> recorded =
        c.verdict == AuditVerdict::kMoved || c.verdict == AuditVerdict::kRefusedName
            ? std::vector{c.record_name}
            : std::vector<std::string>{};
    EXPECT_EQ(seen.recorded, recorded);
    EXPECT_TRUE(recorder.missing.empty()) << "the record matched the file's fingerprint";
    EXPECT_EQ(counts.AllOk(), c.verdict == AuditVerdict::kOk);
  }
}

// A file cut short while it is read cannot be compared: the run says so as the
// identification run does, counts it, and goes on; its record then has no file.
TEST(AuditLibrary, AFileThatCannotBeReadToTheEndIsUnreadableAndTheRunGoesOn) {
  TempDir dir;
  const std::string big = test::PatternBytes(std::size_t{1} << 20, 7);
  const std::string cut = dir.Write("lib/A/cut.bin", big);
  const std::string kept = dir.Write("lib/B/kept.txt", "abc");
  const std::string db = dir.Write("db.txt", "//\r\n" + DbLine(big, "A") + DbLine("abc", "B"));
  bool truncated = false;
  const test::OnStep cutter(Step::kFileRead, [&](std::string_view path) {
    if (path == cut && !truncated) truncated = ::truncate(cut.c_str(), 0) == 0;
  });
  Recorder recorder;
  RecordingHost host;
  const AuditCounts counts =
      AuditLibrary(AuditSettings{{dir / "lib"}, {db}, "*.*"}, host, {nullptr, &recorder});
  ASSERT_TRUE(truncated);
  EXPECT_EQ(recorder.files.at(cut), (Seen{AuditVerdict::kUnreadable, "", "A", {}}));
  EXPECT_EQ(recorder.files.at(kept), (Seen{AuditVerdict::kOk, CrcOf("abc"), "B", {}}));
  EXPECT_EQ(recorder.missing, std::vector{Fields(big, "A")});
  EXPECT_EQ(host.Messages(), std::vector{std::string(kCrcError) + cut});
  EXPECT_EQ(counts.unreadable, 1u);
  EXPECT_EQ(counts.ok, 1u);
  EXPECT_FALSE(counts.AllOk());
  ExpectFrameClosed(host);
}

TEST(AuditLibrary, ADatabaseThatCannotBeOpenedEndsTheRunBeforeTheWalk) {
  TempDir dir;
  dir.Write("lib/A/a.txt", "abc");
  const std::string good = dir.Write("db.txt", "//\r\n" + DbLine("abc", "A"));
  for (const std::string& bad : {dir / "no-such.txt", dir.MakeDir("a-folder"), std::string()}) {
    SCOPED_TRACE(bad);
    Recorder recorder;
    RecordingHost host;
    EXPECT_THROW((void)AuditLibrary(AuditSettings{{dir / "lib"}, {good, bad}, "*.*"}, host,
                                    {nullptr, &recorder}),
                 Error);
    EXPECT_TRUE(recorder.files.empty());
    EXPECT_TRUE(recorder.missing.empty());
    ExpectFrameClosed(host);
  }
}

// Tests run as root, who reads everything, so each audit here runs in a child that has given
// up root: a file nobody may read is opened, and then ends the run, only when some record
// carries its length.
TEST(AuditLibrary, AFileNobodyMayReadIsOpenedOnlyWhenItsLengthIsRecorded) {
  const std::string secret_content = "nobody may read this";
  struct Case {
    const char* name;
    std::string extra_record;
    bool ends_the_run;
  };
  const Case cases[] = {
      {"its length recorded", DbLine(std::string(secret_content.size(), 'x'), "S"), true},
      {"no record of its length", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    dir.Write("lib/A/open.txt", "abc");
    const std::string secret = dir.Write("lib/S/secret.bin", secret_content);
    const std::string db = dir.Write("db.txt", "//\r\n" + DbLine("abc", "A") + c.extra_record);
    ::chmod(secret.c_str(), 0000);
    const auto outcome = test::RunInChild(
        [&] {
          if (::access(secret.c_str(), R_OK) == 0) return std::string("readable");
          try {
            RecordingHost host;
            const AuditCounts n = AuditLibrary(AuditSettings{{dir / "lib"}, {db}, "*.*"}, host);
            return "ok " + std::to_string(n.ok) + ", new " + std::to_string(n.added) +
                   ", missing " + std::to_string(n.missing);
          } catch (const Error& e) {
            return std::string(e.what());
          }
        },
        /*as_nobody=*/true);
    if (outcome.exit_code == test::kCannotDrop)
      GTEST_SKIP() << "cannot switch to an unprivileged user here; nothing to show as root";
    ASSERT_EQ(outcome.exit_code, 0);
    ASSERT_NE(outcome.text, "readable") << "the unprivileged child can read the secret file";
    const std::string expected =
        c.ends_the_run ? std::string(kCannotOpen) + " \"" + secret + "\": " + SystemReason(EACCES)
                       : "ok 1, new 1, missing 0";
    EXPECT_EQ(outcome.text, expected);
  }
}

// What an export writes, an audit of the same library finds ok, file for file, whatever the
// file system lists and however links lead into folders (each folder is walked once, under
// the name its first way in gives). Files directly in a root are left out: their lines carry
// no name, and a line that short is no record.
TEST(AuditLibrary, AnAuditOfWhatAnExportWroteFindsEverythingOkOnEachFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the file systems needs root";
  TempDir scratch;
  const auto fill = [](const std::string& at) {
    for (int k = 0; k < 40; ++k) {
      const std::string folder =
          at + "/lib/" + (k % 3 ? "Книги/" : "Music/") + std::to_string(k % 5);
      std::filesystem::create_directories(folder);
      WriteFile(folder + "/f" + std::to_string(k) + ".bin",
                test::PatternBytes(100 + k % 7, k % 11));
    }
    std::filesystem::create_directory_symlink("../Music", at + "/lib/Книги/to_music");
  };
  for (const auto kind :
       {test::Fs::kTmpfs, test::Fs::kExt4, test::Fs::kBtrfs, test::Fs::kOverlay}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string m = scratch / ("m" + std::to_string(static_cast<int>(kind)));
    const test::FreshFs fs(kind, scratch.Path(), m, fill);
    ASSERT_TRUE(fs.Ok()) << fs.Why();
    const std::string db = scratch / "export.txt";
    RecordingHost export_host;
    ExportAllFiles(ExportSettings{db, "*.*", {m + "/lib"}, {}}, export_host);
    Recorder recorder;
    RecordingHost host;
    const AuditCounts counts =
        AuditLibrary(AuditSettings{{m + "/lib"}, {db}, "*.*"}, host, {nullptr, &recorder});
    EXPECT_EQ(counts.ok, 40u);
    EXPECT_TRUE(counts.AllOk());
    EXPECT_TRUE(recorder.missing.empty());
  }
}

}  // namespace
}  // namespace morvelin
