/*
 * Runs IdentifyFiles end to end on real temporary folders and checks what it moved, what it told
 * the host and what it reported to the observer. A typical test fills an input folder, writes
 * database records that tie a CRC-32 and a length to a name, makes the run, then compares the
 * disk, the status texts, the messages and the placements. Where timing matters, a CRC source, an
 * observer, a chooser or a step listener changes the disk at one chosen point of the run, which
 * turns a race into a fixed sequence. The CRC sources here get the whole listing in Start and only
 * an index in Get, so those that need paths later keep them in Start.
 */
#include "runs/identify/IdentifyFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Scanner.h"
#include "platform/Error.h"
#include "platform/Steps.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/fingerprints/ParallelCrcSource.h"
#include "runs/journal/Journal.h"
#include "runs/journal/JournalRead.h"
#include "support/MoveMark.h"
#include "support/RecordingHost.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::PathExists;
using test::ReadFileBytes;
using test::RecordingHost;
using test::TempDir;

// Contents with published CRC-32 check values, as their database keys.
struct Known {
  // Both numbers are kept as zero-padded text, eleven digits for the CRC and twelve for the
  // length, because a database line carries them in that form. The content must really have that
  // CRC and that length, or files written from it would match no record.
  std::string_view content, crc_text, size_text;
};
// The CRC-32 of these nine bytes is 3421780262, padded to 03421780262, and the length 9 becomes
// 000000000009.
constexpr Known kDigits{"123456789", "03421780262", "000000000009"};
constexpr Known kA{"a", "03904355907", "000000000001"};
constexpr Known kAbc{"abc", "00891568578", "000000000003"};
constexpr Known kFox{"The quick brown fox jumps over the lazy dog", "01095738169", "000000000043"};
constexpr Known kDigest{"message digest", "00538287487", "000000000014"};

// Builds one database record, CRC, length and name separated by semicolons and ended by CR LF.
// Line(kA, "One") gives 03904355907;000000000001;One and the line end. The name goes in byte for
// byte, so a caller who wants Cyrillic must pass Windows-1251 bytes.
std::string Line(const Known& k, std::string_view name) {
  return std::string(k.crc_text) + ";" + std::string(k.size_text) + ";" + std::string(name) +
         "\r\n";
}

// RunStatuses searches for this exact text to find where the run's own statuses begin, so a change
// of wording in the program has to be made here too.
constexpr std::string_view kLoading = "загружаем базу в списки...";
constexpr std::string_view kDone = "Операция завершена... ";

// "Книги\Справочник" in Windows-1251.
const std::string kBooksHandbook =
    "\xCA\xED\xE8\xE3\xE8"
    "\\"
    "\xD1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA";

// One Identified call as the observer saw it. The strings are copies, so they can be checked after
// the run has ended.
struct Placed {
  std::size_t index;
  std::string source, target;
  PlaceOutcome outcome;
};

// Keeps what the run reports, in the order of the calls, so that tests can check order as well as
// content. Tests that cannot rely on a listing order take the paths from listed instead of
// assuming one. The message passed to Identified is dropped here, since messages are checked
// through the host.
class RecordingObserver : public IdentifyObserver {
 public:
  void Listed(const FoundFiles& files) override { listed = files.PathList(); }
  void Fingerprinted(std::size_t index, const FileCrc&) override { fingerprinted.push_back(index); }
  void Identified(std::size_t index, const std::string& source, const std::string& target,
                  PlaceOutcome outcome, const std::string&) override {
    placed.push_back({index, source, target, outcome});
  }
  std::vector<std::string> listed;
  std::vector<std::size_t> fingerprinted;
  std::vector<Placed> placed;
};

// The statuses from the loading text on (the scanner's own texts come before it).
std::vector<std::string> RunStatuses(const RecordingHost& host) {
  // Copies the statuses first, so both iterators below point into one vector. If the loading text
  // never came, find returns the end and the result is empty, which then fails against any
  // expected list, since that list starts with the loading text.
  std::vector<std::string> all = host.Statuses();
  const auto from = std::find(all.begin(), all.end(), kLoading);
  return {from, all.end()};
}

// Builds the status texts of a run in which the first upto files had their turn. The total is
// still the whole listing: three listed files and upto 2 give the loading text, a line starting
// 1/3, a line starting 2/3 and the completion text. The completion text is added even for a run
// that ended early, because the run shows it then too.
std::vector<std::string> ExpectedStatuses(const std::vector<std::string>& listed,
                                          std::size_t upto) {
  std::vector<std::string> out{std::string(kLoading)};
  for (std::size_t i = 0; i < upto; ++i)
    out.push_back(std::to_string(i + 1) + "/" + std::to_string(listed.size()) +
                  " Работа с файлом " + listed[i]);
  out.push_back(std::string(kDone));
  return out;
}

// The frame: notebook off first; on again, then the completion text, last.
void ExpectFrame(const RecordingHost& host) {
  const auto& events = host.Events();
  // Guards the indexing below, which reaches back to the second event from the end. A failed
  // ASSERT leaves only this helper, and the calling test goes on with its own checks.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, RecordingHost::Event::kNotebook);
  EXPECT_EQ(events.front().text, "off");
  const auto& on = events[events.size() - 2];
  EXPECT_EQ(on.kind, RecordingHost::Event::kNotebook);
  EXPECT_EQ(on.text, "on");
  EXPECT_EQ(events.back().kind, RecordingHost::Event::kStatus);
  EXPECT_EQ(events.back().text, kDone);
  EXPECT_TRUE(host.NotebookEnabled());
}

// A fresh temporary folder with settings that point into it. The input folder is made at once, but
// the destination is not, so a test can take a missing lib as proof that the run placed nothing
// and made no folder. Tests change settings directly before they start the run.
struct Fixture {
  TempDir dir;
  IdentifySettings settings;
  Fixture() {
    settings.input_folder = dir / "in";
    settings.destination_root = dir / "lib";
    dir.MakeDir("in");
  }
  std::string Input(std::string_view name, std::string_view content) {
    return dir.Write("in/" + std::string(name), content);
  }
  void Database(std::string_view text) {
    // The counter gives each database its own file, db0.txt, then db1.txt, so a second call adds a
    // database and does not overwrite the first.
    settings.database_files.push_back(dir.Write("db" + std::to_string(dbs++) + ".txt", text));
  }
  int dbs = 0;
};

