/*
 * Drives the progress display and the terminal host over string streams, so the exact bytes meant
 * for a terminal can be compared. Events reach Progress either through the host, as a run sends
 * them, or directly, and both objects write to the same error stream. Where timing matters, the
 * test supplies the clock, which makes throttling, rates and remaining time repeatable. The host's
 * last constructor argument decides whether the chooser asks: with false it takes the first entry
 * without reading input. The remaining tests cover number formatting and the ways text is made
 * printable.
 */
#include "cli/TerminalHost.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>

#include "cli/Progress.h"
#include "core/Scanner.h"
#include "runs/export/Export.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test::TempDir;

// A clock the test moves by hand.
struct FakeClock {
  steady_clock::time_point now{};
  Progress::Clock Fn() {
    // The returned function refers to this object, so the FakeClock must outlive the Progress that
    // holds it; the tests declare the clock first.
    return [this] { return now; };
  }
  void Advance(milliseconds d) { now += d; }
};

// The search resumes one byte after each hit, so overlapping matches would count too; the pieces
// passed here cannot overlap themselves.
std::size_t CountOf(const std::string& text, std::string_view piece) {
  std::size_t count = 0;
  for (auto pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1))
    ++count;
  return count;
}

TEST(Progress, RedrawsOneLineAtMostTenTimesASecond) {
  FakeClock clock;
  std::istringstream in;
  std::ostringstream err;
  Progress progress(err, Progress::Mode::kLine, clock.Fn());
  TerminalHost host(in, err, progress, false);
  host.PhaseBegins(RunPhase::kWorkingOnFiles);
  // The events lie 10 ms apart and span 990 ms, which at one draw per 100 ms makes about ten
  // draws. The bounds of 9 and 11 leave room at either end.
  for (int i = 1; i <= 100; ++i) {
    host.FileBegins(i - 1, 100);
    host.ShowStatus(std::to_string(i) + "/100 Работа с файлом /in/f" + std::to_string(i));
    clock.Advance(milliseconds(10));  // 100 files in one second
  }
  const std::string out = err.str();
  const std::size_t draws = CountOf(out, "\r");
  EXPECT_GE(draws, 9u);
  EXPECT_LE(draws, 11u);
  EXPECT_EQ(out.find('\n'), std::string::npos);  // redrawn in place, never a new line
  EXPECT_EQ(CountOf(out, "\x1b[K"), draws);      // each draw clears what the last left
  // Paths are never shown: a status is not printed as such.
  EXPECT_EQ(out.find("/in/f"), std::string::npos);

  progress.Finish();
  // Finish returns to the start of the line and clears it, leaving no remains for later output to
  // run into.
  EXPECT_TRUE(err.str().ends_with("\r\x1b[K"));
}

TEST(Progress, ShowsFilesBytesRateAndTimeLeft) {
  FakeClock clock;
  std::ostringstream err;
  Progress progress(err, Progress::Mode::kLine, clock.Fn());
  // With the third file unchosen the total is 1024 + 3072 + 4096 = 8192 bytes, shown as 8.0 KiB.
  // That file still counts among the four files.
  FoundFiles files;
  for (std::uint64_t size : {1024u, 3072u, 5000u, 4096u}) files.Add("/in/x", size);
  // The third file is never read (no record carries its size): its bytes do not count.
  progress.PhaseBegins(RunPhase::kWorkingOnFiles);
  progress.FilesChosen(files, {true, true, false, true}, "");
  clock.Advance(std::chrono::seconds(2));
  // The index is zero-based, so beginning file 2 means files 0 and 1 are done: 4096 bytes in 2 s
  // is 2.0 KiB/s, and the other 4096 bytes need 2 s more.
  progress.FileBegins(2, 4);
  EXPECT_EQ(progress.Line(), "2/4 files, 4.0 KiB of 8.0 KiB, 2.0 KiB/s, ETA 0:02");

  // The export names the mask it works under.
  progress.PhaseBegins(RunPhase::kListing);
  progress.PhaseBegins(RunPhase::kWorkingOnFiles);
  progress.FilesChosen(files, {true, true, true, true}, "*.pdf");
  clock.Advance(std::chrono::seconds(1));
  // Now 9096 of 13192 bytes are done. The rate counts only the 1 s since this phase began;
  // measured over all 3 s it would be 3.0 KiB/s. The last 4096 bytes need less than half a second,
  // hence 0:00.
  progress.FileBegins(3, 4);
  EXPECT_EQ(progress.Line(), "*.pdf: 3/4 files, 8.9 KiB of 12.9 KiB, 8.9 KiB/s, ETA 0:00");

  progress.PhaseBegins(RunPhase::kListing);
  EXPECT_EQ(progress.Line(), "listing: 0 files found");
  progress.FilesFound(12);
  EXPECT_EQ(progress.Line(), "listing: 12 files found");
  progress.PhaseBegins(RunPhase::kLoadingDatabases);
  EXPECT_EQ(progress.Line(), "loading the databases...");
}

