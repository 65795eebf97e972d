#include "runs/export/Export.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "platform/Error.h"
#include "platform/ShareLock.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/MarkedFile.h"
#include "support/Mounts.h"
#include "support/RecordOracle.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::PathExists;
using test::RandomBytes;
using test::ReadFileBytes;
using test::RecordingHost;
using test::TempDir;

constexpr std::string_view kDone = "Операция завершена... ";
constexpr std::string_view kLoading = "загружаем базу в списки...";

// Published check values: CRC-32 of "abc" is 0x352441C2, of "123456789" 0xCBF43926.
constexpr std::string_view kAbcLine = "00891568578;000000000003;";
constexpr std::string_view kDigitsFields = "03421780262;000000000009;";
// CRC-32 of "a" is 0xE8B7BE43.
constexpr std::string_view kALine = "03904355907;000000000001;";

// Folder names as the cp1251 bytes a database holds.
constexpr std::string_view kKnigi = "\xCA\xED\xE8\xE3\xE8";  // Книги
constexpr std::string_view kKnut = "\xCA\xED\xF3\xF2";       // Кнут

std::string Header() { return std::string(DatabaseHeader()); }

// The record lines after the header, each without its CR LF; fails the test when the file
// does not begin with the header or a line lacks its CR LF.
std::vector<std::string> RecordLines(const std::string& bytes) {
  std::vector<std::string> lines;
  const std::string header = Header();
  EXPECT_EQ(bytes.substr(0, header.size()), header) << "the file begins with the header";
  std::size_t pos = header.size();
  while (pos < bytes.size()) {
    const auto end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF: " << bytes.substr(pos);
      break;
    }
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> ExtStatuses(const RecordingHost& host) {
  std::vector<std::string> out;
  for (const std::string& s : host.Statuses())
    if (s.rfind("Ext- ", 0) == 0) out.push_back(s);
  return out;
}

std::vector<std::string> NotebookEvents(const RecordingHost& host) {
  std::vector<std::string> out;
  for (const auto& e : host.Events())
    if (e.kind == RecordingHost::Event::kNotebook) out.push_back(e.text);
  return out;
}

// The window after a run that got past opening its output file.
void ExpectEndSteps(const RecordingHost& host) {
  EXPECT_EQ(NotebookEvents(host), (std::vector<std::string>{"off", "on"}));
  EXPECT_EQ(host.LastStatus(), kDone);
}

// The window after a run that stopped before its output file was open.
void ExpectUntouchedWindow(const RecordingHost& host) {
  EXPECT_TRUE(NotebookEvents(host).empty());
  EXPECT_TRUE(host.Statuses().empty());
  EXPECT_TRUE(host.NotebookEnabled());
}

ExportSettings Settings(const std::string& out, const std::string& masks,
                        std::vector<std::string> roots, std::vector<std::string> old = {}) {
  return ExportSettings{out, masks, std::move(roots), std::move(old)};
}

TEST(ExportAllFiles, WritesTheHeaderAndOneFixedWidthLinePerFile) {
  TempDir dir;
  const std::string root = dir / "Библиотека";
  const std::string in_root = dir.Write("Библиотека/a.txt", "abc");
  const std::string empty = dir.Write("Библиотека/Книги/пусто", "");
  const std::string deep = dir.Write("Библиотека/Книги/Кнут/том1.djvu", "123456789");
  const std::string out = dir / "out.txt";

  RecordingHost host;
  ExportAllFiles(Settings(out, "*.*", {root}), host);

  // One file per folder, so the order is fixed: the root's own files, then depth first.
  const std::string expected = Header() + std::string(kAbcLine) + "\r\n" +
                               "00000000000;000000000000;" + std::string(kKnigi) + "\r\n" +
                               std::string(kDigitsFields) + std::string(kKnigi) + "\\" +
                               std::string(kKnut) + "\r\n";
  EXPECT_EQ(ReadFileBytes(out), expected);
  EXPECT_EQ(Header().size(), 150u);
  EXPECT_EQ(kAbcLine.size(), 25u) << "a file directly in the root gets a 25-character line";

  EXPECT_EQ(ExtStatuses(host), (std::vector<std::string>{
                                   "Ext- *.* 1/3 Работа с файлом " + in_root,
                                   "Ext- *.* 2/3 Работа с файлом " + empty,
                                   "Ext- *.* 3/3 Работа с файлом " + deep,
                               }));
  EXPECT_TRUE(host.Messages().empty());
  ExpectEndSteps(host);
  EXPECT_EQ(host.Events().front().text, "off") << "the notebook is disabled before any status";
}

TEST(ExportAllFiles, EveryMaskWalksEveryRootAgain) {
  TempDir dir;
  const std::string root = dir / "r";
  const std::string file = dir.Write("r/S/a.txt", "abc");
  const std::string named_line = std::string(kAbcLine) + "S";
  struct Case {
    const char* name;
    std::string masks;
    std::vector<std::string> roots;
    std::size_t lines;
    std::vector<std::string> ext_masks;  // the mask shown in each "Ext- " text, in order
  };
  const Case cases[] = {
      {"two masks match one file", "*.*;A*", {root}, 2, {"*.*", "A*"}},
      {"blank after ;", "*.txt; a*", {root}, 2, {"*.txt", "a*"}},
      {"blanks and controls around the text", " \t*.txt\r\n", {root}, 1, {"*.txt"}},
      {"trailing ; adds no mask", "*.txt;", {root}, 1, {"*.txt"}},
      {";; adds an empty mask that finds nothing", "*.txt;;", {root}, 1, {"*.txt"}},
      {"no mask matches", "*.pdf", {root}, 0, {}},
      {"empty mask text", "  ", {root}, 0, {}},
      {"no roots", "*.*", {}, 0, {}},
      {"a root twice", "*.*", {root, root}, 2, {"*.*", "*.*"}},
      {"a root that does not exist", "*.*", {dir / "missing", root}, 1, {"*.*"}},
      {"a root ending in /", "*.*", {root + "/"}, 1, {"*.*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / "out.txt";
    RecordingHost host;
    ExportAllFiles(Settings(out, c.masks, c.roots), host);
    EXPECT_EQ(RecordLines(ReadFileBytes(out)), std::vector<std::string>(c.lines, named_line));
    std::vector<std::string> ext;
    for (const std::string& m : c.ext_masks) {
      const std::string shown_path =
          c.roots.back().back() == '/' ? root + "//S/a.txt" : file;  // paths are never tidied
      ext.push_back("Ext- " + m + " 1/1 Работа с файлом " + shown_path);
    }
    EXPECT_EQ(ExtStatuses(host), ext);
    EXPECT_TRUE(host.Messages().empty());
    ExpectEndSteps(host);
  }
}

TEST(ExportNewFiles, PassesOverFilesTheOlderDatabasesDescribe) {
  TempDir dir;
  const std::string root = dir / "lib";
  dir.Write("lib/Книги/known.txt", "abc");
  dir.Write("lib/Книги/Кнут/new.txt", "123456789");
  // Directly in the root: its 25-character line in an older database never loads.
  dir.Write("lib/top.txt", "a");
  const std::string old1 = dir.Write("old1.txt", "// a comment\r\n" + std::string(kAbcLine) +
                                                     "Anything\r\n" + std::string(kALine) + "\r\n");
  const std::string old2 = dir.Write("old2.txt", "");
  const std::string out = dir / "out.txt";

  RecordingHost host;
  ExportNewFiles(Settings(out, "*.*", {root}, {old1, old2}), host);

  EXPECT_EQ(Sorted(RecordLines(ReadFileBytes(out))),
            Sorted({std::string(kALine),
                    std::string(kDigitsFields) + std::string(kKnigi) + "\\" + std::string(kKnut)}));
  const auto statuses = host.Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), kLoading) << "the index is loaded before any walk";
  EXPECT_EQ(ExtStatuses(host).size(), 3u) << "every file gets its status, passed over or not";
  ExpectEndSteps(host);
}

TEST(ExportNewFiles, WithNoOlderDatabasesWritesWhatExportAllFilesWrites) {
  TempDir dir;
  const std::string root = dir / "lib";
  dir.Write("lib/Книги/a.txt", "abc");
  dir.Write("lib/Книги/Кнут/b.txt", "123456789");
  dir.Write("lib/c.bin", RandomBytes(5000, 7));
  const std::string all = dir / "all.txt";
  const std::string fresh = dir / "new.txt";

  RecordingHost all_host, new_host;
  ExportAllFiles(Settings(all, "*.*;*.txt", {root}), all_host);
  ExportNewFiles(Settings(fresh, "*.*;*.txt", {root}), new_host);
  EXPECT_EQ(ReadFileBytes(fresh), ReadFileBytes(all));
  EXPECT_EQ(RecordLines(ReadFileBytes(all)).size(), 5u);
  EXPECT_EQ(new_host.Statuses().front(), kLoading);
}

// The names in a folder, the hidden ones too.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return Sorted(names);
}