// The records carry the lengths 9 and 43. Both nine-byte files must be read, since only their CRC
// can tell them apart, while the 25 bytes of unknown.pdf rule it out by length alone. A file
// without a record is no error: it gets its status line, but no message and no Identified call.
TEST(IdentifyFiles, PlacesIdentifiedFilesAndLeavesTheRestWithoutAWord) {
  Fixture f;
  const std::string known = f.Input("report.pdf", kDigits.content);
  // Same length as a record, other content: fingerprinted, then left alone.
  const std::string same_size = f.Input("other.pdf", "987654321");
  const std::string unknown = f.Input("unknown.pdf", "no record has this length");
  f.Database(std::string("// header\r\n") + Line(kDigits, kBooksHandbook) + Line(kFox, "Fox"));
  RecordingHost host;
  RecordingObserver observer;
  IdentifyFiles(f.settings, host, {nullptr, &observer, false});

  EXPECT_EQ(ReadFileBytes(f.dir / "lib/Книги/Справочник/report.pdf"), kDigits.content);
  EXPECT_FALSE(PathExists(known));
  EXPECT_EQ(ReadFileBytes(same_size), "987654321");
  EXPECT_TRUE(PathExists(unknown));
  EXPECT_TRUE(host.Messages().empty());
  ASSERT_EQ(observer.listed.size(), 3u);
  EXPECT_EQ(RunStatuses(host), ExpectedStatuses(observer.listed, 3));
  // Only the two files whose length some record carries are read.
  EXPECT_EQ(observer.fingerprinted.size(), 2u);
  ASSERT_EQ(observer.placed.size(), 1u);
  EXPECT_EQ(observer.placed[0].outcome, PlaceOutcome::kMoved);
  ExpectFrame(host);
}

// One record and one file go through the four placement modes. The backslash in the record's name
// separates folders in mode 0 and becomes an underscore in the others, and the Windows-1251 name
// must come out as UTF-8 on disk. The rename mode drops the old name but keeps its extension, so
// report.pdf ends as the new name with .pdf.
TEST(IdentifyFiles, EveryPlacementModeFromEndToEnd) {
  struct Case {
    const char* name;
    int mode;
    std::string_view target;
  };
  // The numbers are written out instead of the enumerators, which pins the values a stored setting
  // has to carry for each mode.
  static constexpr Case kCases[] = {
      {"into folders", 0, "lib/Книги/Справочник/report.pdf"},
      {"rename", 1, "lib/Книги_Справочник.pdf"},
      {"name left", 2, "lib/Книги_Справочник_=report.pdf"},
      {"name right", 3, "lib/report_=Книги_Справочник.pdf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.settings.placement_mode = c.mode;
    f.Input("report.pdf", kDigits.content);
    f.Database(Line(kDigits, kBooksHandbook));
    RecordingHost host;
    IdentifyFiles(f.settings, host);
    EXPECT_EQ(ReadFileBytes(f.dir / c.target), kDigits.content);
    EXPECT_FALSE(PathExists(f.dir / "in/report.pdf"));
  }
}

// Reads nothing: every CRC must come from the source, and records which were asked for.
class ScriptedCrcs : public CrcSource {
 public:
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    paths = files.PathList();
    // The parameter hides the member of the same name, so this-> is required for the flags to be
    // kept at all.
    this->needed = needed;
  }
  FileCrc Get(std::size_t index) override {
    asked.push_back(index);
    // A nonzero second value marks the read as failed, and the run must then report the CRC error
    // for this file. The other paths get their real CRC, computed from the file on disk. The index
    // is recorded before this line, so a failing file counts as asked for too.
    if (paths[index].ends_with("bad.bin")) return {0, 1};
    return FileCrc32(paths[index]);
  }
  std::vector<std::string> paths;
  std::vector<bool> needed;
  std::vector<std::size_t> asked;
};

// With no records there is no length worth reading for, so Start receives a false flag for both
// files and Get is not called. The files still get their numbered statuses, because a turn is
// announced whether or not the file is read.
TEST(IdentifyFiles, NoDatabasesMeansNothingIsRead) {
  Fixture f;
  f.Input("a.bin", kDigits.content);
  f.Input("b.bin", kA.content);
  RecordingHost host;
  RecordingObserver observer;
  ScriptedCrcs crcs;
  IdentifyFiles(f.settings, host, {&crcs, &observer, false});
  EXPECT_EQ(RunStatuses(host), ExpectedStatuses(observer.listed, 2));
  EXPECT_EQ(crcs.needed, std::vector<bool>(2, false));
  EXPECT_TRUE(crcs.asked.empty());
  EXPECT_TRUE(PathExists(f.dir / "in/a.bin"));
  EXPECT_TRUE(PathExists(f.dir / "in/b.bin"));
  EXPECT_FALSE(PathExists(f.dir / "lib"));
}

// With nothing listed the statuses shrink to the loading text and the completion text. The second
// run adds a database path that does not exist and must throw, yet still switch the notebook on
// again and show the completion text before the error leaves IdentifyFiles.
TEST(IdentifyFiles, AnEmptyInputFolderStillReadsTheDatabases) {
  Fixture f;
  f.Database(Line(kDigits, "N"));
  RecordingHost host;
  IdentifyFiles(f.settings, host);
  EXPECT_EQ(RunStatuses(host),
            (std::vector<std::string>{std::string(kLoading), std::string(kDone)}));

  // Proof that they are read: a missing one ends the run even with no file to examine.
  f.settings.database_files.push_back(f.dir / "missing.txt");
  RecordingHost second;
  EXPECT_THROW(IdentifyFiles(f.settings, second), Error);
  ExpectFrame(second);
}

// The scripted source fails bad.bin although its content matches a record, so only the read error
// can keep it in place. The run must name it in a message and still move the other file, which
// rename mode turns into C.bin. No observer is passed, which also shows that one is optional.
TEST(IdentifyFiles, AReadErrorIsReportedAndTheRunGoesOn) {
  Fixture f;
  const std::string bad = f.Input("bad.bin", kDigits.content);
  f.Input("good.bin", kAbc.content);
  f.Database(Line(kDigits, "D") + Line(kAbc, "C"));
  f.settings.placement_mode = 1;
  RecordingHost host;
  ScriptedCrcs crcs;
  IdentifyFiles(f.settings, host, {&crcs, nullptr, false});
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"ошибка при вычислении CRC32, файл " + bad});
  EXPECT_TRUE(PathExists(bad));
  EXPECT_EQ(ReadFileBytes(f.dir / "lib/C.bin"), kAbc.content);
  EXPECT_EQ(crcs.asked.size(), 2u);
}