// A real export through the terminal host, on a clock that lets every event draw: the line
// follows the listing, then each file's turn under its mask, and the files' paths never show.
TEST(Progress, FollowsARunThroughTheTerminalHost) {
  TempDir dir;
  dir.Write("lib/a.txt", "123456789");
  dir.Write("lib/sub/b.txt", "abc");
  FakeClock clock;
  std::istringstream in;
  std::ostringstream err;
  Progress progress(err, Progress::Mode::kLine, [&clock] {
    clock.Advance(std::chrono::seconds(1));
    return clock.now;
  });
  TerminalHost host(in, err, progress, false);
  ExportSettings settings;
  // Lies outside the library root, because its name matches the mask too and the test counts on
  // exactly two files.
  settings.output_path = dir / "out.txt";
  settings.mask_text = "*.txt";
  settings.library_roots = {dir / "lib"};
  ExportAllFiles(settings, host);
  progress.Finish();

  std::vector<std::string> lines;
  const std::string out = err.str();
  // One draw runs from a carriage return to the next clear code, and the text between them is what
  // the user saw. The clear that Finish writes therefore shows up as an empty entry.
  for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
    const std::size_t end = out.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(out.substr(at + 1, end - at - 1));
  }
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0], "listing: 1 files found");  // a.txt
  EXPECT_EQ(lines[1], "listing: 1 files found");  // entering sub
  EXPECT_EQ(lines[2], "listing: 2 files found");  // sub/b.txt
  EXPECT_EQ(lines[3].rfind("*.txt: 0/2 files, 0 B of 12 B, ETA ?", 0), 0u) << lines[3];
  // Only the start is compared: the clock moves a second at each reading, so the rate depends on
  // how often Progress reads it.
  EXPECT_EQ(lines[4].rfind("*.txt: 1/2 files, 9 B of 12 B, ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], "");  // removed at the end
  EXPECT_EQ(out.find(dir.Path()), std::string::npos) << out;
}

TEST(Progress, WithoutATerminalPrintsAPlainLineEveryFewSeconds) {
  FakeClock clock;
  std::ostringstream err;
  Progress progress(err, Progress::Mode::kPlain, clock.Fn());
  progress.PhaseBegins(RunPhase::kWorkingOnFiles);
  // The last event comes at 11.9 s. With a line every 5 s that makes two, so nothing is printed at
  // the very start and Finish adds no line either.
  for (int i = 1; i <= 120; ++i) {
    progress.FileBegins(i - 1, 120);
    clock.Advance(milliseconds(100));  // 12 seconds in all
  }
  progress.Finish();
  const std::string out = err.str();
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(CountOf(out, "\n"), 2u) << out;  // at 5 s and 10 s
}

TEST(Progress, QuietPrintsNothing) {
  std::ostringstream err;
  Progress progress(err, Progress::Mode::kNone);
  progress.PhaseBegins(RunPhase::kListing);
  progress.FilesFound(1);
  progress.PhaseBegins(RunPhase::kLoadingDatabases);
  progress.PhaseBegins(RunPhase::kWorkingOnFiles);
  progress.FileBegins(0, 1);
  progress.Interrupt();
  progress.Finish();
  EXPECT_EQ(err.str(), "");
}

TEST(FormatDuration, HoursMinutesSeconds) {
  // Hours appear only once there are any, and minutes are then padded: 3723 = 3600 + 2 * 60 + 3
  // gives 1:02:03, while 725 = 12 * 60 + 5 gives 12:05.
  EXPECT_EQ(FormatDuration(std::chrono::seconds(7)), "0:07");
  EXPECT_EQ(FormatDuration(std::chrono::seconds(725)), "12:05");
  EXPECT_EQ(FormatDuration(std::chrono::seconds(3723)), "1:02:03");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(FormatBytes(3u << 20), "3.0 MiB");
}

TEST(TerminalSafe, ControlCharactersBecomeQuestionMarks) {
  struct Case {
    const char* name;
    std::string text, shown;
  };
  // Some literals are split because b is a hex digit and would be read as part of the \x escape
  // before it. C2 9B is a single character, U+009B, and so gives one question mark, while C2 A0
  // lies just past the C1 range and stays. Of an escape sequence only the ESC byte is replaced;
  // the rest is then plain text.
  const Case kCases[] = {
      {"plain", "/in/Книги/a.pdf", "/in/Книги/a.pdf"},
      {"escape sequence", "a\x1b[2Jb", "a?[2Jb"},
      {"newline and tab", "a\nb\tc", "a?b?c"},
      {"DEL", "a\x7f", "a?"},
      {"C1 control in UTF-8",
       "a\xC2\x9B"
       "b",
       "a?b"},
      {"no-break space stays",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"stray byte",
       "a\x9B"
       "b",
       "a?b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TerminalSafe(c.text), c.shown);
  }
}

TEST(OneLine, OnlyLineBreaksChangeSoThatALineStaysOne) {
  struct Case {
    const char* label;
    std::string text, shown;
  } const kCases[] = {
      {"CR LF and a forged record", "Books\r\n04235570299;000003018508;Evil",
       "Books??04235570299;000003018508;Evil"},
      {"a lone CR, a lone LF", "a\rb\nc", "a?b?c"},
      {"other control characters kept", "a\tb\x7F\x1b[2J", "a\tb\x7F\x1b[2J"},
      {"Cyrillic and Chinese kept", "Книги/书籍", "Книги/书籍"},
      {"bytes that are not UTF-8 kept", "caf\xE9", "caf\xE9"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Each break byte gets its own mark, so CR LF becomes two and the byte length does not change.
    EXPECT_EQ(OneLine(c.text), c.shown);
    // The flag selects the treatment: false replaces line breaks only, true applies the full
    // terminal filter.
    EXPECT_EQ(Shown(c.text, false), c.shown);
    EXPECT_EQ(Shown(c.text, true), TerminalSafe(c.text));
  }
}

// The chooser on a terminal: the answer typed, and the choice the run then reads.
TEST(TerminalHost, ChooserTakesEnterAsTheFirstAndANumberAsThatEntry) {
  struct Case {
    const char* name;
    std::string typed;
    int choice;
  };
  // Typed numbers start at 1 and choices at 0, so "3" gives 2. A blank line takes the first entry.
  // Answers out of range or not numeric are passed over until a good one comes: 0, 7 and x are
  // refused before 2 gives 1. End of input gives -1 instead of asking for ever.
  const Case kCases[] = {
      {"Enter", "\n", 0},
      {"blank line", "  \n", 0},
      {"third", "3\n", 2},
      {"number with blanks", " 2 \n", 1},
      {"wrong then right", "0\n7\nx\n2\n", 1},
      {"end of input", "", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.typed);
    std::ostringstream err;
    Progress progress(err, Progress::Mode::kNone);
    TerminalHost host(in, err, progress, true);
    host.ChooserClear();
    host.ChooserSetFilePath("/in/a.rar");
    host.ChooserAdd("Книги", 11);
    host.ChooserAdd("B", 12);
    host.ChooserAdd("C\x1b[1m", 13);
    host.ChooserShowModal();
    EXPECT_EQ(host.ChooserChoice(), c.choice);
    // The list is expected although progress is in its silent mode: that mode does not silence the
    // chooser.
    const std::string shown = err.str();
    EXPECT_NE(shown.find("/in/a.rar"), std::string::npos);
    EXPECT_NE(shown.find("1) Книги"), std::string::npos) << shown;
    EXPECT_NE(shown.find("3) C?[1m"), std::string::npos) << shown;
    EXPECT_EQ(host.ChooserTag(2), 13);
  }
}

TEST(TerminalHost, ChooseFirstNeverAsksAndMessagesGoOutAsTheyHappen) {
  // A waiting answer that would pick B if the host read it.
  std::istringstream in("2\n");
  std::ostringstream err;
  Progress progress(err, Progress::Mode::kNone);
  TerminalHost host(in, err, progress, false);
  host.ChooserAdd("A", 1);
  host.ChooserAdd("B", 2);
  host.ChooserShowModal();
  EXPECT_EQ(host.ChooserChoice(), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(in.tellg(), 0);  // nothing read

  host.SetNotebookEnabled(false);
  host.ShowMessage("Ошибка! файл уже существует !(Error) /lib/a");
  EXPECT_EQ(err.str(), "Ошибка! файл уже существует !(Error) /lib/a\n");
}

TEST(TerminalHost, AMessageStandsOnItsOwnLineBelowTheProgress) {
  std::istringstream in;
  std::ostringstream err;
  Progress progress(err, Progress::Mode::kLine);
  TerminalHost host(in, err, progress, false);
  host.PhaseBegins(RunPhase::kWorkingOnFiles);
  host.FileBegins(0, 2);
  host.ShowStatus("1/2 Работа с файлом /in/a");
  host.ShowMessage("Ошибка переноса файла!(Error) /in/a");
  const std::string out = err.str();
  // The message first clears the progress line and ends with its own line feed. Only the tail is
  // compared, since this Progress runs on its default clock.
  EXPECT_TRUE(out.ends_with("\r\x1b[KОшибка переноса файла!(Error) /in/a\n")) << out;
}

// Each folder a run leaves out is one line with its reason, below the progress, and made
// safe to print; a folder that is not there is said but leaves nothing out.
TEST(TerminalHost, EachFolderLeftOutIsOneLineAndCounts) {
  std::istringstream in;
  std::ostringstream err;
  Progress progress(err, Progress::Mode::kLine);
  TerminalHost host(in, err, progress, false);
  host.PhaseBegins(RunPhase::kListing);
  host.FilesFound(1);
  host.ShowStatus("Scan =1  /lib/a");
  EXPECT_FALSE(host.LeftFoldersOut());
  // ENOENT is reported but not counted, which is why FoldersNotRead is 1 below after two calls.
  host.FolderUnreadable("/lib/gone", ENOENT);
  EXPECT_FALSE(host.LeftFoldersOut()) << "nothing was there to leave out";
  host.FolderUnreadable("/lib/locked", EACCES);
  // Refused names have their own count, yet they also make LeftFoldersOut true.
  host.NameRefused("/lib/Books\r\n1;2;Evil", "a line break");
  EXPECT_TRUE(host.LeftFoldersOut());
  EXPECT_EQ(host.FoldersNotRead(), 1u);
  EXPECT_EQ(host.NamesRefused(), 1u);
  const std::string out = err.str();
  EXPECT_NE(out.find("\r\x1b[Kfolder not read: /lib/gone: No such file or directory\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("folder not read: /lib/locked: Permission denied\n"), std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("name refused: /lib/Books??1;2;Evil: a line break\n")) << out;
}

}  // namespace
}  // namespace morvelin
