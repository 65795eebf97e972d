// A low limit on open descriptors: a tree far deeper than the limit is still walked whole,
// and a run that cannot open what it needs ends with an error, never with a short list.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FileTrees.h"
#include "support/ReferenceCrc.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::DigestOf;
using test::TempDir;

struct File {
  std::string rel;  // below in/
  std::string content;
  std::string name;  // its record's name (cp1251, ASCII here)
};

// A library below in/ and a database that names each of its files.
struct Library {
  TempDir dir;
  std::vector<File> files;
  std::string db;

  explicit Library(std::vector<File> with) : files(std::move(with)) {
    std::string text = "// descriptors\r\n";
    for (const File& f : files) {
      dir.Write("in/" + f.rel, f.content);
      text += test::DbLine(f.content, f.name);
    }
    db = dir.Write("db.txt", text);
  }
};

// A chain of depth folders L below in/, a file f in each: in/f, in/L/f, in/L/L/f, ...
std::vector<File> Chain(int depth) {
  std::vector<File> files;
  std::string rel;
  for (int i = 0; i < depth; ++i) {
    files.push_back({rel + "f", "level " + std::to_string(i), "Level" + std::to_string(i)});
    rel += "L/";
  }
  return files;
}

std::string FolderOf(const std::string& rel) {
  std::string folder = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.rfind('/'));
  std::replace(folder.begin(), folder.end(), '/', '\\');
  return folder;
}

// UBSan's check of a virtual call tests memory through a pipe of its own. Given no spare
// descriptor, it reports an "invalid vptr" and ends the program before the program's own
// error can be shown: a failure too, not a silent success, but with the sanitizer's words.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer build always has UBSan beside ASan
#else
constexpr bool kSanitized = false;
#endif

// A run that did not finish said why: the front end's error, or under the sanitizers theirs.
void ExpectAnError(const test::ProgramRun& run) {
  if (kSanitized && run.err.find("runtime error: ") != std::string::npos) return;
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("morvelin-cli: "), std::string::npos) << run.err;
}