// Rename mode sends both files to lib/N.bin. The first one listed gets it, and the second must not
// overwrite it but stay and be named by its target in the message. Which of x1 and x2 comes first
// is left to the listing, so the checks go by observer.listed.
TEST(IdentifyFiles, TwoFilesForOneTargetTheSecondStays) {
  Fixture f;
  f.Input("x1.bin", kDigits.content);
  f.Input("x2.bin", kDigits.content);
  f.Database(Line(kDigits, "N"));
  f.settings.placement_mode = 1;
  RecordingHost host;
  RecordingObserver observer;
  IdentifyFiles(f.settings, host, {nullptr, &observer, false});
  const std::string target = f.dir / "lib/N.bin";
  EXPECT_EQ(ReadFileBytes(target), kDigits.content);
  EXPECT_EQ(host.Messages(),
            std::vector<std::string>{"Ошибка! файл уже существует !(Error) " + target});
  ASSERT_EQ(observer.listed.size(), 2u);
  EXPECT_FALSE(PathExists(observer.listed[0]));
  EXPECT_EQ(ReadFileBytes(observer.listed[1]), kDigits.content);
}

// The library lies inside the scanned folder, so a file placed by an earlier run is listed again
// and its target is its own path. That has to end as an existing target, with the file untouched.
// The status total stays at 2 although a.bin arrives in a scanned subfolder, since the listing is
// complete before the first move.
TEST(IdentifyFiles, PlacedFilesInsideTheInputFolderMeetThemselves) {
  Fixture f;
  f.settings.destination_root = f.dir / "in/lib";
  f.settings.include_subfolders = true;
  const std::string placed = f.dir.Write("in/lib/A/b.bin", kDigits.content);
  const std::string fresh = f.Input("a.bin", kAbc.content);
  f.Database(Line(kDigits, "A") + Line(kAbc, "C"));
  RecordingHost host;
  RecordingObserver observer;
  IdentifyFiles(f.settings, host, {nullptr, &observer, false});

  EXPECT_EQ(host.Messages(),
            std::vector<std::string>{"Ошибка! файл уже существует !(Error) " + placed});
  EXPECT_EQ(ReadFileBytes(placed), kDigits.content);
  // The file moved during the run is not listed again.
  EXPECT_EQ(ReadFileBytes(f.dir / "in/lib/C/a.bin"), kAbc.content);
  EXPECT_FALSE(PathExists(fresh));
  EXPECT_EQ(RunStatuses(host), ExpectedStatuses(observer.listed, 2));
}

// Three records share the file's CRC and length, with records of other contents between them, so
// the chooser must offer exactly those three names. Their order is left open: the names are sorted
// for the comparison, and the expected target is taken from the showing itself. Closing the
// chooser without a button must give the name at entry 0.
TEST(IdentifyFiles, ChooserOutcomes) {
  struct Case {
    const char* name;
    int choice;      // scripted answer; -2: no showing expected
    int entry_used;  // which offered entry names the file
  };
  static constexpr Case kCases[] = {
      {"closed without a button keeps the found record", -1, 0},
      {"first entry", 0, 0},
      {"third entry", 2, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string source = f.Input("a.bin", kDigits.content);
    f.Database(Line(kFox, "Fox") + Line(kDigits, "one") + Line(kA, "A") + Line(kDigits, "two") +
               Line(kDigits, "three"));
    f.settings.offer_several_names = true;
    f.settings.placement_mode = 1;
    RecordingHost host;
    // The answer has to be scripted before the run, because the chooser is shown and answered
    // inside IdentifyFiles.
    host.ScriptChoice(c.choice);
    IdentifyFiles(f.settings, host);
    ASSERT_EQ(host.Showings().size(), 1u);
    const auto& showing = host.Showings()[0];
    EXPECT_EQ(showing.file_path, source);
    std::vector<std::string> names = showing.names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(ReadFileBytes(f.dir / ("lib/" + showing.names[c.entry_used] + ".bin")),
              kDigits.content);
  }
}

// Two separate conditions keep the chooser away. The first run has two names for b.bin but does
// not offer choices, and the second offers them but finds a single name.
TEST(IdentifyFiles, ChooserNotShownForOneNameOrWhenNotAsked) {
  Fixture f;
  f.Input("a.bin", kDigits.content);
  f.Input("b.bin", kAbc.content);
  f.Database(Line(kDigits, "only") + Line(kAbc, "c1") + Line(kAbc, "c2"));
  f.settings.placement_mode = 1;
  RecordingHost host;
  IdentifyFiles(f.settings, host);  // several names not offered
  EXPECT_TRUE(host.Showings().empty());
  EXPECT_EQ(ReadFileBytes(f.dir / "lib/only.bin"), kDigits.content);
  // Either of the two equal records may win, but exactly one must: the inequality fails both when
  // neither file exists and when both do.
  EXPECT_TRUE(PathExists(f.dir / "lib/c1.bin") != PathExists(f.dir / "lib/c2.bin"));

  Fixture g;
  g.Input("a.bin", kDigits.content);
  g.Database(Line(kDigits, "only"));
  g.settings.offer_several_names = true;
  g.settings.placement_mode = 1;
  RecordingHost asked;
  IdentifyFiles(g.settings, asked);
  EXPECT_TRUE(asked.Showings().empty());
  EXPECT_EQ(ReadFileBytes(g.dir / "lib/only.bin"), kDigits.content);
}

// Names are not merged across databases. The same file loaded twice yields two entries, which is
// enough to show the chooser although both lead to the same target. No answer is scripted, and
// either entry gives N.bin.
TEST(IdentifyFiles, TheSameDatabaseTwiceOffersEachNameTwice) {
  Fixture f;
  f.Input("a.bin", kDigits.content);
  f.Database(Line(kDigits, "N"));
  f.settings.database_files.push_back(f.settings.database_files[0]);
  f.settings.offer_several_names = true;
  f.settings.placement_mode = 1;
  RecordingHost host;
  IdentifyFiles(f.settings, host);
  ASSERT_EQ(host.Showings().size(), 1u);
  EXPECT_EQ(host.Showings()[0].names, (std::vector<std::string>{"N", "N"}));
  EXPECT_EQ(ReadFileBytes(f.dir / "lib/N.bin"), kDigits.content);
}

// A readable database stands before and after the middle entry, so neither what is already loaded
// nor what is still to come may save the run. The error comes after the loading text but before
// the first numbered status, hence the count 0, and the matching file stays where it was.
TEST(IdentifyFiles, AnEmptyDatabaseLineEndsTheRunBeforeAnyFile) {
  Fixture f;
  const std::string source = f.Input("a.bin", kDigits.content);
  f.Database(Line(kDigits, "N"));
  f.settings.database_files = {f.settings.database_files[0], "", f.settings.database_files[0]};
  RecordingHost host;
  RecordingObserver observer;
  EXPECT_THROW(IdentifyFiles(f.settings, host, {nullptr, &observer, false}), Error);
  EXPECT_EQ(RunStatuses(host), ExpectedStatuses(observer.listed, 0));
  ExpectFrame(host);
  EXPECT_EQ(ReadFileBytes(source), kDigits.content);
  EXPECT_FALSE(PathExists(f.dir / "lib"));
}

// Removes the second listed file once the listing is complete.
class RemovingCrcs : public CrcSource {
 public:
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    // Needs at least two listed files, since at() throws otherwise. The file is removed before the
    // inner source starts, so that source can never find it, while the run still holds it in its
    // listing.
    victim = files.Paths.at(1);
    EXPECT_EQ(::unlink(victim.c_str()), 0);
    direct.Start(files, needed);
  }
  FileCrc Get(std::size_t index) override { return direct.Get(index); }
  DirectCrcSource direct;
  std::string victim;
};