// A run that ends with an error leaves the previous database as it was, or none where there
// was none, and nothing beside it: never a short database that reads as a finished one.
TEST(ExportNewFiles, AnOlderDatabaseThatCannotBeOpenedEndsTheRunWithThePreviousOutputWhole) {
  TempDir dir;
  dir.Write("lib/a.txt", "abc");
  const std::string missing = dir / "no-such-database.txt";
  for (const bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "a previous database" : "none");
    const std::string out = dir / "db/out.txt";
    if (previous) dir.Write("db/out.txt", "the previous database");
    RecordingHost host;
    try {
      ExportNewFiles(Settings(out, "*.*", {dir / "lib"}, {missing}), host);
      ADD_FAILURE() << "the run did not end with an error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    if (previous) {
      EXPECT_EQ(ReadFileBytes(out), "the previous database");
      EXPECT_EQ(NamesIn(dir / "db"), std::vector<std::string>{"out.txt"});
      ::unlink(out.c_str());
    } else {
      EXPECT_TRUE(NamesIn(dir / "db").empty());
    }
    ExpectEndSteps(host);
  }
}

// The database a run replaces, met below a root, would get a line for a file that is gone
// once the run ends: the run ends at its turn, saying so, and keeps it whole. A first export
// there finds nothing of its own (its database takes the name only at its end), and so
// describes everything else.
TEST(ExportAllFiles, AnOutputFileInsideTheLibraryEndsTheRunAtItsTurn) {
  TempDir dir;
  const std::string root = dir / "lib";
  dir.Write("lib/a.txt", "abc");  // the root's own files come before the subfolder's
  dir.MakeDir("lib/sub");
  const std::string out = dir / "lib/sub/out.txt";
  {
    RecordingHost host;
    ExportAllFiles(Settings(out, "*.txt", {root}), host);
    EXPECT_EQ(ReadFileBytes(out), Header() + std::string(kAbcLine) + "\r\n");
    ExpectEndSteps(host);
  }
  const std::string first = ReadFileBytes(out);
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    RecordingHost host;
    try {
      StartExport(kind, Settings(out, "*.txt", {root}), host);
      ADD_FAILURE() << "the run described its own output";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(kCannotOpen) + " \"" + out +
                    "\": this is the export's own output file, which lies below a library root");
    }
    EXPECT_EQ(ReadFileBytes(out), first);
    EXPECT_EQ(NamesIn(dir / "lib/sub"), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(ExtStatuses(host).back(), "Ext- *.txt 2/2 Работа с файлом " + out);
    ExpectEndSteps(host);
  }
}

