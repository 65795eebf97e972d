// What an undo believes of its journal and of the trees it finds: a journal that names paths
// its run cannot have made, or that is not the user's own, is refused whole; links planted
// in either tree are never followed; one file under two names is put back; any depth works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/CRC32.h"
#include "core/JsonText.h"
#include "platform/Error.h"
#include "platform/PathAt.h"
#include "runs/identify/IdentifyFiles.h"
#include "runs/journal/Journal.h"
#include "runs/journal/JournalRead.h"
#include "runs/journal/Undo.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"
#include "support/UndoSample.h"

namespace morvelin {
namespace {

using test::RecordingHost;
using test::RunWithJournal;
using test::SnapshotTree;
using test::TempDir;
using test::TreeState;

// ---- Journals written by hand ---------------------------------------------------------------

std::string HeaderLine(const std::string& input, const std::string& destination,
                       const std::string& working_folder = "/nowhere") {
  // The whole header is one JSON line with its own newline, so entry lines can be appended to it
  // directly. Each path goes through JsonString, which keeps quotes and backslashes in a folder
  // name from ending the string early. The default working folder suits tests whose paths are all
  // absolute.
  return "{\"morvelin_journal\":1,\"started\":\"2026-12-22T10:05:13.123456789Z\","
         "\"working_folder\":" +
         JsonString(working_folder) + ",\"input\":" + JsonString(input) +
         ",\"subfolders\":true,\"destination\":" + JsonString(destination) +
         ",\"mode\":1,\"databases\":[]}\n";
}

// The intent and outcome of file n, its length, CRC-32 and identity read from the file at
// now (where the file is when the journal is written: its target, after the run).
std::string MovedLines(std::size_t n, const std::string& source, const std::string& target,
                       const std::string& now, const std::vector<std::string>& folders = {}) {
  // The file is read at now, not at target, because some callers pass a target that names no
  // readable file, such as "lib/x/..". The file must exist at now, or the expectation below fails.
  const FileCrc crc = FileCrc32(now);
  EXPECT_EQ(crc.error, 0) << now;
  const FileIdentity id = crc.identity.value_or(FileIdentity{});
  // Eight hex digits and the closing zero; "%08X" pads a small value, so a CRC of 0x1F is written
  // as 0000001F.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc.crc));
  // The intent line. The time is seconds and nanoseconds joined into one number: 2 s and 5 ns
  // become 2000000005.
  std::string lines = "{\"file\":" + std::to_string(n) + ",\"source\":" + JsonString(source) +
                      ",\"target\":" + JsonString(target) + ",\"size\":" + std::to_string(id.size) +
                      ",\"crc\":\"" + hex + "\",\"device\":" + std::to_string(id.device) +
                      ",\"inode\":" + std::to_string(id.inode) +
                      ",\"mtime_ns\":" + std::to_string(id.mtime_sec * 1000000000 + id.mtime_nsec) +
                      "}\n";
  // The outcome is a second line tied to the intent by the same file number. Keeping the two on
  // separate lines lets a test cut the text at its first newline and get the journal of a run
  // killed between them.
  lines += "{\"file\":" + std::to_string(n) + ",\"outcome\":\"moved\"";
  // With no folders the key is left out altogether rather than written as an empty list.
  if (!folders.empty()) {
    lines += ",\"folders\":[";
    for (std::size_t i = 0; i < folders.size(); ++i)
      lines += (i > 0 ? "," : "") + JsonString(folders[i]);
    lines += "]";
  }
  return lines + "}\n";
}

// The mode is set explicitly to 0600 because an undo refuses a journal that its group or others
// may write. Without this, a loose umask could make a test fail for a reason it is not about.
std::string WriteJournal(const TempDir& dir, const std::string& text) {
  const std::string path = dir.Write("journals/hand.jsonl", text);
  ::chmod(path.c_str(), 0600);
  return path;
}

// The undo's Error text, "" when it threw none.
std::string UndoError(const std::string& journal, RecordingHost& host) {
  // Only Error is turned into text; an exception of another type escapes and fails the test. An
  // empty result means that the undo was not refused, not that each file went back, so callers
  // check the trees or the summary as well.
  try {
    (void)UndoJournal(journal, host);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// ---- A real run, and what is done to its trees before the undo ------------------------------

// The sample run in mode 0, so that the destination has folders of the run's making too.
struct SampleRun {
  // Declared first, so that the folder exists before the other members are filled from it and is
  // destroyed after them.
  TempDir dir;
  IdentifySettings settings;
  std::string journal;
  TreeState input_before;

  // The constructor does the whole run: when it returns, the identified files have left the input
  // and stand below the destination. Tests then alter the trees and call the undo themselves.
  explicit SampleRun(const std::string& destination = "lib") {
    settings.input_folder = dir / "in";
    settings.include_subfolders = true;
    settings.placement_mode = 0;
    settings.destination_root = dir / destination;
    settings.database_files = {dir.Write("db.txt", test::SampleDatabase())};
    test::WriteSampleInput(settings.input_folder);
    // Taken after the sample is written and before the run moves anything, so it is the state a
    // complete undo has to restore.
    input_before = SnapshotTree(settings.input_folder);
    journal = RunWithJournal(settings, dir / "journals");
  }
  // Joined in the same form as the run records it, since Target finds its entry by comparing this
  // text for equality with the journal's source.
  std::string Source(std::size_t i) const {
    return settings.input_folder + "/" + test::kSampleFiles[i].rel;
  }
  // Where file i went: "<lib>/<its record's folders>/<its name>".
  std::string Target(std::size_t i) const {
    // The journal is parsed anew on each call, so this also answers after files have been renamed
    // away or the undo has run. It tells where the run put the file, not where the file is now.
    const auto journal_text = ParseRunJournal(test::ReadFileBytes(journal));
    for (const JournalEntry& e : journal_text->entries)
      if (e.source == Source(i)) return e.target;
    // Records a failure without stopping the test; the caller goes on with an empty path.
    ADD_FAILURE() << "no target for " << Source(i);
    return "";
  }
};

TEST(UndoTrust, AJournalNamingAPathItsRunCannotHaveMadeIsRefusedWholeAndNothingChanges) {
  struct Case {
    const char* name;
    // The journal's lines after the header, given the folder the case lives in; the first
    // entry is always sound, so that an undo that went ahead would change something.
    std::function<std::string(const TempDir&)> lines;
    // Compared as written, ".." pieces included: the refusal quotes the journal's path and does
    // not tidy it first.
    std::string stray;  // the path the refusal names, below the case's folder
    std::string input = "in", destination = "lib";
  };
  const Case kCases[] = {
      {"a file no run moved: the source lies outside the input",
       [](const TempDir& d) {
         return MovedLines(1, d / "elsewhere/x.bin", d / "lib/x.bin", d / "lib/x.bin");
       },
       "elsewhere/x.bin"},
      {"the target lies outside the destination",
       [](const TempDir& d) {
         return MovedLines(1, d / "in/x.bin", d / "elsewhere/x.bin", d / "elsewhere/x.bin");
       },
       "elsewhere/x.bin"},
      {"a \"..\" piece climbs out of the input",
       [](const TempDir& d) {
         // As text this path begins with "in/", so comparing beginnings alone would let it
         // through; the ".." piece has to be noticed.
         return MovedLines(1, d / "in/../elsewhere/x.bin", d / "lib/x.bin", d / "lib/x.bin");
       },
       "in/../elsewhere/x.bin"},
      {"a \"..\" piece that stays inside is refused as well",
       [](const TempDir& d) {
         // Resolved, this would be in/x.bin, which lies inside the input. It is refused because of
         // the ".." piece itself, wherever the path ends up.
         return MovedLines(1, d / "in/a/../x.bin", d / "lib/x.bin", d / "lib/x.bin");
       },
       "in/a/../x.bin"},
      {"a name that only begins like the input",
       [](const TempDir& d) {
         // "in2/x.bin" begins with the letters of "in", so a match has to end at a slash to tell
         // the two folders apart.
         return MovedLines(1, d / "in2/x.bin", d / "lib/x.bin", d / "lib/x.bin");
       },
       "in2/x.bin"},
      {"an unrelated empty folder listed as made",
       [](const TempDir& d) {
         // Source and target are both sound here; only the folder list strays. An undo that
         // trusted the list could remove the folder, since it is empty.
         return MovedLines(1, d / "in/x.bin", d / "lib/x.bin", d / "lib/x.bin", {d / "unrelated"});
       },
       "unrelated"},
      {"a folder made by \"..\" from the destination",
       [](const TempDir& d) {
         return MovedLines(1, d / "in/x.bin", d / "lib/x.bin", d / "lib/x.bin",
                           {d / "lib/../unrelated"});
       },
       "lib/../unrelated"},
      {"the target climbs out by its last piece",
       [](const TempDir& d) {
         // The length and CRC come from lib/x.bin, because the target written here names no file
         // that could be read.
         return MovedLines(1, d / "in/x.bin", d / "lib/x/..", d / "lib/x.bin");
       },
       "lib/x/.."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    // These two files must exist before the lines are built, as MovedLines reads them. Their
    // recorded size, CRC and identity therefore match the disk, which leaves the path as the only
    // ground for refusal.
    d.Write("lib/x.bin", "the moved file");
    d.Write("elsewhere/x.bin", "the moved file");
    d.MakeDir("unrelated");
    d.MakeDir("in");
    // The sound first entry: x.bin would go back to in/.
    const std::string text = HeaderLine(d / c.input, d / c.destination) +
                             MovedLines(0, d / "in/x.bin", d / "lib/x.bin", d / "lib/x.bin") +
                             c.lines(d);
    const std::string journal = WriteJournal(d, text);
    // Taken once the journal is in place, because the journal lies in the same tree and would
    // otherwise show up as a change.
    const TreeState before = SnapshotTree(d.Path());
    RecordingHost host;
    // The whole text is compared: the message, the journal's path, then the stray path. A refusal
    // over the sound first entry would name another path and fail here.
    EXPECT_EQ(UndoError(journal, host),
              std::string(kStrayPathMessage) + journal + ": " + (d / c.stray));
    EXPECT_EQ(SnapshotTree(d.Path()), before) << "the refused undo changed the trees";
    EXPECT_EQ(test::ReadFileBytes(journal), text);
    // A refusal must also leave the host's notebook enabled.
    EXPECT_TRUE(host.NotebookEnabled());
  }
}

TEST(UndoTrust, WhatTheRunDidNotMoveAndTargetsNamingAFolderAreNoGroundForRefusal) {
  // A record with an empty name gives a target naming the destination itself, which the move
  // refuses; the run writes its intent all the same, and may be killed right there. Entries
  // whose outcome says nothing moved are never acted on, whatever they name.
  TempDir d;
  d.Write("lib/x.bin", "the moved file");
  const std::string kept = d.Write("in/y.bin", "never moved");
  std::string text = HeaderLine(d / "in", d / "lib") +
                     MovedLines(0, d / "in/x.bin", d / "lib/x.bin", d / "lib/x.bin");
  // Killed with the intent of y.bin, whose target is the destination itself, written.
  const std::string y_lines = MovedLines(1, d / "in/y.bin", d / "lib/", kept);
  // Keeps the text up to and including the first newline: the intent alone, without the outcome
  // line that MovedLines adds.
  text += y_lines.substr(0, y_lines.find('\n') + 1);
  // This source lies outside the input, which would get the journal refused if the entry said
  // "moved".
  std::string failed = MovedLines(2, d / "elsewhere/z.bin", d / "lib/z.bin", kept);
  // Seven characters are replaced, the five letters of moved and their two quotes.
  failed.replace(failed.find("\"moved\""), 7, "\"failed\"");
  text += failed;
  const std::string journal = WriteJournal(d, text);
  RecordingHost host;
  // Of the three entries, x.bin is put back, y.bin is counted as already in place, and the failed
  // one adds to neither put_back nor left.
  const UndoSummary summary = UndoJournal(journal, host);
  EXPECT_EQ(summary.put_back, 1u);
  EXPECT_EQ(summary.already, 1u) << "y.bin never left";
  EXPECT_EQ(summary.left, 0u);
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_EQ(test::ReadFileBytes(d / "in/x.bin"), "the moved file");
  EXPECT_EQ(test::ReadFileBytes(kept), "never moved");
}

TEST(UndoTrust, AJournalWithRelativePathsIsReadAgainstItsWorkingFolder) {
  TempDir d;
  d.Write("lib/x.bin", "the moved file");
  // Source and target are relative as the journal holds them, but now is absolute: the test reads
  // the file from its own current folder, which is not d.
  const std::string lines = MovedLines(0, "in/sub/x.bin", "lib/x.bin", d / "lib/x.bin");
  {
    SCOPED_TRACE("with the run's working folder");
    const std::string journal = WriteJournal(d, HeaderLine("in", "lib", d.Path()) + lines);
    RecordingHost host;
    const UndoSummary summary = UndoJournal(journal, host);
    EXPECT_EQ(summary.put_back, 1u);
    // Neither in nor in/sub existed before, so the undo had to make both on the way.
    EXPECT_EQ(test::ReadFileBytes(d / "in/sub/x.bin"), "the moved file");
    EXPECT_FALSE(test::PathExists(d / "lib/x.bin"));
  }
  {
    SCOPED_TRACE("without one, nothing says where the relative paths are");
    const std::string journal = WriteJournal(d, HeaderLine("in", "lib", "") + lines);
    RecordingHost host;
    // rfind with position 0 tests only the beginning. An undo that was not refused gives "", for
    // which rfind returns npos, so that fails here too.
    EXPECT_EQ(UndoError(journal, host).rfind(kStrayPathMessage, 0), 0u);
  }
}

TEST(UndoTrust, OnlyTheUsersOwnJournalIsActedOn) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: this process's user
    bool refused;
  };
  const Case kCases[] = {
      {"mode 0600", 0600, 0, false},
      {"mode 0644: others may read it, not write it", 0644, 0, false},
      {"mode 0666", 0666, 0, true},
      {"mode 0620: its group may write it", 0620, 0, true},
      {"another user's, mode 0600", 0600, 54321, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only this row is skipped; the rows that differ by mode alone still run. As root the journal
    // can be read whatever its owner, so the refusal in that row comes from the ownership check
    // and not from a failed open.
    if (c.owner != 0 && ::geteuid() != 0) {
      std::printf("skipped \"%s\": giving a file to another user needs root\n", c.name);
      continue;
    }
    // A fresh run for each row, since an accepted undo changes the trees and the journal.
    const SampleRun run;
    ASSERT_EQ(::chmod(run.journal.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(run.journal.c_str(), c.owner, c.owner), 0);
    }
    const std::string journal_before = test::ReadFileBytes(run.journal);
    RecordingHost host;
    const std::string error = UndoError(run.journal, host);
    if (c.refused) {
      EXPECT_EQ(error, std::string(kJournalNotPrivateMessage) + run.journal);
      // The run moved file 0 away, so its absence from the input shows that nothing was put back.
      EXPECT_FALSE(test::PathExists(run.Source(0)));
      EXPECT_EQ(test::ReadFileBytes(run.journal), journal_before);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(SnapshotTree(run.settings.input_folder), run.input_before);
    }
  }
}

TEST(UndoTrust, AFolderReplacedByALinkIsNeverEnteredNorRemoved) {
  const SampleRun run;
  // in/sub (b.bin's and c.txt's folder, emptied by the run) becomes a link to a folder
  // outside both trees, and so does lib/Книги (the run made it for c.txt and a.bin).
  const std::string outside = run.dir.MakeDir("outside");
  const std::string outside_lib = run.dir.MakeDir("outside-lib");
  // The folder has to go first: symlink fails when the name is already taken.
  std::filesystem::remove_all(run.settings.input_folder + "/sub");
  ASSERT_EQ(::symlink(outside.c_str(), (run.settings.input_folder + "/sub").c_str()), 0);
  // Both targets come from the journal, so they keep the paths the run recorded although the
  // folder is about to be moved.
  const std::string c_target = run.Target(2), a_target = run.Target(0);
  const std::string books = c_target.substr(0, c_target.rfind('/'));
  // Makes sure that a.bin lies below the same folder as c.txt; otherwise replacing that one folder
  // would not affect both files.
  ASSERT_EQ(a_target.rfind(books + "/", 0), 0u);
  // The folder is moved with the files still in it, so that the link leads to the very files the
  // run wrote. An undo that followed it would find matching content and move them.
  std::filesystem::rename(books, outside_lib + "/moved");
  ASSERT_EQ(::symlink((outside_lib + "/moved").c_str(), books.c_str()), 0);
  const std::string b_target = run.Target(1);

  RecordingHost host;
  const UndoSummary summary = UndoJournal(run.journal, host);
  EXPECT_EQ(summary.put_back, 1u);  // odd.bin
  EXPECT_EQ(summary.left, 3u);
  // The order counts. c.txt meets a link on both sides, in its target's folder and in in/sub, and
  // the message names its target. b.bin has a sound target, so its message names the source.
  EXPECT_EQ(host.Messages(),
            (std::vector<std::string>{std::string(kLinkOnPathMessage) + c_target,
                                      std::string(kLinkOnPathMessage) + run.Source(1),
                                      std::string(kLinkOnPathMessage) + a_target}));
  EXPECT_TRUE(std::filesystem::is_empty(outside)) << "undo wrote through the source's link";
  EXPECT_EQ(test::ReadFileBytes(b_target), test::SampleContent(1));
  // The part of the target below books is looked up in the moved folder: with books "/l/B" and
  // target "/l/B/a.bin", substr skips the slash and gives "a.bin".
  for (const std::size_t i : {0u, 2u}) {
    const std::string target = run.Target(i);
    EXPECT_EQ(test::ReadFileBytes(outside_lib + "/moved/" + target.substr(books.size() + 1)),
              test::SampleContent(i));
    EXPECT_FALSE(test::PathExists(run.Source(i)));
  }
  // is_symlink looks at the link itself, so this would fail if the link were gone, even with the
  // folder behind it intact.
  EXPECT_TRUE(std::filesystem::is_symlink(books)) << "a link listed as made was removed";
  EXPECT_EQ(test::ReadFileBytes(run.Source(3)), test::SampleContent(3));
}

TEST(UndoTrust, ATargetThatIsNoRegularFileIsNotTheFileMoved) {
  struct Case {
    const char* name;
    // An ASSERT that fails inside one of these functions returns from that function only; the case
    // then goes on and its own expectations decide.
    std::function<void(const SampleRun&, const std::string& target, const std::string& copy)>
        change;
  };
  const Case kCases[] = {
      {"a link to a copy of the same content",
       [](const SampleRun&, const std::string& target, const std::string& copy) {
         std::filesystem::rename(target, copy);
         ASSERT_EQ(::symlink(copy.c_str(), target.c_str()), 0);
       }},
      {"a link to the very file moved",
       [](const SampleRun&, const std::string& target, const std::string& copy) {
         // The second name is made before the first is removed, so the inode survives. Seen
         // through the link, identity, size and CRC would all match the journal; only a look at
         // the link itself shows the difference.
         ASSERT_EQ(::link(target.c_str(), copy.c_str()), 0);
         ASSERT_EQ(::unlink(target.c_str()), 0);
         ASSERT_EQ(::symlink(copy.c_str(), target.c_str()), 0);
       }},
      {"a folder",
       [](const SampleRun&, const std::string& target, const std::string& copy) {
         std::filesystem::rename(target, copy);
         // The folder takes the file's exact name, so the path still exists but is of another
         // type.
         std::filesystem::create_directory(target);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SampleRun run;
    const std::string target = run.Target(3);
    const std::string copy = run.dir / "copy.bin";
    c.change(run, target, copy);
    RecordingHost host;
    const UndoSummary summary = UndoJournal(run.journal, host);
    // Only odd.bin is left; the other files are untouched and go back as usual.
    EXPECT_EQ(summary.left, 1u);
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{std::string(kTargetChangedMessage) + target});
    EXPECT_FALSE(test::PathExists(run.Source(3))) << "something was put back for odd.bin";
    EXPECT_EQ(test::ReadFileBytes(copy), test::SampleContent(3));
    EXPECT_TRUE(test::PathExists(target));
  }
}

TEST(UndoTrust, OneFileUnderBothNamesIsPutBackAndASecondUndoFindsAllBack) {
  // A move by link and unlink stopped between the two, by the run or by an undo: the same
  // file has the target's name and the source's.
  const SampleRun run;
  const std::string target = run.Target(1);
  // The folder of b.bin is still in the input, because the run empties folders there without
  // removing them. The hard link therefore needs no folder made first.
  ASSERT_EQ(::link(target.c_str(), run.Source(1).c_str()), 0);
  RecordingHost host;
  const UndoSummary summary = UndoJournal(run.journal, host);
  EXPECT_EQ(summary.left, 0u);
  // The file counts as put back rather than as already there, since the undo still has the
  // target's name to remove.
  EXPECT_EQ(summary.put_back, test::kSampleIdentified);
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_FALSE(test::PathExists(target));
  struct stat st {};
  ASSERT_EQ(::stat(run.Source(1).c_str(), &st), 0);
  // One link left means that the extra name is gone and the source is the file itself, not a copy
  // of it.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(SnapshotTree(run.settings.input_folder), run.input_before);
  RecordingHost again;
  EXPECT_TRUE(UndoJournal(run.journal, again).was_undone);
}

TEST(UndoTrust, FoldersMadeOnTheWayToANewDestinationGoWhenEmpty) {
  // None of the three levels exists before the run, so all of them are the run's making.
  const SampleRun run("new/deeper/lib");
  RecordingHost host;
  const UndoSummary summary = UndoJournal(run.journal, host);
  EXPECT_EQ(summary.left, 0u);
  EXPECT_TRUE(host.Messages().empty());
  // The outermost folder can only go once deeper and lib are gone, as a folder has to be empty to
  // be removed.
  EXPECT_FALSE(test::PathExists(run.dir / "new")) << "the run made it on the way";
  EXPECT_EQ(SnapshotTree(run.settings.input_folder), run.input_before);
}

// ---- Paths longer than PATH_MAX -------------------------------------------------------------

// Writes bytes to a new file at path, whatever its length.
void WriteAt(const std::string& path, const std::string& bytes) {
  // The system refuses a path longer than PATH_MAX in a single call. PathAt splits it into a
  // folder descriptor and a last name, and the calls below use that pair.
  const PathAt at(path);
  ASSERT_TRUE(at.Ok()) << path.size();
  // O_EXCL makes the open fail if the file is already there, so a leftover cannot pass for the
  // file written here.
  const int fd = ::openat(at.Dir(), at.Name(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The file's identity, size and CRC-32 as a journal holds them, read through descriptors.
std::string DeepMovedLines(std::size_t n, const std::string& source, const std::string& target,
                           const std::string& bytes, const std::vector<std::string>& folders) {
  // The same two lines as MovedLines writes, but the file is looked up through PathAt, and size
  // and CRC come from the bytes the caller wrote rather than from reading the file again.
  const PathAt at(target);
  struct stat st {};
  EXPECT_EQ(::fstatat(at.Dir(), at.Name(), &st, 0), 0);
  // CRC-32 starts from all ones and is inverted at the end. UpdateCrc32 only carries the running
  // value, so both steps are done here.
  std::uint32_t crc = 0xFFFFFFFFu;
  UpdateCrc32(bytes.data(), bytes.size(), crc);
  crc = ~crc;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc));
  std::string lines =
      "{\"file\":" + std::to_string(n) + ",\"source\":" + JsonString(source) +
      ",\"target\":" + JsonString(target) + ",\"size\":" + std::to_string(bytes.size()) +
      ",\"crc\":\"" + hex + "\",\"device\":" + std::to_string(st.st_dev) +
      ",\"inode\":" + std::to_string(st.st_ino) +
      ",\"mtime_ns\":" + std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) +
      "}\n{\"file\":" + std::to_string(n) + ",\"outcome\":\"moved\",\"folders\":[";
  // The list is written even when empty, unlike in MovedLines.
  for (std::size_t i = 0; i < folders.size(); ++i)
    lines += (i > 0 ? "," : "") + JsonString(folders[i]);
  return lines + "]}\n";
}

bool ExistsAt(const std::string& path) {
  const PathAt at(path);
  struct stat st {};
  // A link counts as existing even when it leads nowhere. The result is also false when the folder
  // holding the name cannot be reached, as after the undo has removed it.
  return at.Ok() && ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

TEST(UndoTrust, FilesAndFoldersBelowPathsLongerThanPathMaxGoBack) {
  TempDir d;
  const TempDir& input_dir = d;
  const std::string deep = input_dir.MakeDeepDir(5000);  // the input, 5,000 bytes deep
  // The first folder below the temporary one: with d at "/t/d" and deep "/t/d/aa/bb", the search
  // starts behind "/t/d/" and gives "/t/d/aa". The input thus stays short while the source below
  // it is over the limit.
  const std::string input = deep.substr(0, deep.find('/', d.Path().size() + 1));
  const std::string lib = d / "lib";
  std::filesystem::create_directory(lib);
  // The library's folders: the run made a long chain of them.
  TempDir lib_dir(lib);
  const std::string lib_deep = lib_dir.MakeDeepDir(lib_dir.Path().size() + 4500);
  const std::string made = lib_deep.substr(0, lib_deep.find('/', lib_dir.Path().size() + 1));
  WriteAt(lib_deep + "/x.bin", "deep content");
  std::vector<std::string> folders;
  // Lists each folder of the chain from the outermost inwards by cutting at each slash. With
  // lib_deep "/l/a/b/c" and made "/l/a", the loop adds "/l/a" and "/l/a/b".
  for (std::size_t at = made.size(); at != std::string::npos && at <= lib_deep.size();
       at = lib_deep.find('/', at + 1))
    folders.push_back(lib_deep.substr(0, at));
  // No slash follows the last folder, so the loop ends before it and it is added here.
  folders.push_back(lib_deep);
  const std::string source = deep + "/x.bin";
  const std::string target = lib_deep + "/x.bin";
  // Guards the test's purpose: if the temporary paths came out shorter, the undo would pass
  // without meeting the limit of 4096 bytes.
  ASSERT_GT(source.size(), 4096u);
  ASSERT_GT(target.size(), 4096u);
  const std::string journal =
      WriteJournal(d, HeaderLine(input, lib_dir.Path()) +
                          DeepMovedLines(0, source, target, "deep content", folders));
  RecordingHost host;
  const UndoSummary summary = UndoJournal(journal, host);
  EXPECT_EQ(summary.put_back, 1u);
  EXPECT_EQ(summary.left, 0u);
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_TRUE(ExistsAt(source));
  EXPECT_FALSE(ExistsAt(target));
  // The outermost made folder has a short path, so a plain check will do, and its absence proves
  // that the whole chain below it went too.
  EXPECT_FALSE(test::PathExists(made)) << "the made folders stayed";
  EXPECT_TRUE(std::filesystem::is_empty(lib_dir.Path()));
}

}  // namespace
}  // namespace morvelin