// A file that has vanished is not handled like a read error: it ends the run with an exception.
// The first file is already moved and stays moved, the second has been announced, which gives the
// count 2, and the third is neither announced nor touched.
TEST(IdentifyFiles, AFileGoneAfterTheListingEndsTheRunThere) {
  Fixture f;
  f.Input("a.bin", kDigits.content);
  f.Input("b.bin", kAbc.content);
  f.Input("c.bin", kFox.content);
  f.Database(Line(kDigits, "D") + Line(kAbc, "C") + Line(kFox, "F"));
  f.settings.placement_mode = 1;
  RecordingHost host;
  RecordingObserver observer;
  RemovingCrcs crcs;
  EXPECT_THROW(IdentifyFiles(f.settings, host, {&crcs, &observer, false}), Error);
  ExpectFrame(host);
  EXPECT_EQ(RunStatuses(host), ExpectedStatuses(observer.listed, 2));
  ASSERT_EQ(observer.placed.size(), 1u);
  EXPECT_EQ(observer.placed[0].source, observer.listed[0]);
  EXPECT_EQ(observer.placed[0].outcome, PlaceOutcome::kMoved);
  EXPECT_TRUE(PathExists(observer.listed[2]));
}

// The name with two parent steps would resolve to y beside lib, outside the destination, so that
// file gets no target at all and an empty target string. The other one shows what a dry run
// reports: the full path it would use, under kWouldMove. Neither case gives a message, and the
// destination folder must not be made.
TEST(IdentifyFiles, NoTargetAndDryRunLeaveEveryFile) {
  Fixture f;
  const std::string escaping = f.Input("a.bin", kDigits.content);
  const std::string fine = f.Input("b.bin", kDigest.content);
  // Under lib this reads lib/x/../../y: the first step back leaves x and the second leaves lib.
  f.Database(Line(kDigits, "x\\..\\..\\y") + Line(kDigest, "Digest"));
  RecordingHost host;
  RecordingObserver observer;
  IdentifyFiles(f.settings, host, {nullptr, &observer, true});
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_TRUE(PathExists(escaping));
  EXPECT_TRUE(PathExists(fine));
  EXPECT_FALSE(PathExists(f.dir / "lib"));
  ASSERT_EQ(observer.placed.size(), 2u);
  for (const Placed& p : observer.placed) {
    if (p.source == escaping) {
      EXPECT_EQ(p.target, "");
      EXPECT_EQ(p.outcome, PlaceOutcome::kNoTarget);
    } else {
      EXPECT_EQ(p.target, f.dir / "lib/Digest/b.bin");
      EXPECT_EQ(p.outcome, PlaceOutcome::kWouldMove);
    }
  }
}

// Two files bound for one target: the real run moves the first and finds the target taken
// for the second; the dry run, which moves nothing, tells the second the same.
TEST(IdentifyFiles, ADryRunTellsALaterFileOfATargetAnEarlierOneWouldTake) {
  // The same three files run once for real and once dry, and apart from kMoved against kWouldMove
  // the reports must agree. The dry run cannot learn from the disk that Same.bin is taken, so it
  // has to remember the targets it has already promised. The expectations name b.bin as the loser,
  // which relies on a.bin being listed first.
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    Fixture f;
    const std::string first = f.Input("a.bin", kAbc.content);
    const std::string second = f.Input("b.bin", kDigest.content);
    const std::string other = f.Input("c.bin", kDigits.content);
    f.Database(Line(kAbc, "Same") + Line(kDigest, "Same") + Line(kDigits, "Other"));
    f.settings.placement_mode = kRename;
    RecordingHost host;
    RecordingObserver observer;
    IdentifyFiles(f.settings, host, {nullptr, &observer, dry_run});

    const std::string same = f.dir / "lib/Same.bin";
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{"Ошибка! файл уже существует !(Error) " + same});
    const PlaceOutcome placed = dry_run ? PlaceOutcome::kWouldMove : PlaceOutcome::kMoved;
    ASSERT_EQ(observer.placed.size(), 3u);
    for (const Placed& p : observer.placed) {
      SCOPED_TRACE(p.source);
      EXPECT_EQ(p.outcome, p.source == second ? PlaceOutcome::kExists : placed);
      EXPECT_EQ(p.target, p.source == other ? f.dir / "lib/Other.bin" : same);
    }
    EXPECT_TRUE(PathExists(second));
    // Only the real run takes the first file out of the input folder, so its presence equals the
    // dry_run flag.
    EXPECT_EQ(PathExists(first), dry_run);
  }
}

// README has no extension, so in rename mode the name stays a bare dot and the target is lib/.,
// the destination folder itself. A file cannot take the place of a folder, and this must end as a
// failed move that names the source, not as an existing target.
TEST(IdentifyFiles, ATargetThatIsTheDestinationRootIsAFailedMoveWithItsMessage) {
  Fixture f;
  const std::string source = f.Input("README", kDigits.content);
  f.Database(Line(kDigits, "."));
  f.settings.placement_mode = kRename;
  RecordingHost host;
  RecordingObserver observer;
  IdentifyFiles(f.settings, host, {nullptr, &observer});
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Ошибка переноса файла!(Error) " + source});
  EXPECT_EQ(ReadFileBytes(source), kDigits.content);
  ASSERT_EQ(observer.placed.size(), 1u);
  EXPECT_EQ(observer.placed[0].target, f.dir / "lib/.");
  EXPECT_EQ(observer.placed[0].outcome, PlaceOutcome::kFailed);
}

