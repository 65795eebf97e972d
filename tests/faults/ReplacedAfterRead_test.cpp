// A file another program removes, replaces or writes to after the terminal front end's
// fingerprint workers have read it and before its turn comes. One job opens each file at its
// turn, so it meets the file as it is then; however many jobs read ahead, the run must do
// exactly what one job does: end at a file that is gone, move a replacement that the record
// still describes, leave alone one that it no longer describes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "cli/Commands.h"
#include "platform/Steps.h"
#include "support/CliRun.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::TempDir;

constexpr const char* kContent = "the file that was read";

// A change to the file at path, as another program makes it.
struct Change {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& path)> apply;
  int code;             // the run's exit status
  bool moved;           // whether the file at the name then is at its target
  const char* content;  // what the name (or the target) then holds; nullptr: nothing
};

void ReplaceWith(const TempDir& dir, const std::string& path, const std::string& bytes) {
  const std::string fresh = dir.Write("replacement", bytes);
  ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
}

void WriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

const Change kChanges[] = {
    {"removed", [](const TempDir&, const std::string& path) { ::unlink(path.c_str()); }, kExitError,
     false, nullptr},
    {"replaced by a file of the same content",
     [](const TempDir& dir, const std::string& path) { ReplaceWith(dir, path, kContent); },
     kExitFinished, true, kContent},
    {"replaced by a file of the same length and other content",
     [](const TempDir& dir, const std::string& path) {
       ReplaceWith(dir, path, "THE FILE THAT WAS READ");
     },
     kExitFinished, false, "THE FILE THAT WAS READ"},
    {"written to in place",
     [](const TempDir&, const std::string& path) { WriteInPlace(path, "THE"); }, kExitFinished,
     false, "THE file that was read"},
    {"cut to half",
     [](const TempDir&, const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 11), 0); },
     kExitFinished, false, "the file th"},
    {"grown",
     [](const TempDir&, const std::string& path) {
       WriteInPlace(path, "the file that was read, and more");
     },
     kExitFinished, false, "the file that was read, and more"},
};

struct Result {
  int code = -1;
  std::vector<std::string> err;  // without the closing line's time
  std::string report;
  std::map<std::string, std::string> tree;
};

// Runs args with --jobs jobs in this process and applies change to victim once. jobs 1: the
// change lands as the victim's turn begins (its status text), before the run reads it. More
// jobs: it lands on the worker's thread right after its first read of the victim, which holds
// the run's turn back until the worker is done with the file it opened.
test::CliRun RunChangingOnce(const TempDir& dir, const Change& change, const std::string& victim,
                             std::vector<std::string> args, const std::string& jobs) {
  // Written long before the run, as files waiting to be identified are: a write during the
  // run gives the file another modification time.
  const timespec old_times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, victim.c_str(), old_times, 0), 0);
  std::atomic<bool> changed{false};
  const auto change_once = [&] {
    if (!changed.exchange(true)) change.apply(dir, victim);
  };
  const bool one = jobs == "1";
  const auto tap_turn = [&](Console& console) {
    if (!one) return;
    console.status_tap = [&](std::string_view text) {
      const std::string turn = " Работа с файлом " + victim;
      if (text.size() >= turn.size() && text.substr(text.size() - turn.size()) == turn)
        change_once();
    };
  };
  args.insert(args.end(), {"--jobs", jobs});
  test::CliRun run;
  {
    const test::OnStep on_read(Step::kFileRead, [&](std::string_view path) {
      if (!one && path == victim) change_once();
    });
    run = test::RunCliHere(args, "", tap_turn);
  }
  EXPECT_TRUE(changed);
  return run;
}

