// Files that another program cuts, removes, grows or replaces while their CRC-32 is being
// computed. The change is made from the step listener right after the first read of the file
// has returned, while every other thread reading it waits at its own first read: it lands
// after one chunk, before any part of the file is read further, in every run. Each change is
// made to a file read by one thread and to one read in parts by several.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/CRC32.h"
#include "runs/export/Export.h"
#include "runs/fingerprints/ParallelCrcSource.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/FileTrees.h"
#include "support/ReferenceCrc.h"
#include "support/RunReport.h"
#include "support/StepListeners.h"
#include "support/Tally.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"

namespace morvelin {
namespace {

using test::DigestOf;
using test::TempDir;
using test::WriteFile;

// The reader takes 256 KiB a chunk. A few chunks are read by one thread; from
// kParallelCrcMinimum on the file is read in parts, each of several chunks here, so that
// every part, the last one too, still has reading to do when the change lands.
struct Size {
  const char* name;
  std::size_t length;
  bool in_parts;
};
const Size kSizes[] = {
    {"read by one thread", std::size_t{3} * 256 * 1024 + 1000, false},
    {"read in parts", static_cast<std::size_t>(kParallelCrcMinimum + kParallelCrcMinimum / 8 + 333),
     true},
};

const std::string kTail(std::size_t{1} << 20, 'g');  // what a growing file gains

// Contents of each length, made once.
const std::string& ContentOf(std::size_t length) {
  static std::map<std::size_t, std::string> contents;
  auto it = contents.find(length);
  if (it == contents.end()) it = contents.emplace(length, test::PatternBytes(length, 7)).first;
  return it->second;
}

void Append(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A change another program makes to a file of the given length while it is being read.
struct Change {
  const char* name;
  std::function<void(const std::string& path, std::size_t length)> apply;
  bool read_error;  // the read falls short of the length taken at opening
  bool grows;       // the file keeps its bytes and gains kTail
  bool removed;     // the name is gone afterwards
};

const Change kChanges[] = {
    {"cut to half",
     [](const std::string& p, std::size_t n) {
       ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(n / 2)), 0);
     },
     true, false, false},
    {"cut by its last byte",
     [](const std::string& p, std::size_t n) {
       ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(n - 1)), 0);
     },
     true, false, false},
    {"emptied", [](const std::string& p, std::size_t) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); },
     true, false, false},
    // An open file keeps its content after its name is removed or given to another file.
    {"removed", [](const std::string& p, std::size_t) { ASSERT_EQ(::unlink(p.c_str()), 0); }, false,
     false, true},
    {"replaced under its name",
     [](const std::string& p, std::size_t) {
       const std::string other = p + ".new";
       WriteFile(other, "a different, short file");
       ASSERT_EQ(::rename(other.c_str(), p.c_str()), 0);
     },
     false, false, false},
    {"grown", [](const std::string& p, std::size_t) { Append(p, kTail); }, false, true, false},
};

// Makes change once, when the first read of path has returned. Until it is made, every
// thread reading path waits at its own first read, so no part of the file has been read past
// its first chunk when it lands. Lives around one reading of path.
class ChangeAfterFirstRead {
 public:
  ChangeAfterFirstRead(std::string path, std::function<void()> change)
      : path_(std::move(path)), change_(std::move(change)) {}

  bool Changed() const {
    std::lock_guard lock(mutex_);
    return changed_;
  }
  // The threads that read the file.
  int Readers() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(readers_.size());
  }

 private:
  void Read(std::string_view path) {
    if (path != path_) return;
    std::lock_guard lock(mutex_);
    if (!readers_.insert(std::this_thread::get_id()).second) return;
    if (!changed_) {
      change_();
      changed_ = true;
    }
  }

  const std::string path_;
  const std::function<void()> change_;
  mutable std::mutex mutex_;
  std::set<std::thread::id> readers_;
  bool changed_ = false;
  // Last: installed once everything above exists, removed before any of it goes.
  test::OnStep listener_{Step::kFileRead, [this](std::string_view path) { Read(path); }};
};

// The change was made, and a file that keeps its bytes was read in parts where it should be
// (a cut may stop the other parts before they read).
void ExpectChanged(const ChangeAfterFirstRead& at, const Size& size, const Change& change) {
  EXPECT_TRUE(at.Changed()) << "the file was not read";
  if (size.in_parts && !change.read_error) {
    EXPECT_GE(at.Readers(), 2);
  }
}