// A file left where it is for a reason the system gave: the window's message box gets the
// message as it always was, and nothing for a folder it could not make; the reason goes to
// whichever host asks for it (the terminal).
TEST(IdentifyFiles, TheWindowShowsItsMessagesAsTheyAreAndTheReasonGoesToTheHost) {
  // One ShowFailure call, copied, because the arguments are views that need not outlive the call.
  struct Failure {
    std::string text, reason;
    bool boxed;
  };
  class FailureHost : public RecordingHost {
   public:
    void ShowFailure(std::string_view text, std::string_view reason, bool boxed) override {
      failures.push_back({std::string(text), std::string(reason), boxed});
      // Passing the call on keeps the base class recording, so Messages() still shows what the
      // window would have put in its box.
      RecordingHost::ShowFailure(text, reason, boxed);
    }
    std::vector<Failure> failures;
  };
  struct Case {
    const char* name;
    int mode;
    std::string db_name;
    bool boxed;
    std::vector<std::string> reasons;  // any of these is the system's word for it
  };
  // A name of 300 bytes is longer than the 255 that common Linux file systems allow, so the rename
  // itself is refused, and that is shown in the box. In the second case the folder would have to
  // be made below a plain file, which goes only to the host. Making it can fail with ENOTDIR or
  // EEXIST, so either reason is accepted.
  const Case cases[] = {
      {"a refused move", kRename, std::string(300, 'N'), true, {std::strerror(ENAMETOOLONG)}},
      {"a folder that cannot be made",
       kIntoFolders,
       "Taken\\Sub",
       false,
       {std::string("the folder could not be made: ") + std::strerror(ENOTDIR),
        std::string("the folder could not be made: ") + std::strerror(EEXIST)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string source = f.Input("report.pdf", kDigits.content);
    // Written for both cases, though only the second one names Taken. It has to exist before the
    // run, or the folder would simply be made.
    f.dir.Write("lib/Taken", "a file where a folder must be made");
    f.Database(Line(kDigits, c.db_name));
    f.settings.placement_mode = c.mode;
    FailureHost host;
    IdentifyFiles(f.settings, host);
    const std::string text = "Ошибка переноса файла!(Error) " + source;
    EXPECT_EQ(host.Messages(),
              c.boxed ? std::vector<std::string>{text} : std::vector<std::string>{});
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0].text, text);
    EXPECT_EQ(host.failures[0].boxed, c.boxed);
    EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), host.failures[0].reason),
              c.reasons.end())
        << host.failures[0].reason;
    EXPECT_EQ(ReadFileBytes(source), kDigits.content);
  }
}

// A rename cannot cross file systems, so here the content has to be copied and the source removed
// afterwards. The checks cover both halves: the target holds all the bytes and the source is gone.
// The source sits in a subfolder, and its name alone, without that subfolder, goes into the
// library.
TEST(IdentifyFiles, MovesAcrossFileSystems) {
  TempDir shm("/dev/shm");
  TempDir disk;
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(shm.Path().c_str(), &a), 0);
  ASSERT_EQ(::stat(disk.Path().c_str(), &b), 0);
  // Without two devices a plain rename would do and the test would prove nothing, so it is skipped
  // instead of passing.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
  const std::string source = shm.Write("in/sub/report.pdf", kDigits.content);
  IdentifySettings settings;
  settings.input_folder = shm / "in";
  settings.include_subfolders = true;
  settings.database_files = {disk.Write("db.txt", Line(kDigits, kBooksHandbook))};
  settings.destination_root = disk / "lib";
  RecordingHost host;
  IdentifyFiles(settings, host);
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_FALSE(PathExists(source));
  EXPECT_EQ(ReadFileBytes(disk / "lib/Книги/Справочник/report.pdf"), kDigits.content);
}

// Hands out each fingerprint as it was read, then lets another program change the victim
// before the run gets to move it.
class ChangingAfterReadCrcs : public CrcSource {
 public:
  // The change is a plain function pointer, so only lambdas without captures fit, and whatever
  // they need must come through the path argument.
  ChangingAfterReadCrcs(std::string victim, void (*change)(const std::string&))
      : victim_(std::move(victim)), change_(change) {}
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    paths_ = files.PathList();
    direct_.Start(files, needed);
  }
  FileCrc Get(std::size_t index) override {
    const FileCrc crc = direct_.Get(index);
    // The change comes after the read, so the run receives a correct CRC for content that is no
    // longer there. Done before the read, it would merely change the lookup and the move would
    // never be tried.
    if (paths_.at(index) == victim_) change_(victim_);
    return crc;
  }

 private:
  DirectCrcSource direct_;
  std::vector<std::string> paths_;
  std::string victim_;
  void (*change_)(const std::string&);
};

// Between the read and the move the run must notice that the file is no longer the one it
// fingerprinted. The three changes cover a different file and length, the same file with other
// bytes, and a different file with the same bytes. Each is tried with a move inside one file
// system and with a move by copying, and in each the unchanged neighbour must still be moved.
TEST(IdentifyFiles, AFileChangedAfterItWasReadStaysWithTheMoveFailureMessage) {
  struct Change {
    const char* name;
    void (*apply)(const std::string& path);
  };
  static const Change kChanges[] = {
      {"another file put under its name",
       [](const std::string& path) {
         const std::string other = path + ".new";
         test::WriteFile(other, "another file of another length");
         ::rename(other.c_str(), path.c_str());
       }},
      {"written in place, same length",
       [](const std::string& path) {
         // Replaces the first byte, so 123456789 becomes X23456789. Length and file identity stay
         // the same, which leaves the modification time as the visible sign.
         const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         (void)::pwrite(fd, "X", 1, 0);
         ::close(fd);
       }},
      {"a copy of the same bytes put under its name",
       [](const std::string& path) {
         const std::string other = path + ".new";
         test::WriteFile(other, kDigits.content);
         ::rename(other.c_str(), path.c_str());
       }},
  };
  TempDir shm("/dev/shm");
  TempDir disk;
  // Holds references, so the two temporary folders must be declared before the array and outlive
  // it.
  struct Where {
    const char* name;
    const TempDir& input;
    const TempDir& library;
  };
  const Where places[] = {{"one file system", disk, disk}, {"two file systems", shm, disk}};
  int round = 0;
  for (const Where& where : places) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(where.name) + ", " + change.name);
      // The temporary folders serve all rounds, so each round gets its own in and lib folder, from
      // in1 and lib1 on. Otherwise leftovers of one round would be listed, or would occupy
      // targets, in the next.
      const std::string in = "in" + std::to_string(++round);
      const std::string victim = where.input.Write(in + "/a.bin", kDigits.content);
      const std::string other = where.input.Write(in + "/b.bin", kAbc.content);
      // Times in the past, so that any write leaves another modification time.
      const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, victim.c_str(), times, 0), 0);
      IdentifySettings settings;
      settings.input_folder = where.input / in;
      settings.database_files = {disk.Write("db.txt", Line(kDigits, "D") + Line(kAbc, "C"))};
      settings.destination_root = where.library / ("lib" + std::to_string(round));
      RecordingHost host;
      RecordingObserver observer;
      ChangingAfterReadCrcs crcs(victim, change.apply);
      IdentifyFiles(settings, host, {&crcs, &observer, false});

      EXPECT_EQ(host.Messages(),
                std::vector<std::string>{"Ошибка переноса файла!(Error) " + victim});
      EXPECT_TRUE(PathExists(victim));
      // When the move works by copying, this also catches a copy that was finished under the final
      // name before the change was noticed.
      EXPECT_FALSE(PathExists(settings.destination_root + "/D/a.bin"));
      EXPECT_EQ(ReadFileBytes(settings.destination_root + "/C/b.bin"), kAbc.content);
      EXPECT_FALSE(PathExists(other));
      for (const Placed& p : observer.placed) {
        EXPECT_EQ(p.outcome, p.source == victim ? PlaceOutcome::kFailed : PlaceOutcome::kMoved);
      }
    }
  }
}