TEST(ExportAllFiles, AnOutputFileThatCannotBeCreatedStopsBeforeTheNotebook) {
  TempDir dir;
  dir.Write("lib/a.txt", "abc");
  dir.MakeDir("folder");
  for (const std::string& out : {std::string(), dir / "missing/out.txt", dir / "folder"}) {
    SCOPED_TRACE(out);
    RecordingHost host;
    try {
      ExportAllFiles(Settings(out, "*.*", {dir / "lib"}), host);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(kCannotCreate, 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("\"" + out + "\""), std::string::npos) << e.what();
    }
    ExpectUntouchedWindow(host);
    EXPECT_TRUE(host.Messages().empty());
  }
}

// The old output is kept whole until the new one replaces it; where it could not be replaced
// (marked immutable, another program writing it, its file system read-only) the user is told
// before anything is made, and it stays as it was.
TEST(ExportAllFiles, AnOldOutputThatCannotBeReplacedIsReportedAndLeftAlone) {
  TempDir dir;
  dir.Write("lib/a.txt", "abc");
  struct Case {
    const char* name;
    std::string out;
    bool needs_root;
  };
  std::vector<Case> cases = {{"held open for writing", dir.Write("held/out.txt", "old"), false},
                             {"immutable", dir.Write("immutable/out.txt", "old"), true},
                             {"read-only file system", dir / "ro/out.txt", true}};
  const int writer = ::open(cases[0].out.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(share_lock::Take(writer, F_WRLCK));
  std::optional<test::MarkedFile> immutable;
  std::optional<test::TmpfsMount> read_only;
  if (::geteuid() == 0) {
    immutable.emplace(cases[1].out, FS_IMMUTABLE_FL);
    ASSERT_TRUE(immutable->Set());
    read_only.emplace(dir / "ro", "size=1m");
    ASSERT_TRUE(read_only->Mounted()) << read_only->Reason();
    dir.Write("ro/out.txt", "old");
    ASSERT_EQ(::mount(nullptr, (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    std::cout << "[ skipped  ] the immutable file and the read-only mount need root\n";
  }
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    for (int kind : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(kind));
      RecordingHost host;
      EXPECT_EQ(StartExport(kind, Settings(c.out, "*.*", {dir / "lib"}), host),
                ExportEnd::kNotBegun);
      EXPECT_EQ(host.Messages(), (std::vector<std::string>{"Файл " + c.out + " не удален!"}));
      ExpectUntouchedWindow(host);
      EXPECT_EQ(ReadFileBytes(c.out), "old");
      const std::string folder = c.out.substr(0, c.out.rfind('/'));
      EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"out.txt"});
    }
  }
  ::close(writer);
}

