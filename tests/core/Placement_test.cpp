/*
 * Checks how a file gets its place below a root folder. PlacementTarget forms the path from root,
 * mode, database name and source path, and gives "" where there must be no target; PlaceFile moves
 * the file there, or in a dry run foretells the outcome; PlaceMessage turns the outcome into text.
 * The PlaceFile tests work in a TempDir and look at the files as well as the outcome, because a
 * refused move must leave both sides as they were. The later ones build the states that a killed
 * move across file systems leaves, told by a mark in an extended attribute, and check when
 * PlaceFile may finish such a move.
 */
#include "core/Placement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRC32.h"
#include "platform/FileSystem.h"
#include "support/MoveMark.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::PathExists;
using test::ReadFileBytes;
using test::TempDir;

// "Книги\Справочник" as a database stores it (Windows-1251 bytes).
const std::string kBooksHandbook =
    "\xCA\xED\xE8\xE3\xE8"
    "\\"
    "\xD1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA";

TEST(PlacementTarget, ACyrillicTwoLevelNameInEveryMode) {
  struct Case {
    std::string_view name;
    int mode;
    std::string_view target;
  };
  // The name is turned from cp1251 into UTF-8. Mode 0 makes each "\" a folder level and keeps the
  // file's own name. The other modes make it "_", so the file lies in the root itself: mode 1
  // replaces the base name, modes 2 and 3 put the database name before or after it with "_="
  // between.
  static constexpr Case kCases[] = {
      {"into folders", 0, "/e/lib/Книги/Справочник/report.pdf"},
      {"rename", 1, "/e/lib/Книги_Справочник.pdf"},
      {"name left", 2, "/e/lib/Книги_Справочник_=report.pdf"},
      {"name right", 3, "/e/lib/report_=Книги_Справочник.pdf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlacementTarget("/e/lib", c.mode, kBooksHandbook, "/d/in/report.pdf"), c.target);
  }
}

TEST(PlacementTarget, FileNameExtensionAndBaseName) {
  struct Case {
    std::string_view name, source;
    std::string_view mode0, mode1, mode2, mode3;
  };
  // The extension runs from the last dot of the file name and includes that dot: "a.b.zip" is
  // "a.b" and ".zip", so mode 3 gives "a.b_=N.zip". For ".profile" the base name is empty and the
  // whole name is the extension, hence "N.profile" in mode 1. Dots in the folder part do not
  // count.
  static constexpr Case kCases[] = {
      {"no extension", "/d/in/README", "/r/N/README", "/r/N", "/r/N_=README", "/r/README_=N"},
      {"ends with a dot", "/d/in/a.", "/r/N/a.", "/r/N.", "/r/N_=a.", "/r/a_=N."},
      {"only a leading dot", "/d/in/.profile", "/r/N/.profile", "/r/N.profile", "/r/N_=.profile",
       "/r/_=N.profile"},
      {"several dots", "/d/in/a.b.zip", "/r/N/a.b.zip", "/r/N.zip", "/r/N_=a.b.zip",
       "/r/a.b_=N.zip"},
      {"dot only in the folder", "/d/in.x/README", "/r/N/README", "/r/N", "/r/N_=README",
       "/r/README_=N"},
      {"colon is a name character", "/d/in/c:d.txt", "/r/N/c:d.txt", "/r/N.txt", "/r/N_=c:d.txt",
       "/r/c:d_=N.txt"},
      {"no folder in the source", "x.rar", "/r/N/x.rar", "/r/N.rar", "/r/N_=x.rar", "/r/x_=N.rar"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlacementTarget("/r", 0, "N", c.source), c.mode0);
    EXPECT_EQ(PlacementTarget("/r", 1, "N", c.source), c.mode1);
    EXPECT_EQ(PlacementTarget("/r", 2, "N", c.source), c.mode2);
    EXPECT_EQ(PlacementTarget("/r", 3, "N", c.source), c.mode3);
  }
}

TEST(PlacementTarget, RootAndNameAreJoinedAsTheyStand) {
  struct Case {
    std::string_view name, root;
    int mode;
    std::string_view db_name, target;
  };
  // One "/" goes between root and name, and nothing is tidied: "/e/lib/" gives a double slash, and
  // an empty root gives a path from "/". An absolute-looking name thus still lands below the root.
  // Byte 98 has no character in cp1251 and becomes U+0098, the two bytes C2 98.
  static constexpr Case kCases[] = {
      {"root ending in /", "/e/lib/", 0, "A", "/e/lib//A/report.pdf"},
      {"root ending in / renamed", "/e/lib/", 1, "A", "/e/lib//A.pdf"},
      {"empty root", "", 0, "A\\B", "/A/B/report.pdf"},
      {"empty root renamed", "", 1, "A\\B", "/A_B.pdf"},
      {"slash kept in mode 0", "/r", 0, "a/b", "/r/a/b/report.pdf"},
      {"deep name", "/r", 0, "A\\B\\C", "/r/A/B/C/report.pdf"},
      {"three dots are a name", "/r", 1, "...", "/r/....pdf"},
      {"dots inside a piece", "/r", 0, "a..b\\..c", "/r/a..b/..c/report.pdf"},
      {"leading separator stays below the root", "/r", 0, "\\etc", "/r//etc/report.pdf"},
      {"absolute-looking name stays below the root", "/r", 0, "/etc", "/r//etc/report.pdf"},
      {"empty name in mode 0 lands in the root", "/r", 0, "", "/r//report.pdf"},
      {"empty name renamed keeps the extension", "/r", 1, "", "/r/.pdf"},
      {"undefined cp1251 byte", "/r", 1, "\x98", "/r/\xC2\x98.pdf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlacementTarget(c.root, c.mode, c.db_name, "/d/in/report.pdf"), c.target);
  }
}

TEST(PlacementTarget, NoTargetOutsideTheRootOrForAnUnknownMode) {
  struct Case {
    std::string_view name;
    int mode;
    std::string_view db_name, source;
  };
  // A piece that is exactly ".." is refused in the flat modes too, although "x\..\y" would only
  // become "x_.._y" there. "README." has "." as its extension, so the name "." in mode 1 would
  // give "..". The NUL row states its length because a view made from the literal alone would stop
  // at the NUL and hold just "a".
  static const Case kCases[] = {
      {"parent between slashes", 0, "x/../../y", "/d/in/report.pdf"},
      {"parent between slashes renamed", 1, "x/../../y", "/d/in/report.pdf"},
      {"parent between backslashes", 0, "x\\..\\..\\y", "/d/in/report.pdf"},
      {"parent between backslashes flat", 2, "x\\..\\y", "/d/in/report.pdf"},
      {"parent alone", 0, "..", "/d/in/report.pdf"},
      {"parent alone renamed", 3, "..", "/d/in/report.pdf"},
      {"parent at the end", 1, "a/..", "/d/in/report.pdf"},
      {"mixed separators", 0, "a\\../b", "/d/in/report.pdf"},
      {"mode below range", -1, "N", "/d/in/report.pdf"},
      {"mode above range", 4, "N", "/d/in/report.pdf"},
      // Name and extension join into "..": the folder above the root, or the root.
      {"a dot and a dot extension", 1, ".", "/d/in/README."},
      {"a dot piece and a dot extension", 1, "a/.", "/d/in/README."},
      {"NUL in the name", 0, std::string_view("a\0b", 3), "/d/in/report.pdf"},
      // The flat modes put the file in the root itself: a "/" would make a folder below it.
      {"slash in mode 1", 1, "a/b", "/d/in/report.pdf"},
      {"slash in mode 2", 2, "a/b", "/d/in/report.pdf"},
      {"slash in mode 3", 3, "a/b", "/d/in/report.pdf"},
      {"absolute-looking name renamed", 1, "/A/b", "/d/in/f.txt"},
      {"name a slash, no extension", 1, "/", "/d/in/README"},
      {"name ending in a slash, no extension", 1, "a/", "/d/in/README"},
      {"name ending in a dot piece", 1, "a/.", "/d/in/README"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlacementTarget("/r", c.mode, c.db_name, c.source), "");
  }
}

// A target that is the root itself or a folder in it is formed, so that the run can say the
// move failed, and PlaceFile refuses it without making or moving anything.
TEST(PlaceFile, ATargetNamingAFolderIsARefusedMoveThatMakesNothing) {
  struct Case {
    std::string_view name;
    int mode;
    std::string_view db_name, file, target;
  };
  // "README" has no extension, so an empty name in mode 1 adds nothing after the slash and gives
  // "lib/". "README." adds its dot and gives "lib/.".
  static constexpr Case kCases[] = {
      {"empty name, no extension", 1, "", "README", "lib/"},
      {"name a dot, no extension", 1, ".", "README", "lib/."},
      {"empty name, a dot extension", 1, "", "README.", "lib/."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.MakeDir("lib");
    const std::string source = dir.Write("in/" + std::string(c.file), "content");
    const std::string target = PlacementTarget(dir / "lib", c.mode, c.db_name, source);
    EXPECT_EQ(target, dir / std::string(c.target));
    // Both runs have to refuse. The dry run comes first, so it sees the tree before a real move
    // was tried.
    for (const bool dry_run : {true, false})
      EXPECT_EQ(PlaceFile(source, target, dry_run), PlaceOutcome::kFailed);
    EXPECT_EQ(ReadFileBytes(source), "content");
    EXPECT_FALSE(PathExists(dir / "lib/a"));
  }
}

TEST(PlaceMessage, TextsNameTheTargetOrTheSource) {
  EXPECT_EQ(PlaceMessage(PlaceOutcome::kExists, "/in/a", "/out/b"),
            "Ошибка! файл уже существует !(Error) /out/b");
  EXPECT_EQ(PlaceMessage(PlaceOutcome::kFailed, "/in/a", "/out/b"),
            "Ошибка переноса файла!(Error) /in/a");
  EXPECT_EQ(PlaceMessage(PlaceOutcome::kMoved, "/in/a", "/out/b"), "");
  // A folder that could not be made gives no text, although the file stays at its source.
  EXPECT_EQ(PlaceMessage(PlaceOutcome::kNoFolder, "/in/a", "/out/b"), "");
  EXPECT_EQ(PlaceMessage(PlaceOutcome::kWouldMove, "/in/a", "/out/b"), "");
}

TEST(PlaceFile, MakesEveryMissingFolderThenMoves) {
  TempDir dir;
  const std::string source = dir.Write("in/report.pdf", "content");
  // Only "in" exists at this point, so lib, A, B and C all have to be made, each parent before its
  // child.
  const std::string target = PlacementTarget(dir / "lib", 0, "A\\B\\C", source);
  ASSERT_EQ(target, dir / "lib/A/B/C/report.pdf");
  EXPECT_EQ(PlaceFile(source, target), PlaceOutcome::kMoved);
  EXPECT_FALSE(PathExists(source));
  EXPECT_EQ(ReadFileBytes(target), "content");
}

TEST(PlaceFile, TheRunHearsOfEachFolderItMadeOnce) {
  TempDir dir;
  const std::string first = dir.Write("in/1.pdf", "first");
  const std::string second = dir.Write("in/2.pdf", "second");
  PlacementRun run;
  EXPECT_EQ(PlaceFile(first, dir / "lib/A/B/1.pdf", false, {}, &run), PlaceOutcome::kMoved);
  // The order counts in this comparison: a parent is listed before its child. Taking the list also
  // empties it, so the next call shows what the second move made, which is nothing.
  EXPECT_EQ(run.TakeCreatedFolders(),
            (std::vector<std::string>{dir / "lib", dir / "lib/A", dir / "lib/A/B"}));
  EXPECT_EQ(PlaceFile(second, dir / "lib/A/B/2.pdf", false, {}, &run), PlaceOutcome::kMoved);
  EXPECT_TRUE(run.TakeCreatedFolders().empty());
}

TEST(PlaceFile, AFolderMadeAgainAfterItWentIsHeardOfAgain) {
  TempDir dir;
  const std::string first = dir.Write("in/1.pdf", "first");
  const std::string second = dir.Write("in/2.pdf", "second");
  const std::string third = dir.Write("in/3.pdf", "third");
  dir.MakeDir("lib/A");
  PlacementRun run;
  // Only what the run made counts: lib/A was there before it.
  EXPECT_EQ(PlaceFile(first, dir / "lib/A/B/C/1.pdf", false, {}, &run), PlaceOutcome::kMoved);
  EXPECT_EQ(run.TakeCreatedFolders(),
            (std::vector<std::string>{dir / "lib/A/B", dir / "lib/A/B/C"}));
  // Someone takes the run's folders away; the run's next move there makes them again.
  ASSERT_EQ(::rename((dir / "lib/A/B").c_str(), (dir / "elsewhere").c_str()), 0);
  // That the run made these folders before must not stand in for their being there. They are made
  // and reported a second time, while 1.pdf stays in the folder that was renamed.
  EXPECT_EQ(PlaceFile(second, dir / "lib/A/B/C/2.pdf", false, {}, &run), PlaceOutcome::kMoved);
  EXPECT_EQ(ReadFileBytes(dir / "lib/A/B/C/2.pdf"), "second");
  EXPECT_EQ(ReadFileBytes(dir / "elsewhere/C/1.pdf"), "first");
  EXPECT_EQ(run.TakeCreatedFolders(),
            (std::vector<std::string>{dir / "lib/A/B", dir / "lib/A/B/C"}));
  EXPECT_EQ(PlaceFile(third, dir / "lib/A/B/C/3.pdf", false, {}, &run), PlaceOutcome::kMoved);
  EXPECT_TRUE(run.TakeCreatedFolders().empty());
}

TEST(PlaceFile, AnExistingTargetStaysAndSoDoesTheFile) {
  TempDir dir;
  const std::string first = dir.Write("in/1.pdf", "first");
  const std::string second = dir.Write("in/2.pdf", "second");
  const std::string target = dir / "lib/N.pdf";
  EXPECT_EQ(PlaceFile(first, target), PlaceOutcome::kMoved);
  // A plain rename would silently replace the first file, so the taken name has to be noticed and
  // both files keep their bytes.
  EXPECT_EQ(PlaceFile(second, target), PlaceOutcome::kExists);
  EXPECT_EQ(ReadFileBytes(target), "first");
  EXPECT_EQ(ReadFileBytes(second), "second");
  // A file meeting its own path is an existing target too.
  EXPECT_EQ(PlaceFile(second, second), PlaceOutcome::kExists);
  EXPECT_EQ(ReadFileBytes(second), "second");
}

TEST(PlaceFile, RefusedMovesAndMissingFolders) {
  TempDir dir;
  const std::string source = dir.Write("in/a.pdf", "a");
  dir.MakeDir("lib/taken.pdf");
  // The target is an existing folder: the move is refused.
  EXPECT_EQ(PlaceFile(source, dir / "lib/taken.pdf"), PlaceOutcome::kFailed);
  EXPECT_EQ(ReadFileBytes(source), "a");
  // A file where a folder should be: the folder cannot be made, nothing is said.
  dir.Write("lib/plain", "x");
  // "sub" cannot be made below a regular file. This outcome is kept apart from kFailed, which has
  // a message, and the file in the way must survive.
  EXPECT_EQ(PlaceFile(source, dir / "lib/plain/sub/a.pdf"), PlaceOutcome::kNoFolder);
  EXPECT_EQ(ReadFileBytes(source), "a");
  EXPECT_EQ(ReadFileBytes(dir / "lib/plain"), "x");
  // The source vanished: a failed move.
  EXPECT_EQ(PlaceFile(dir / "in/gone.pdf", dir / "lib/gone.pdf"), PlaceOutcome::kFailed);
  // The folder lib exists, so it is the missing source that makes the move fail, and nothing may
  // be left under the target's name.
  EXPECT_FALSE(PathExists(dir / "lib/gone.pdf"));
}

TEST(PlaceFile, DryRunMakesAndMovesNothing) {
  TempDir dir;
  const std::string source = dir.Write("in/a.pdf", "a");
  dir.Write("lib/exists.pdf", "e");
  // Missing folders do not stop a dry run from answering kWouldMove, since the real run would make
  // them.
  EXPECT_EQ(PlaceFile(source, dir / "lib/new/deeper/a.pdf", true), PlaceOutcome::kWouldMove);
  EXPECT_FALSE(PathExists(dir / "lib/new"));
  EXPECT_EQ(PlaceFile(source, dir / "lib/exists.pdf", true), PlaceOutcome::kExists);
  EXPECT_EQ(ReadFileBytes(source), "a");
  EXPECT_EQ(ReadFileBytes(dir / "lib/exists.pdf"), "e");
}

TEST(PlaceFile, ADryRunForeseesWhatStandsUnderTheTargetsNameAsTheRealRunMeetsIt) {
  struct Case {
    const char* name;
    // Each maker gets the full target path besides the TempDir, because symlink and mkfifo need it
    // while Write and MakeDir take paths relative to the directory. A failing ASSERT_EQ inside a
    // maker leaves only that lambda, not the test.
    void (*make)(const TempDir&, const std::string& target);
  };
  // The dangling link matters because a check that follows links finds nothing there, although the
  // name is taken.
  const Case kCases[] = {
      {"a file", [](const TempDir& d, const std::string&) { d.Write("lib/N/a.pdf", "theirs"); }},
      {"an empty folder", [](const TempDir& d, const std::string&) { d.MakeDir("lib/N/a.pdf"); }},
      {"a folder with a file",
       [](const TempDir& d, const std::string&) { d.Write("lib/N/a.pdf/inside", "x"); }},
      {"a dangling link",
       [](const TempDir&, const std::string& t) { ASSERT_EQ(::symlink("nowhere", t.c_str()), 0); }},
      {"a link to a folder",
       [](const TempDir& d, const std::string& t) {
         ASSERT_EQ(::symlink(d.MakeDir("elsewhere").c_str(), t.c_str()), 0);
       }},
      {"a FIFO",
       [](const TempDir&, const std::string& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir.Write("in/a.pdf", "a");
    // The folder lib/N is made beforehand, so the outcome depends only on what stands under the
    // name a.pdf.
    const std::string target = dir.MakeDir("lib/N") + "/a.pdf";
    c.make(dir, target);
    std::string dry_reason, real_reason;
    // The dry run goes first, before the real one can change anything. The two are compared with
    // each other, outcome and reason, and no row states a fixed outcome; it is only ruled out that
    // the file was moved.
    const PlaceOutcome dry = PlaceFile(source, target, true, {}, nullptr, &dry_reason);
    const PlaceOutcome real = PlaceFile(source, target, false, {}, nullptr, &real_reason);
    EXPECT_EQ(dry, real);
    EXPECT_EQ(dry_reason, real_reason);
    EXPECT_NE(real, PlaceOutcome::kMoved);
    EXPECT_EQ(ReadFileBytes(source), "a");
  }
}

// The state a move across file systems leaves when killed after its copy took the target's
// name and before the source was removed: both files complete, the copy marked.
struct InterruptedMove {
  // The members are initialised in the order they stand in, and each needs those above it: the
  // directory before the files, the content before both writes, and the files before the mark that
  // ties them together.
  TempDir dir;
  std::string content = test::RandomBytes(100000, 9);
  std::string source = dir.Write("in/a.pdf", content);
  std::string target = dir.Write("lib/N/a.pdf", content);
  // False where the mark could not be set, for instance on a file system without extended
  // attributes; the tests that need it are then skipped.
  bool marked = test::PutMoveMark(target, test::MoveMarkFor(source, source));
};

// This is a macro because GTEST_SKIP returns from the function it stands in, which ends the test
// only if that is the test body. Use it right after the InterruptedMove is made, while errno still
// tells why the mark could not be set.
#define REQUIRE_MARKS(move) \
  if (!(move).marked)       \
    GTEST_SKIP() << (move).dir.Path() << " keeps no extended attributes: " << std::strerror(errno);

TEST(PlaceFile, FinishesAMoveKilledBeforeItsSourceWasRemoved) {
  InterruptedMove move;
  REQUIRE_MARKS(move);
  // A dry run tells what the run will do, and does nothing.
  EXPECT_EQ(PlaceFile(move.source, move.target, true), PlaceOutcome::kWouldMove);
  EXPECT_EQ(ReadFileBytes(move.source), move.content);
  EXPECT_TRUE(test::MoveMarkOn(move.target).has_value());

  // The target already holds the whole file, so finishing means removing the source and then the
  // mark. The caller sees an ordinary kMoved without a message.
  const PlaceOutcome outcome = PlaceFile(move.source, move.target);
  EXPECT_EQ(outcome, PlaceOutcome::kMoved);
  EXPECT_EQ(PlaceMessage(outcome, move.source, move.target), "");
  EXPECT_FALSE(PathExists(move.source));
  EXPECT_EQ(ReadFileBytes(move.target), move.content);
  EXPECT_EQ(test::MoveMarkOn(move.target), std::nullopt);
}

TEST(PlaceFile, AnExistingTargetThatIsNotThisFilesOwnCopyStaysAndSoDoesTheFile) {
  struct Case {
    const char* name;
    void (*change)(const InterruptedMove&);
    // Rows that give no third value get false and run for every user.
    bool needs_root = false;
  };
  // Each row undoes one thing that ties the target to the source: the mark, the source's identity,
  // the contents, the plain file at the target, or its owner. With one of them gone the target may
  // be somebody else's file, and removing the source could lose data. The link's "../real.pdf" is
  // resolved from lib/N, where the link stands, and so reaches lib/real.pdf.
  static const Case kCases[] = {
      {"no mark: a file that only has the same bytes",
       [](const InterruptedMove& m) { ::removexattr(m.target.c_str(), kMoveMarkAttribute); }},
      {"the mark names another file",
       [](const InterruptedMove& m) {
         m.dir.Write("in/b.pdf", "another file, still there");
         test::PutMoveMark(m.target, test::MoveMarkFor(m.source, m.dir / "in/b.pdf"));
       }},
      {"the mark is garbled",
       [](const InterruptedMove& m) { test::PutMoveMark(m.target, "1 2 3\n" + m.source); }},
      {"the source was touched since",
       [](const InterruptedMove& m) {
         // Both times go to 1000 seconds after the epoch while the bytes stay, so comparing
         // contents alone would not notice the change.
         const struct timespec times[2] = {{1000, 0}, {1000, 0}};
         ::utimensat(AT_FDCWD, m.source.c_str(), times, 0);
       }},
      {"the source was rewritten with the same bytes and times",
       [](const InterruptedMove& m) {
         // The times are read before the rename, while the name still leads to the old file. The
         // fresh file gets the same bytes, access time and modification time; what still differs
         // is the inode and the change time, which utimensat cannot set to a chosen value.
         struct stat st {};
         ::stat(m.source.c_str(), &st);
         const std::string fresh = m.dir.Write("in/fresh", m.content);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, fresh.c_str(), times, 0);
         ::rename(fresh.c_str(), m.source.c_str());
       }},
      {"the contents differ in one byte",
       [](const InterruptedMove& m) {
         const int fd = ::open(m.target.c_str(), O_WRONLY);
         // Flipping the lowest bit is sure to give a different byte. The size stays equal and the
         // change lies in the middle of the 100000 bytes, so only comparing the whole contents
         // finds it.
         const char other = static_cast<char>(m.content[50000] ^ 1);
         (void)::pwrite(fd, &other, 1, 50000);
         ::close(fd);
       }},
      {"the copy is one byte short",
       [](const InterruptedMove& m) {
         (void)::truncate(m.target.c_str(), static_cast<off_t>(m.content.size() - 1));
       }},
      {"the target is a link to a marked copy",
       [](const InterruptedMove& m) {
         ::rename(m.target.c_str(), (m.dir / "lib/real.pdf").c_str());
         (void)::symlink("../real.pdf", m.target.c_str());
       }},
      {"the target belongs to someone else",
       [](const InterruptedMove& m) { (void)::chown(m.target.c_str(), 65534, 65534); }, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another user takes root. The row is passed over with continue, because
    // GTEST_SKIP would end the loop as well.
    if (c.needs_root && ::geteuid() != 0) continue;
    InterruptedMove move;
    REQUIRE_MARKS(move);
    c.change(move);
    // Bytes and mark are read after the change, so the checks below compare with the state
    // PlaceFile met and not with the original content.
    const std::string source_bytes = ReadFileBytes(move.source);
    const std::string target_bytes = ReadFileBytes(move.target);
    const auto mark = test::MoveMarkOn(move.target);

    EXPECT_EQ(PlaceFile(move.source, move.target, true), PlaceOutcome::kExists);
    EXPECT_EQ(PlaceFile(move.source, move.target), PlaceOutcome::kExists);
    EXPECT_EQ(ReadFileBytes(move.source), source_bytes);
    EXPECT_EQ(ReadFileBytes(move.target), target_bytes);
    // A mark that does not fit is left in place here, where a file still stands under the source's
    // name; the test with a removed source has it taken off.
    EXPECT_EQ(test::MoveMarkOn(move.target), mark);
  }
}

TEST(PlaceFile, AMarkedFolderAtTheTargetIsARefusedMove) {
  TempDir dir;
  const std::string source = dir.Write("in/a.pdf", "a");
  const std::string target = dir.MakeDir("lib/a.pdf");
  // The mark fits the source, yet a folder cannot be its finished copy, so the mark must not turn
  // this into kMoved.
  if (!test::PutMoveMark(target, test::MoveMarkFor(source, source)))
    GTEST_SKIP() << "no extended attributes on folders here";
  EXPECT_EQ(PlaceFile(source, target), PlaceOutcome::kFailed);
  EXPECT_EQ(ReadFileBytes(source), "a");
  EXPECT_TRUE(FolderExists(target));
}

// What a move across file systems leaves when it is killed after its source was removed and
// before its mark was: the file once, whole at the target, with a mark naming a gone source.
TEST(PlaceFile, ATargetAnEarlierMoveLeftMarkedIsAnExistingTargetAndLosesTheMark) {
  InterruptedMove move;
  REQUIRE_MARKS(move);
  // Removing the source takes the state from "killed before the source was removed" to "killed
  // after it".
  ASSERT_EQ(::unlink(move.source.c_str()), 0);
  // Another file with the same content meets that target.
  const std::string other = move.dir.Write("again/a.pdf", move.content);

  EXPECT_EQ(PlaceFile(other, move.target, true), PlaceOutcome::kExists);
  // The dry run gives the same answer as the real one but leaves the mark, since it changes
  // nothing.
  EXPECT_TRUE(test::MoveMarkOn(move.target).has_value());

  const PlaceOutcome outcome = PlaceFile(other, move.target);
  EXPECT_EQ(outcome, PlaceOutcome::kExists);
  EXPECT_EQ(PlaceMessage(outcome, other, move.target),
            "Ошибка! файл уже существует !(Error) " + move.target);
  // The real run moves nothing either, but it takes off the mark whose source is gone and leaves
  // the target's bytes alone.
  EXPECT_EQ(test::MoveMarkOn(move.target), std::nullopt);
  EXPECT_EQ(ReadFileBytes(move.target), move.content);
  EXPECT_EQ(ReadFileBytes(other), move.content);
}

TEST(PlaceFile, ASourceNoLongerTheFileFingerprintedIsAFailedMove) {
  TempDir dir;
  const std::string source = dir.Write("in/a.pdf", "first");
  // The identity comes from the same call that computes the CRC, so it stands for the file whose
  // bytes were read. value() throws if there is none, which fails the test here.
  const FileIdentity seen = FileCrc32(source).identity.value();
  // Another program puts another file under the name after it was read.
  dir.Write("in/a.pdf.new", "second");
  // Renaming another file onto the name, instead of writing into a.pdf, puts a different file
  // there under an unchanged path.
  ASSERT_EQ(::rename((dir / "in/a.pdf.new").c_str(), source.c_str()), 0);

  // The identity passed in is what lets PlaceFile notice the exchange; the path alone would lead
  // it to move a file that was never fingerprinted.
  const PlaceOutcome outcome = PlaceFile(source, dir / "lib/N/a.pdf", false, seen);
  EXPECT_EQ(outcome, PlaceOutcome::kFailed);
  EXPECT_EQ(PlaceMessage(outcome, source, dir / "lib/N/a.pdf"),
            "Ошибка переноса файла!(Error) " + source);
  EXPECT_EQ(ReadFileBytes(source), "second");
  EXPECT_FALSE(PathExists(dir / "lib/N/a.pdf"));
  // The file as it is now is moved when that is the one read.
  EXPECT_EQ(PlaceFile(source, dir / "lib/N/a.pdf", false, FileCrc32(source).identity),
            PlaceOutcome::kMoved);
  // It is "second" that arrives: the earlier refusal was about the outdated identity, not about
  // the path.
  EXPECT_EQ(ReadFileBytes(dir / "lib/N/a.pdf"), "second");
}

}  // namespace
}  // namespace morvelin