// A file replaced between the listing and its read by content of another length is looked up
// as what it holds: its CRC-32 beside the length of the content read, never beside the listed
// length of the file it replaced, a pair that describes no file and that a record may carry
// all the same. The first file moves before it, so that with a journal the run's look ahead
// at the next files (the run's own read ahead with one job, the workers' with several) comes
// to it before its turn. The listed length still decides what is read: a record of it exists.
TEST(IdentifyFiles, AFileReplacedAfterTheListingIsLookedUpAsWhatItHolds) {
  // The listed length of "a" beside the CRC-32 of "123456789".
  const std::string wrong =
      std::string(kDigits.crc_text) + ";" + std::string(kA.size_text) + ";Wrong\r\n";
  // After the replacement the file's true key is the CRC of 123456789 with length 9. The record
  // Wrong has that CRC with length 1, and One has the key of the old content, so neither may
  // match. Only the record Nine does, and without it the file has to stay.
  const struct {
    const char* name;
    std::string db;
    const char* target;  // where the replaced file goes, nullptr: it stays
  } kRecords[] = {
      {"no record of what it holds", wrong + Line(kA, "One"), nullptr},
      {"a record of what it holds", wrong + Line(kA, "One") + Line(kDigits, "Nine"), "Nine/a.txt"},
  };
  // Each record set runs with and without a journal and with one or four jobs, because each
  // combination reaches the replaced file by another path and all must give the same result.
  const struct {
    const char* name;
    bool journal;
    unsigned jobs;
  } kRuns[] = {
      {"one job", false, 1},
      {"one job, journal", true, 1},
      {"several jobs", false, 4},
      {"several jobs, journal", true, 4},
  };
  for (const auto& records : kRecords) {
    for (const auto& run : kRuns) {
      SCOPED_TRACE(std::string(records.name) + ", " + run.name);
      Fixture f;
      f.settings.include_subfolders = true;
      f.Input("first.bin", kAbc.content);
      const std::string file = f.Input("sub/a.txt", kA.content);
      f.Database(Line(kAbc, "First") + records.db);

      // Uses the Listed callback as the moment of replacement: the listing with the old length 1
      // is complete, and no CRC has been asked for yet. The new content is written beside the file
      // and renamed over it, so a reader sees either the old file or the new one, never half of
      // one.
      class Replacing final : public RecordingObserver {
       public:
        explicit Replacing(std::string file) : file_(std::move(file)) {}
        void Listed(const FoundFiles& files) override {
          // The base class must still store the listing, as the order check after the run reads
          // it.
          RecordingObserver::Listed(files);
          test::WriteFile(file_ + ".new", kDigits.content);
          std::filesystem::rename(file_ + ".new", file_);
        }

       private:
        std::string file_;
      } replacing(file);
      // Options hold plain pointers to the journal and the workers, so both live out here, beyond
      // the blocks that fill them, and stay in place until the run has ended.
      std::optional<JournalWriter> journal;
      std::optional<ParallelCrcSource> workers;
      IdentifyOptions options;
      options.observer = &replacing;
      if (run.journal) {
        journal.emplace(f.dir / "journal", f.settings);
        options.journal = &*journal;
      }
      if (run.jobs > 1) {
        workers.emplace(run.jobs);
        options.crc_source = &*workers;
      }
      RecordingHost host;
      IdentifyFiles(f.settings, host, options);
      if (workers) workers->Stop();
      if (journal) journal->Close();

      // Gives a marker for a missing file instead of trying to read it, so a failed comparison
      // shows that nothing was there.
      const auto held = [](const std::string& path) {
        return PathExists(path) ? ReadFileBytes(path) : std::string("(nothing)");
      };
      ASSERT_EQ(replacing.listed, (std::vector<std::string>{f.dir / "in/first.bin", file}));
      EXPECT_EQ(held(f.dir / "lib/First/first.bin"), kAbc.content);
      EXPECT_FALSE(PathExists(f.dir / "lib/Wrong/a.txt"));
      EXPECT_TRUE(host.Messages().empty());
      std::vector<std::string> targets{f.dir / "lib/First/first.bin"};
      if (records.target) targets.push_back(f.dir / ("lib/" + std::string(records.target)));
      EXPECT_EQ(held(records.target ? targets.back() : file), kDigits.content);
      EXPECT_EQ(PathExists(file), records.target == nullptr);
      // Comparing the whole list proves more than the files on disk do: without a matching record,
      // the replaced file must not have been reported to the observer at all.
      std::vector<std::string> placed;
      for (const Placed& p : replacing.placed) placed.push_back(p.target);
      EXPECT_EQ(placed, targets);
      if (!journal) continue;
      // The journal names the file moved by what was read, and names no other move of it.
      ASSERT_FALSE(journal->Path().empty());
      const auto read = ParseRunJournal(ReadFileBytes(journal->Path()));
      ASSERT_TRUE(read.has_value());
      // Collects the target and size of every journal entry for the replaced file. With the record
      // Nine there must be exactly one, with size 9, the length read and not the listed 1. Without
      // it there must be none, so a look ahead may not leave an entry for a move that never comes.
      std::vector<std::pair<std::string, std::uint64_t>> intents;
      for (const JournalEntry& e : read->entries)
        if (e.source == file) intents.push_back({e.target, e.size});
      if (records.target) {
        EXPECT_EQ(intents, (std::vector<std::pair<std::string, std::uint64_t>>{
                               {targets.back(), kDigits.content.size()}}));
      } else {
        EXPECT_TRUE(intents.empty());
      }
    }
  }
}