TEST(ExportNewFiles, AnOutputListedAsAnOlderDatabaseIsRefusedBeforeAnythingChanges) {
  TempDir dir;
  dir.Write("lib/a.txt", "abc");
  const std::string db = std::string(kDigitsFields) + "Name\r\n";
  const std::string out = dir.Write("base.txt", db);
  ASSERT_EQ(::link(out.c_str(), (dir / "hard-link.txt").c_str()), 0);
  struct Case {
    const char* name;
    std::string out, old;
  };
  const Case cases[] = {
      {"same text", out, out},
      {"another spelling", out, dir / "./base.txt"},
      {"a hard link", out, dir / "hard-link.txt"},
      {"neither exists, same text", dir / "none.txt", dir / "none.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    EXPECT_EQ(
        ExportNewFiles(Settings(c.out, "*.*", {dir / "lib"}, {dir / "other.txt", c.old}), host),
        ExportEnd::kNotBegun);
    EXPECT_EQ(host.Messages(),
              (std::vector<std::string>{"Файл " + c.out +
                                        " указан и как выходной, и как старая база! Выгрузка не "
                                        "выполнена."}));
    ExpectUntouchedWindow(host);
    EXPECT_EQ(ReadFileBytes(out), db) << "the older database is kept";
    EXPECT_FALSE(PathExists(dir / "none.txt"));
  }
}

// A tmpfs of 64 KiB mounted inside a TempDir for the length of a test.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& where) : where_(where) {
    std::filesystem::create_directories(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST(ExportAllFiles, AFailedWriteEndsTheRunWithAnErrorAfterTheEndSteps) {
  TempDir dir;
  SmallFileSystem small(dir / "small");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Fill the file system but for a few KiB, then export more lines than fit.
  const std::string filler = dir / "small/filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
    }
    ::close(fd);
    ASSERT_EQ(::truncate(filler.c_str(), 64 * 1024 - 3 * 4096), 0);
  }
  for (int i = 0; i < 400; ++i)
    dir.Write("lib/Длинное имя папки, чтобы строки были длиннее/" + std::to_string(i),
              std::to_string(i));
  const std::string out = dir.Write("small/out.txt", "the previous database");

  RecordingHost host;
  host.record_statuses = false;
  try {
    ExportAllFiles(Settings(out, "*.*", {dir / "lib"}), host);
    ADD_FAILURE() << "a full disk passed for a finished export";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(kCannotWrite) + " \"" + out + "\": " + std::strerror(ENOSPC));
  }
  EXPECT_EQ(NotebookEvents(host), (std::vector<std::string>{"off", "on"}));
  EXPECT_EQ(host.LastStatus(), kDone);
  EXPECT_EQ(ReadFileBytes(out), "the previous database") << "kept whole, nothing cut";
  EXPECT_EQ(NamesIn(dir / "small"), (std::vector<std::string>{"filler", "out.txt"}));
}

TEST(StartExport, TheKindChoosesTheRun) {
  TempDir dir;
  dir.Write("lib/a.txt", "abc");
  struct Case {
    int kind;
    bool ran;
    bool loaded;
  };
  for (const Case& c :
       {Case{0, true, false}, Case{1, true, true}, Case{-1, false, false}, Case{2, false, false}}) {
    SCOPED_TRACE(c.kind);
    const std::string out = dir / ("out" + std::to_string(c.kind + 1));
    RecordingHost host;
    const ExportEnd end = StartExport(c.kind, Settings(out, "*.*", {dir / "lib"}), host);
    EXPECT_EQ(end, c.ran ? ExportEnd::kWritten : ExportEnd::kNotBegun);
    EXPECT_EQ(PathExists(out), c.ran);
    const auto s = host.Statuses();
    EXPECT_EQ(std::find(s.begin(), s.end(), kLoading) != s.end(), c.loaded);
    if (!c.ran) ExpectUntouchedWindow(host);
  }
}