// in/a.bin (the file changed) is listed before in/sub/b.bin, which is placed after it.
Result RunChanged(const TempDir& dir, const Change& change, const std::string& jobs) {
  const std::string victim = dir.Write("in/a.bin", kContent);
  dir.Write("in/sub/b.bin", "a file left alone");
  const std::string db =
      dir.Write("db.txt", test::DbLine(kContent, "A") + test::DbLine("a file left alone", "B"));
  const std::string report = dir / "report.csv";
  const test::CliRun run =
      RunChangingOnce(dir, change, victim,
                      {"identify", "--in", dir / "in", "--subdirs", "--db", db, "--to", dir / "lib",
                       "--mode", "0", "--choose", "first", "--quiet", "--report", report},
                      jobs);
  Result result;
  result.code = run.code;
  result.err = test::Lines(run.err);
  if (!result.err.empty()) {
    std::string& last = result.err.back();
    last = last.substr(0, last.rfind(" in "));
  }
  result.report = ReadFileBytes(report);
  result.tree = test::Snapshot(dir.Path());
  result.tree.erase("report.csv");
  return result;
}

TEST(ReplacedAfterRead, AnyNumberOfJobsDoesWithAFileChangedBeforeItsTurnWhatOneJobDoes) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    TempDir one_dir;
    const Result one = RunChanged(one_dir, change, "1");
    // What one job does: the run ends at a file that is gone; a file is placed when its record
    // still describes it and left alone without a word when none does.
    EXPECT_EQ(one.code, change.code) << one.err.back();
    const std::string target = one_dir / "lib/A/a.bin";
    if (change.content == nullptr) {
      EXPECT_FALSE(test::PathExists(one_dir / "in/a.bin"));
      EXPECT_TRUE(test::PathExists(one_dir / "in/sub/b.bin"));  // the run ended before it
    } else {
      EXPECT_EQ(ReadFileBytes(change.moved ? target : one_dir / "in/a.bin"), change.content);
      EXPECT_EQ(test::PathExists(target), change.moved);
      EXPECT_EQ(ReadFileBytes(one_dir / "lib/B/b.bin"), "a file left alone");
    }
    for (const char* jobs : {"2", "8"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      TempDir dir;
      Result many = RunChanged(dir, change, jobs);
      // The same run in another folder: its paths are put in the first one's place.
      const auto same_paths = [&](std::string text) {
        for (std::size_t at; (at = text.find(dir.Path())) != std::string::npos;)
          text.replace(at, dir.Path().size(), one_dir.Path());
        return text;
      };
      for (std::string& line : many.err) line = same_paths(line);
      EXPECT_EQ(many.code, one.code);
      EXPECT_EQ(many.err, one.err);
      EXPECT_EQ(same_paths(many.report), one.report);
      EXPECT_EQ(many.tree, one.tree);
    }
  }
}

// The export reads ahead on workers too (without the cache, every file is read): the database
// it writes, its messages and its exit status are one job's, whatever happens to a file
// between its read ahead and its turn.
struct ExportResult {
  int code = -1;
  std::vector<std::string> err;  // without the closing line
  std::string database;
};

ExportResult ExportChanged(const TempDir& dir, const Change& change, const std::string& jobs) {
  const std::string victim = dir.Write("lib/A/a.bin", kContent);
  dir.Write("lib/B/b.bin", "a file left alone");
  const test::CliRun run = RunChangingOnce(
      dir, change, victim,
      {"export", "--root", dir / "lib", "--out", dir / "out.txt", "--no-cache", "--quiet"}, jobs);
  ExportResult result;
  result.code = run.code;
  result.err = test::Lines(run.err);
  if (!result.err.empty()) result.err.pop_back();
  result.database = test::PathExists(dir / "out.txt") ? ReadFileBytes(dir / "out.txt") : "";
  return result;
}

TEST(ReplacedAfterRead, TheExportWithAnyNumberOfJobsWritesWhatOneJobWrites) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    TempDir one_dir;
    const ExportResult one = ExportChanged(one_dir, change, "1");
    EXPECT_EQ(one.code, change.content == nullptr ? kExitError : kExitFinished);
    for (const char* jobs : {"2", "8"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      TempDir dir;
      ExportResult many = ExportChanged(dir, change, jobs);
      for (std::string& line : many.err)
        for (std::size_t at; (at = line.find(dir.Path())) != std::string::npos;)
          line.replace(at, dir.Path().size(), one_dir.Path());
      EXPECT_EQ(many.code, one.code);
      EXPECT_EQ(many.err, one.err);
      EXPECT_EQ(many.database, one.database);
    }
  }
}

}  // namespace
}  // namespace morvelin