// A source that, like the workers' read ahead, says it looked at each file at its turn and
// found it as read; the move may take that look for its own only while nothing waits between
// the two. Here the victim is written to while the run waits (for the user's choice, for the
// journal's sync), after that look: the move must look again and leave it.
class LookedAtTurnCrcs : public CrcSource {
 public:
  explicit LookedAtTurnCrcs(std::string victim) : victim_(std::move(victim)) {}
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    paths_ = files.PathList();
    direct_.Start(files, needed);
  }
  FileCrc Get(std::size_t index) override {
    // The flag tells the test's hook that the run has reached the victim. Earlier waits, such as a
    // journal sync for the first file, must not trigger the change, or the read itself would see
    // the changed content.
    if (paths_.at(index) == victim_) victim_got_ = true;
    return direct_.Get(index);
  }
  // Claims for each file that it was checked at its turn. That invites the run to skip its own
  // check before the move, which is the shortcut the test puts to the proof.
  bool LookedAtTurn(std::size_t) const override { return true; }
  bool VictimGot() const { return victim_got_; }

 private:
  DirectCrcSource direct_;
  std::vector<std::string> paths_;
  std::string victim_;
  bool victim_got_ = false;
};

// Changes one byte without changing the length or the file's identity, so only content and
// modification time differ. It returns void because the ASSERT macros need that, and a failure
// ends this helper, not its caller.
void WriteInPlace(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
  ::close(fd);
}

// The victim passes its check at its turn and is then written to while the run waits, once in the
// chooser and once at the journal's sync. The move must fail with its message and leave the file,
// and the first file must still arrive.
TEST(IdentifyFiles, AFileChangedWhileTheRunWaitsAfterItsTurnsLookStaysWithTheMoveFailureMessage) {
  enum class Wait { kChooser, kJournalSync };
  const struct {
    const char* name;
    Wait wait;
  } kWaits[] = {{"the user's choice", Wait::kChooser}, {"the journal's sync", Wait::kJournalSync}};
  for (const auto& w : kWaits) {
    SCOPED_TRACE(w.name);
    Fixture f;
    // The first file's move reaches the folder, so the victim's is tried at once.
    const std::string first = f.Input("a-first.bin", kAbc.content);
    const std::string victim = f.Input("b-victim.bin", kDigits.content);
    // The old time makes sure the later write gives a different modification time, even on a file
    // system with coarse timestamps.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, victim.c_str(), past, 0), 0);
    // Offered twice, the name leads into that folder whichever the user picks.
    std::string db = Line(kAbc, "D") + Line(kDigits, "D");
    if (w.wait == Wait::kChooser) db += Line(kDigits, "D");
    f.Database(db);
    f.settings.offer_several_names = w.wait == Wait::kChooser;

    class ChangingChooserHost : public RecordingHost {
     public:
      // Runs while the chooser is open as far as the run can tell: after the showing is recorded
      // and before control returns to IdentifyFiles.
      std::function<void()> on_show;
      void ChooserShowModal() override {
        RecordingHost::ChooserShowModal();
        if (on_show) on_show();
      }
    } host;
    host.ScriptChoice(0);
    LookedAtTurnCrcs crcs(victim);
    std::optional<JournalWriter> journal;
    std::optional<test::OnStep> at_sync;
    bool changed = false;
    const auto change = [&] {
      // Acts once, and only after the victim's CRC has been asked for. The step listener can fire
      // several times in a run, so the other calls have to do nothing.
      if (changed || !crcs.VictimGot()) return;
      changed = true;
      WriteInPlace(victim);
    };
    if (w.wait == Wait::kChooser) host.on_show = change;
    if (w.wait == Wait::kJournalSync) {
      journal.emplace(f.dir / "journal", f.settings);
      at_sync.emplace(Step::kJournalSynced, [&](std::string_view) { change(); });
    }
    IdentifyOptions options;
    options.crc_source = &crcs;
    if (journal) options.journal = &*journal;
    IdentifyFiles(f.settings, host, options);
    // Ends the listening before the checks, while the variables its callback refers to still
    // exist.
    at_sync.reset();

    // Guards against an empty success: if the hook never fired at the right moment, the remaining
    // checks would say nothing about the wait.
    EXPECT_TRUE(changed);
    EXPECT_EQ(host.Messages(), std::vector<std::string>{"Ошибка переноса файла!(Error) " + victim});
    EXPECT_TRUE(PathExists(victim));
    EXPECT_FALSE(PathExists(f.settings.destination_root + "/D/b-victim.bin"));
    EXPECT_EQ(ReadFileBytes(f.settings.destination_root + "/D/a-first.bin"), kAbc.content);
  }
}

// Two runs share one fixture. The dry run must leave the planted copies alone, and the real run
// must clear them from lib/A, where both files go, but not from lib/Other, which no move enters.
// kept.bin is the file the copies were begun from; its content has no record, so it must remain
// whole in the input folder.
TEST(IdentifyFiles, TheFirstMoveIntoAFolderRemovesTheCopiesKilledMovesLeftThere) {
  Fixture f;
  f.Input("a.bin", kDigits.content);
  f.Input("b.bin", kAbc.content);
  // The file whose moves were killed: it has no record (now), so it stays where it is.
  const std::string kept = f.Input("kept.bin", kFox.content);
  f.Database(Line(kDigits, "A") + Line(kAbc, "A"));
  const std::string into = f.dir.MakeDir("lib/A");
  const std::string elsewhere = f.dir.MakeDir("lib/Other");
  // The planted text is the beginning of kept.bin's content, like a copy that was cut off. An
  // empty result means the file system could not store the marks, and the test is then skipped.
  const std::string left_into = test::PutHiddenCopy(into, "000000000001", kept, "The quick");
  const std::string left_elsewhere = test::PutHiddenCopy(elsewhere, "000000000002", kept, "The");
  if (left_into.empty() || left_elsewhere.empty()) GTEST_SKIP() << "no extended attributes here";

  RecordingHost host;
  IdentifyFiles(f.settings, host, {nullptr, nullptr, true});
  EXPECT_TRUE(PathExists(left_into)) << "a dry run removes nothing";

  // Left after the first move into the folder: the run does not list the folder again.
  std::string left_later;
  {
    // Plants a third copy right after the first rename, and the check on left_later keeps the
    // second move from planting another. If the run cleaned the folder again for the second file,
    // this copy would vanish and the check at the end would fail. The braces end the listener
    // together with the run.
    const test::OnStep planter(Step::kMoveRenamed, [&](std::string_view) {
      if (left_later.empty()) left_later = test::PutHiddenCopy(into, "000000000003", kept, "T");
    });
    IdentifyFiles(f.settings, host);
  }
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_EQ(ReadFileBytes(into + "/a.bin"), kDigits.content);
  EXPECT_EQ(ReadFileBytes(into + "/b.bin"), kAbc.content);
  EXPECT_FALSE(PathExists(left_into));
  EXPECT_TRUE(PathExists(left_elsewhere)) << "no move went into that folder";
  ASSERT_FALSE(left_later.empty());
  EXPECT_TRUE(PathExists(left_later));
  EXPECT_EQ(ReadFileBytes(kept), kFox.content);
}