// The hooks a terminal front end plugs in: a CRC source asked once per listing and per
// file, and an observer told of each step.
class ScriptedCrcSource : public CrcSource {
 public:
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    starts.push_back(files.Count());
    all_needed = all_needed && std::all_of(needed.begin(), needed.end(), [](bool b) { return b; });
    needed_sizes_match = needed_sizes_match && needed.size() == files.Count();
  }
  FileCrc Get(std::size_t index) override {
    ++gets;
    if (fail_at && gets == *fail_at) throw Error("worker failed");
    return index == 0 ? FileCrc{0, 1} : FileCrc{0xCBF43926u, 0};
  }
  std::vector<std::size_t> starts;
  bool all_needed = true, needed_sizes_match = true;
  int gets = 0;
  std::optional<int> fail_at;
};

class CountingObserver : public ExportObserver {
 public:
  void Listed(const FoundFiles& files) override { listed.push_back(files.Count()); }
  void Fingerprinted(std::size_t, const FileCrc&) override { ++fingerprinted; }
  void Written(std::size_t index) override { written.push_back(index); }
  std::vector<std::size_t> listed;
  int fingerprinted = 0;
  std::vector<std::size_t> written;
};

TEST(ExportAllFiles, TakesCrcsFromTheSourceAndTellsTheObserver) {
  TempDir dir;
  dir.Write("lib/S/a", "1");
  dir.Write("lib/S/T/b", "22");
  const std::string out = dir / "out.txt";
  {
    ScriptedCrcSource source;
    CountingObserver observer;
    RecordingHost host;
    ExportAllFiles(Settings(out, "*.*;b", {dir / "lib"}), host, {&source, &observer});
    EXPECT_EQ(source.starts, (std::vector<std::size_t>{2, 1}));
    EXPECT_TRUE(source.all_needed && source.needed_sizes_match);
    EXPECT_EQ(observer.listed, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(observer.fingerprinted, 3);
    // File 0 of each listing reads as a read error and is left out.
    EXPECT_EQ(observer.written, (std::vector<std::size_t>{1}));
    const auto lines = RecordLines(ReadFileBytes(out));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 12), "03421780262;");
  }
  {
    ScriptedCrcSource source;
    source.fail_at = 2;
    RecordingHost host;
    const std::string before = ReadFileBytes(out);
    EXPECT_THROW(ExportAllFiles(Settings(out, "*.*", {dir / "lib"}), host, {&source, nullptr}),
                 Error);
    EXPECT_EQ(ReadFileBytes(out), before) << "the previous database stays";
    ExpectEndSteps(host);
  }
}

// A file replaced between the listing and its read is written as it was read: beside its
// CRC-32 stands the length of that content, never the listed length of the file it replaced,
// a pair that would describe no file at all.
TEST(ExportAllFiles, AFileReplacedAfterTheListingIsWrittenWithTheLengthOfWhatWasRead) {
  TempDir dir;
  const std::string file = dir.Write("lib/S/a.txt", "a");
  class Replacing final : public ExportObserver {
   public:
    explicit Replacing(std::string file) : file_(std::move(file)) {}
    void Listed(const FoundFiles&) override {
      test::WriteFile(file_ + ".new", "123456789");
      std::filesystem::rename(file_ + ".new", file_);
    }

   private:
    std::string file_;
  } replacing(file);
  const std::string out = dir / "out.txt";
  RecordingHost host;
  ExportAllFiles(Settings(out, "*.txt", {dir / "lib"}), host, {nullptr, &replacing});
  EXPECT_EQ(RecordLines(ReadFileBytes(out)),
            std::vector<std::string>{std::string(kDigitsFields) + "S"});
}