// What the tests below rest on: the file of each size is read by the threads it is meant for,
// and each of them reads it more than once, so a change after its first read lands mid-read.
TEST(ChangingFiles, EachFileIsReadBySeveralReadsOfEachThreadReadingIt) {
  TempDir dir;
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    const std::string path = dir.Write("whole.bin", ContentOf(size.length));
    std::mutex mutex;
    std::map<std::thread::id, int> reads;
    FileCrc crc;
    {
      const test::OnStep listener(Step::kFileRead, [&](std::string_view read) {
        std::lock_guard lock(mutex);
        if (read == path) ++reads[std::this_thread::get_id()];
      });
      crc = FileCrc32(path);
    }
    EXPECT_EQ(crc.error, 0);
    EXPECT_EQ(crc.crc, test::ReferenceCrc32(ContentOf(size.length)));
    if (size.in_parts) {
      EXPECT_GE(reads.size(), 2u) << "read by one thread";
    } else {
      EXPECT_EQ(reads.size(), 1u);
    }
    for (const auto& [thread, count] : reads) EXPECT_GE(count, 2);
  }
}

TEST(ChangingFiles, FileCrc32ReadsExactlyTheBytesThereWereWhenItOpenedOrReportsAReadError) {
  test::Tally tally;
  TempDir dir;
  const std::string path = dir / "big.bin";
  for (const Size& size : kSizes) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(size.name) + ", " + change.name);
      ::unlink(path.c_str());
      WriteFile(path, ContentOf(size.length));
      FileCrc crc;
      {
        const ChangeAfterFirstRead at(path, [&] { change.apply(path, size.length); });
        crc = FileCrc32(path);
        ++tally.faults;
        ExpectChanged(at, size, change);
      }
      if (change.read_error) {
        EXPECT_EQ(crc.error, 1);
        EXPECT_EQ(crc.crc, 0u);
      } else {
        EXPECT_EQ(crc.error, 0);
        EXPECT_EQ(crc.crc, test::ReferenceCrc32(ContentOf(size.length)));
      }
    }
  }
}

// The identification run: a cut file is reported and left; a removed or grown one was
// identified from what it held when it was opened, which it no longer is, so its move is
// reported as failed and a grown one stays whole where it was (a writer still at work on it
// keeps writing to the file it has open). Either way the run goes on to the next file.
TEST(ChangingFiles, TheIdentificationRunReportsOrPlacesAFileChangedWhileRead) {
  test::Tally tally;
  const std::string small = "a small known file, placed after the big one";
  for (const Size& size : kSizes) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(size.name) + ", " + change.name);
      TempDir dir;
      const std::string big = dir / "in/big.bin";
      const std::string& content = ContentOf(size.length);
      IdentifySettings settings;
      settings.input_folder = dir / "in";
      settings.include_subfolders = true;  // in/sub comes after every file of in/ itself
      settings.destination_root = dir / "lib";
      settings.database_files = {
          dir.Write("db.txt", test::DbLine(content, "Big") + test::DbLine(small, "Small"))};
      dir.Write("in/sub/small.pdf", small);
      WriteFile(big, content);
      test::RunReport report;
      {
        const ChangeAfterFirstRead at(big, [&] { change.apply(big, size.length); });
        report = test::Capture([&](test::RecordingHost& host) { IdentifyFiles(settings, host); });
        ++tally.faults;
        ExpectChanged(at, size, change);
      }
      EXPECT_EQ(report.error, "");
      EXPECT_EQ(report.last_status, "Операция завершена... ");

      const std::string target = dir / "lib/Big/big.bin";
      if (change.read_error) {
        EXPECT_EQ(report.messages,
                  std::vector<std::string>{"ошибка при вычислении CRC32, файл " + big});
        EXPECT_FALSE(test::PathExists(target));
        EXPECT_TRUE(test::PathExists(big));
      } else if (change.removed || change.grows) {
        EXPECT_EQ(report.messages,
                  std::vector<std::string>{"Ошибка переноса файла!(Error) " + big});
        EXPECT_FALSE(test::PathExists(target));
        if (change.grows) {
          ++tally.checked;
          const auto stayed = test::DigestOfFile(big);
          EXPECT_EQ(stayed.value_or(test::Digest{}), DigestOf(content + kTail));
          if (!stayed) ++tally.lost;
        }
      } else {
        // Replaced under its name: what was read is the old file, and the other program's
        // file now under that name must exist once, intact, wherever the run left it.
        test::ExpectOnceAt(tally, DigestOf("a different, short file"), {big, target});
      }
      // The file after it is handled as ever.
      const int where = test::ExpectOnceAt(tally, DigestOf(small),
                                           {dir / "in/sub/small.pdf", dir / "lib/Small/small.pdf"});
      EXPECT_EQ(where, 1);
    }
  }
}