// Calls then(path) once the second file asked for has been read: after the first file's
// placement, before the second's.
class SecondReadThen : public CrcSource {
 public:
  explicit SecondReadThen(std::function<void(const std::string&)> then) : then_(std::move(then)) {}
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    paths_ = files.PathList();
    direct_.Start(files, needed);
  }
  FileCrc Get(std::size_t index) override {
    const FileCrc crc = direct_.Get(index);
    // Counts reads instead of comparing names, so it works whichever file is listed second, and
    // the path is kept in second for the test. The CRC is already taken by then, so the change
    // touches only the coming move.
    if (++reads_ == 2) {
      second = paths_.at(index);
      then_(second);
    }
    return crc;
  }
  std::string second;

 private:
  DirectCrcSource direct_;
  std::vector<std::string> paths_;
  std::function<void(const std::string&)> then_;
  int reads_ = 0;
};

// The run remembers the folders it has moved into and moves the next file there at once. What
// changes in between (at the end of the first move, every time) must not be missed: each
// change below gives the outcome and the message that a run meeting it first would give.
TEST(IdentifyFiles, AFolderThatChangesAfterTheFirstMoveIntoItIsLookedAtAgain) {
  // Pairs one disturbance with the outcome the second file must then have. The expected message
  // follows from the outcome, so it is not stored here.
  struct Change {
    const char* name;
    // folder: the first file's target folder; first: where that file now is; second: the
    // other file's source and target.
    void (*apply)(const std::string& folder, const std::string& source, const std::string& target);
    PlaceOutcome outcome;
  };
  // The outcomes differ although each change spoils the quick path. A missing folder is made again
  // and the move succeeds, a plain file in its place gives kNoFolder, a file on the target gives
  // kExists, and a folder on the target gives kFailed. When both the source is gone and the target
  // is taken, the taken target decides.
  static const Change kChanges[] = {
      {"the folder is taken away with the file moved into it",
       [](const std::string& folder, const std::string&, const std::string&) {
         ASSERT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
       },
       PlaceOutcome::kMoved},
      {"a plain file takes the folder's place",
       [](const std::string& folder, const std::string&, const std::string&) {
         ASSERT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
         test::WriteFile(folder, "");
       },
       PlaceOutcome::kNoFolder},
      {"another file takes the second file's target",
       [](const std::string&, const std::string&, const std::string& target) {
         test::WriteFile(target, "someone else's");
       },
       PlaceOutcome::kExists},
      {"a folder takes the second file's target",
       [](const std::string&, const std::string&, const std::string& target) {
         ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
       },
       PlaceOutcome::kFailed},
      {"the second file goes away",
       [](const std::string&, const std::string& source, const std::string&) {
         ASSERT_EQ(::unlink(source.c_str()), 0);
       },
       PlaceOutcome::kFailed},
      {"the second file goes away and another file takes its target",
       [](const std::string&, const std::string& source, const std::string& target) {
         // Its very bytes, so that only the names tell the two apart.
         const std::string bytes = ReadFileBytes(source);
         // The bytes are read and written before the source is removed, since afterwards there
         // would be nothing left to copy.
         test::WriteFile(target, bytes);
         ASSERT_EQ(::unlink(source.c_str()), 0);
       },
       PlaceOutcome::kExists},
  };
  TempDir shm("/dev/shm");
  TempDir disk;
  struct Where {
    const char* name;
    const TempDir& input;
  };
  // Moves by rename and moves by copying meet these changes at different system calls, so each
  // change is tried both ways and must end the same.
  const Where places[] = {{"one file system", disk}, {"two file systems", shm}};
  int round = 0;
  for (const Where& where : places) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(where.name) + ", " + change.name);
      const std::string in = "in" + std::to_string(++round);
      where.input.Write(in + "/a.bin", kDigits.content);
      where.input.Write(in + "/b.bin", kAbc.content);
      IdentifySettings settings;
      settings.input_folder = where.input / in;
      settings.database_files = {disk.Write("db.txt", Line(kDigits, "A") + Line(kAbc, "A"))};
      settings.destination_root = disk / ("lib" + std::to_string(round));
      const std::string folder = settings.destination_root + "/A";
      RecordingHost host;
      RecordingObserver observer;
      // Joins the library folder with the last part of the source path: a source ending in
      // in1/b.bin gives the part /b.bin, slash included, and so the target lib1/A/b.bin. It must
      // equal the target the run computes, or the change would land beside it.
      SecondReadThen crcs([&](const std::string& second_source) {
        change.apply(folder, second_source,
                     folder + second_source.substr(second_source.rfind('/')));
      });
      IdentifyFiles(settings, host, {&crcs, &observer, false});
      const std::string second_source = crcs.second;
      const std::string second_target = folder + second_source.substr(second_source.rfind('/'));
      ASSERT_EQ(observer.placed.size(), 2u);
      EXPECT_EQ(observer.placed[0].outcome, PlaceOutcome::kMoved);
      EXPECT_EQ(observer.placed[1].source, second_source);
      EXPECT_EQ(observer.placed[1].outcome, change.outcome);
      // Takes the wording from PlaceMessage, so this test checks that the right outcome is
      // announced, not how the text reads. An empty message means that the host must have received
      // none.
      const std::string message =
          PlaceMessage(change.outcome, observer.placed[1].source, observer.placed[1].target);
      EXPECT_EQ(host.Messages(),
                message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message});
      // Nothing is lost: the first file is where its move put it, the second moved or where it
      // was, unless the change itself took it.
      const std::string first_name = observer.placed[0].target.substr(folder.size());
      EXPECT_TRUE(PathExists(folder + first_name) || PathExists(folder + ".away" + first_name));
      if (change.outcome == PlaceOutcome::kMoved) {
        EXPECT_FALSE(PathExists(second_source));
        EXPECT_TRUE(PathExists(second_target));
      } else if (std::string(change.name).find("goes away") == std::string::npos) {
        // The condition above reads the case's name: any case whose name contains "goes away"
        // removes the source itself and is left out here. A renamed or new case in which the
        // second file is deleted must keep those words.
        EXPECT_TRUE(PathExists(second_source));
      }
    }
  }
}

}  // namespace
}  // namespace morvelin