bool LimitDescriptors(rlim_t count) {
  const rlimit limit{count, count};
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

test::ProgramRun Cli(const TempDir& scratch, std::vector<std::string> args, rlim_t limit) {
  args.insert(args.begin(), MORVELIN_CLI_PATH);
  return test::RunProgramInChild(args, scratch.Path(),
                                 {.prepare = [limit] { return LimitDescriptors(limit); }});
}

TEST(DescriptorLimit, ATreeFarDeeperThanTheLimitIsExportedAndIdentifiedWhole) {
  // 64 descriptors, 300 folder levels: one open folder per level would run out at about 60.
  constexpr rlim_t kLimit = 64;
  Library t(Chain(300));
  test::Tally tally;
  TempDir out;
  {
    SCOPED_TRACE("export");
    ++tally.faults;
    const auto run =
        Cli(out, {"export", "--root", t.dir / "in", "--out", out / "out.txt", "--quiet"}, kLimit);
    EXPECT_EQ(run.code, 0) << run.err;
    // Depth first: every level's line, top to bottom.
    std::vector<std::string> expected;
    for (const File& f : t.files) expected.push_back(test::DbLine(f.content, FolderOf(f.rel)));
    EXPECT_EQ(test::RecordLines(test::ReadFileBytes(out / "out.txt")), expected);
  }
  {
    SCOPED_TRACE("identify");
    ++tally.faults;
    const auto run = Cli(out,
                         {"identify", "--in", t.dir / "in", "--subdirs", "--db", t.db, "--to",
                          t.dir / "lib", "--choose", "first", "--quiet"},
                         kLimit);
    EXPECT_EQ(run.code, 0) << run.err;
    for (const File& f : t.files) {
      SCOPED_TRACE(f.rel);
      EXPECT_EQ(test::ExpectOnceAt(tally, DigestOf(f.content),
                                   {t.dir / ("in/" + f.rel), t.dir / ("lib/" + f.name + "/f")}),
                1);
    }
  }
}

// Whatever the limit, a run either does all of its work and exits 0, or ends with an error
// and exit 1; never does it exit 0 having left folders out. The smallest limits leave no room
// for the export's first folder, and that is the walk's own error.
TEST(DescriptorLimit, EveryLimitEitherFinishesTheWholeRunOrEndsWithAnError) {
  const std::vector<File> files = {
      {"top.pdf", "at the top", "Top"},       {"a/one.pdf", "in a", "One"},
      {"a/b/two.pdf", "in a/b", "Two"},       {"a/b/c/three.pdf", "in a/b/c", "Three"},
      {"s/side.pdf", "in a sibling", "Side"},
  };
  std::vector<std::string> expected;
  for (const File& f : files) expected.push_back(test::DbLine(f.content, FolderOf(f.rel)));
  std::sort(expected.begin(), expected.end());

  test::Tally tally;
  bool walk_failed = false;
  // Below 4 not even the dynamic loader has a descriptor to spare.
  for (rlim_t limit = 4; limit <= 16; ++limit) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    Library t(files);
    TempDir out;
    ++tally.faults;
    const auto exported =
        Cli(out, {"export", "--root", t.dir / "in", "--out", out / "out.txt", "--quiet"}, limit);
    if (exported.code == 0) {
      auto lines = test::RecordLines(test::ReadFileBytes(out / "out.txt"));
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(lines, expected);
    } else {
      ExpectAnError(exported);
      walk_failed |= exported.err.find("\"" + t.dir / "in/" + "\": " + std::strerror(EMFILE)) !=
                     std::string::npos;
    }

    ++tally.faults;
    const auto identified = Cli(out,
                                {"identify", "--in", t.dir / "in", "--subdirs", "--db", t.db,
                                 "--to", t.dir / "lib", "--choose", "first", "--quiet"},
                                limit);
    if (identified.code != 0) ExpectAnError(identified);
    for (const File& f : files) {
      SCOPED_TRACE(f.rel);
      const std::string file_name = f.rel.substr(f.rel.rfind('/') + 1);
      const int where = test::ExpectOnceAt(
          tally, DigestOf(f.content),
          {t.dir / ("in/" + f.rel), t.dir / ("lib/" + f.name + "/" + file_name)});
      if (identified.code == 0) {
        EXPECT_EQ(where, 1) << "left behind by a run that exited 0";
      }
    }
  }
  if (!kSanitized) {
    EXPECT_TRUE(walk_failed) << "no limit made the walk itself fail";
  }
}

// Members wait with their files open until a sync covers them, written ahead (a zip) or at
// their archive's turn (a tar): under a low limit fewer wait, and every one is still placed.
TEST(DescriptorLimit, HundredsOfRecordedMembersAreEachExtractedUnderALowLimit) {
  constexpr rlim_t kLimit = 64;
  constexpr int kMembers = 300;
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    TempDir t;
    std::string db = "// members\r\n";
    std::vector<std::pair<std::string, std::string>> expected;  // target below lib/, content
    for (const char* kind : {"zip", "tar"}) {
      for (int i = 0; i < kMembers; ++i) {
        const std::string name = std::string(kind) + std::to_string(i) + ".txt";
        const std::string content = std::string(kind) + " member " + std::to_string(i);
        const std::string folder = "M" + std::to_string(i % 7);
        t.Write(std::string("src/") + kind + "/" + name, content);
        db += test::DbLine(content, folder);
        expected.emplace_back(folder + "/" + name, content);
      }
    }
    t.Write("db.txt", db);
    t.MakeDir("in");
    test::ShellIn(t / "src",
                  "cd zip && zip -q ../../in/pack.zip * && cd ../tar && tar -cf "
                  "../../in/pack.tar *");
    const auto run = Cli(t,
                         {"identify", "--in", t / "in", "--archives", "--db", t / "db.txt", "--to",
                          t / "lib", "--jobs", jobs, "--quiet"},
                         kLimit);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("(Error)"), std::string::npos) << run.err;
    for (const auto& [rel, content] : expected) {
      const std::string at = t / ("lib/" + rel);
      ASSERT_TRUE(std::filesystem::exists(at)) << at;
      EXPECT_EQ(test::ReadFileBytes(at), content) << at;
    }
  }
}

}  // namespace
}  // namespace morvelin