// Listing on helper threads is only faster: the database, every text shown and its order are
// those of the run's thread listing alone, over many folders, two masks and two roots.
TEST(ExportAllFiles, ListingOnHelperThreadsWritesAndShowsWhatListingAloneDoes) {
  TempDir dir;
  for (int i = 0; i < 30; ++i) {
    const std::string folder = "lib/f" + std::to_string(i % 7) + "/g" + std::to_string(i) + "/";
    dir.Write(folder + "a" + std::to_string(i) + ".bin",
              std::string(static_cast<std::size_t>(i), 'x'));
    dir.Write(folder + "deeper/b.txt", std::to_string(i));
  }
  dir.Write("other/S/c.bin", "c");
  const auto run = [&](unsigned listing_threads) {
    const std::string out = dir / ("out" + std::to_string(listing_threads) + ".txt");
    RecordingHost host;
    ExportOptions options;
    options.listing_threads = listing_threads;
    ExportAllFiles(Settings(out, "*.bin;*.txt", {dir / "lib", dir / "other"}), host, options);
    std::vector<std::string> texts;
    for (const auto& event : host.Events()) texts.push_back(event.text);
    return std::make_pair(ReadFileBytes(out), texts);
  };
  const auto alone = run(0);
  EXPECT_EQ(RecordLines(alone.first).size(), 61u);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " listing threads");
    const auto helped = run(threads);
    EXPECT_EQ(helped.first, alone.first);
    EXPECT_EQ(helped.second, alone.second);
  }
}

// The tool's promise: a library exported by one user identifies another user's anonymous
// copies of the same files, each going under the folder it had in the library.
TEST(ExportThenIdentify, EveryCopyLandsUnderItsOriginalFolder) {
  struct Folder {
    std::string root;    // which of the two roots
    std::string native;  // folder below the root, "/" between levels
    std::string cp1251;  // the name the database must hold, byte for byte
  };
  const std::vector<Folder> folders = {
      {"Первая", "Книги/Кнут", std::string(kKnigi) + "\\" + std::string(kKnut)},
      {"Первая", "Журналы/Ёж/2024", "\xC6\xF3\xF0\xED\xE0\xEB\xFB\\\xA8\xE6\\2024"},
      {"Первая", "Отчёты за год", "\xCE\xF2\xF7\xB8\xF2\xFB \xE7\xE0 \xE3\xEE\xE4"},
      {"Вторая", "docs/a;b", "docs\\a;b"},
      {"Вторая", "Справочник", "\xD1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA"},
  };
  TempDir dir;
  const std::string input = dir.MakeDir("input");
  struct Copy {
    std::string anonymous;  // file name in the input folder
    std::string folder;     // native folder it belongs in
  };
  std::vector<Copy> copies;
  std::map<std::string, std::string> names_by_fields;  // "crc;size;" -> cp1251 name
  int seed = 1;
  for (const Folder& f : folders) {
    for (int i = 0; i < 3; ++i, ++seed) {
      const std::string content = RandomBytes(100 + 997 * seed, seed);
      dir.Write(f.root + "/" + f.native + "/Документ " + std::to_string(i) + ".pdf", content);
      const std::string anonymous = "x" + std::to_string(seed) + ".bin";
      dir.Write("input/" + anonymous, content);
      copies.push_back({anonymous, f.native});
    }
  }
  // A file directly in a root gets an empty name, never loads, so its copy stays put.
  dir.Write("Первая/в корне.txt", "lies in the root");
  dir.Write("input/root-copy.bin", "lies in the root");

  const std::string db = dir / "library.txt";
  RecordingHost export_host;
  ExportAllFiles(Settings(db, "*.*", {dir / "Первая", dir / "Вторая"}), export_host);

  std::vector<std::string> names;
  for (const std::string& line : RecordLines(ReadFileBytes(db))) {
    const auto record = oracle::ParseRecordLine(line);
    if (!record) continue;  // the root file's 25-character line
    EXPECT_EQ(record->CrcField.size(), 11u);
    EXPECT_EQ(record->SizeField.size(), 12u);
    names.emplace_back(record->NameField);
  }
  std::vector<std::string> expected_names;
  for (const Folder& f : folders)
    for (int i = 0; i < 3; ++i) expected_names.push_back(f.cp1251);
  EXPECT_EQ(Sorted(names), Sorted(expected_names));

  const std::string dest = dir / "sorted";
  IdentifySettings identify{input, false, {db}, false, 0, dest};
  RecordingHost identify_host;
  IdentifyFiles(identify, identify_host);
  EXPECT_TRUE(identify_host.Messages().empty());
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.anonymous);
    EXPECT_TRUE(PathExists(dest + "/" + c.folder + "/" + c.anonymous));
    EXPECT_FALSE(PathExists(input + "/" + c.anonymous));
  }
  EXPECT_TRUE(PathExists(input + "/root-copy.bin"));
}

}  // namespace
}  // namespace morvelin