// With workers reading ahead, the change lands while a worker reads the file, before the
// run's turn comes to it; one job reading each file at its turn would meet the file as the
// change left it. So the run must do what one job does when the change is made just before
// the turn: the same messages, the same error, the same files where they are.
TEST(ChangingFiles, ReadAheadTheRunDoesWhatOneJobDoesWithTheFileAsItIsAtItsTurn) {
  test::Tally tally;
  const std::string small = "a small known file, placed after the big one";
  struct Outcome {
    test::RunReport report;
    std::map<std::string, test::Digest> files;  // relative path -> content
  };
  // jobs 1: the change lands as the big file's turn begins (its status text), before it is
  // read. More: right after a worker's first read of it (the run waits for that worker).
  const auto run = [&](const TempDir& dir, const Size& size, const Change& change, unsigned jobs) {
    const std::string big = dir / "in/big.bin";
    const std::string& content = ContentOf(size.length);
    IdentifySettings settings;
    settings.input_folder = dir / "in";
    settings.include_subfolders = true;
    settings.destination_root = dir / "lib";
    settings.database_files = {
        dir.Write("db.txt", test::DbLine(content, "Big") + test::DbLine(small, "Small"))};
    dir.Write("in/sub/small.pdf", small);
    WriteFile(big, content);
    class ChangeAtTurn : public test::RecordingHost {
     public:
      std::function<void(std::string_view)> on_status;
      void ShowStatus(std::string_view text) override {
        if (on_status) on_status(text);
        RecordingHost::ShowStatus(text);
      }
    } host;
    const auto change_now = [&] { change.apply(big, size.length); };
    std::optional<ChangeAfterFirstRead> after_read;
    std::optional<ParallelCrcSource> workers;
    IdentifyOptions options;
    if (jobs == 1) {
      host.on_status = [&, done = false](std::string_view text) mutable {
        const std::string turn = " Работа с файлом " + big;
        if (!done && text.size() > turn.size() && text.substr(text.size() - turn.size()) == turn) {
          done = true;
          change_now();
        }
      };
    } else {
      after_read.emplace(big, change_now);
      workers.emplace(jobs);
      options.crc_source = &*workers;
    }
    Outcome outcome;
    try {
      IdentifyFiles(settings, host, options);
    } catch (const std::exception& e) {
      outcome.report.error = e.what();
    }
    if (workers) workers->Stop();
    if (after_read) {
      EXPECT_TRUE(after_read->Changed());
    }
    outcome.report.messages = host.Messages();
    for (const auto& [path, state] : test::SnapshotTree(dir.Path()).files)
      outcome.files[path] = state.digest;
    return outcome;
  };
  for (const Size& size : kSizes) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(size.name) + ", " + change.name);
      TempDir one_dir;
      const Outcome one = run(one_dir, size, change, 1);
      TempDir dir;
      Outcome many = run(dir, size, change, 4);
      ++tally.faults;
      const auto same_paths = [&](std::string text) {
        for (std::size_t at; (at = text.find(dir.Path())) != std::string::npos;)
          text.replace(at, dir.Path().size(), one_dir.Path());
        return text;
      };
      for (std::string& m : many.report.messages) m = same_paths(m);
      EXPECT_EQ(many.report.messages, one.report.messages);
      EXPECT_EQ(same_paths(many.report.error), one.report.error);
      EXPECT_EQ(many.files, one.files);
    }
  }
}

// The export: a file cut while read is left out without a word; a removed, replaced or
// grown one is written with the CRC-32 of the bytes it had when it was opened and the
// length it was listed with, which is one consistent record of that file.
TEST(ChangingFiles, TheExportLeavesOutACutFileAndRecordsTheOthersAsTheyWere) {
  test::Tally tally;
  const std::string small = "written after the big one";
  for (const Size& size : kSizes) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(size.name) + ", " + change.name);
      TempDir dir;
      const std::string big = dir / "lib/big.bin";
      const std::string& content = ContentOf(size.length);
      ExportSettings settings;
      settings.output_path = dir / "out.txt";
      settings.mask_text = "*.*";
      settings.library_roots = {dir / "lib"};
      dir.Write("lib/sub/small.pdf", small);
      WriteFile(big, content);
      test::RunReport report;
      {
        const ChangeAfterFirstRead at(big, [&] { change.apply(big, size.length); });
        report = test::Capture([&](test::RecordingHost& host) { ExportAllFiles(settings, host); });
        ++tally.faults;
        ExpectChanged(at, size, change);
      }
      EXPECT_EQ(report.error, "");
      EXPECT_TRUE(report.messages.empty());
      const std::string db = test::ReadFileBytes(settings.output_path);
      const std::string body = db.substr(db.find("\r\n") + 2);
      const std::string small_line = test::DbLine(small, "sub");
      if (change.read_error) {
        EXPECT_EQ(body, small_line);
      } else {
        EXPECT_EQ(body, test::DbLine(content, "") + small_line);
      }
      // The export changes no library file: whatever the other program left is as it left it.
      ++tally.checked;
      EXPECT_EQ(test::ReadFileBytes(dir / "lib/sub/small.pdf"), small);
    }
  }
}

}  // namespace
}  // namespace morvelin
