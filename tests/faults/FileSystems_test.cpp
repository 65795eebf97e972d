// Libraries on btrfs subvolumes, on overlayfs and across a mount point: folders whose listed
// inode numbers say nothing about which folder they are. Every folder is walked, and links
// between them still end with each file once. And identifying onto, and undoing back from,
// every kind of file system a library lives on: the kernel's own, exFAT, FAT and NTFS through
// their FUSE drivers, and sshfs. Mounting needs root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Placement.h"
#include "platform/FileSystem.h"
#include "platform/Steps.h"
#include "support/ChildProcess.h"
#include "support/FileTrees.h"
#include "support/KilledMove.h"
#include "support/Mounts.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::DigestOf;
using test::TempDir;
using test::WriteFile;

// Runs a set-up command; a failure is the test's failure, with what the command said.
bool Command(const TempDir& scratch, const std::vector<std::string>& argv) {
  const test::ProgramRun run = test::RunProgramInChild(argv, scratch.Path());
  if (run.code == 0) return true;
  std::string line;
  for (const auto& a : argv) line += a + " ";
  ADD_FAILURE() << line << "exited " << run.code << ": " << run.err;
  return false;
}

struct File {
  std::string rel;  // below the library root
  std::string content;
  std::string name;                 // its record's name (cp1251, ASCII here)
  std::vector<std::string> waysin;  // the folder names the export may give it
};

// Every file is exported once, named by one of the ways the walk may come to it (which
// one depends on the listing order), and the run exits 0.
void ExpectExportedOnce(const std::string& root, const std::vector<File>& files) {
  TempDir out;
  const auto run = test::RunProgramInChild(
      {MORVELIN_CLI_PATH, "export", "--root", root, "--out", out / "out.txt", "--quiet"},
      out.Path());
  EXPECT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> lines = test::RecordLines(test::ReadFileBytes(out / "out.txt"));
  EXPECT_EQ(lines.size(), files.size());
  std::map<std::string, std::string> name_of;  // the line's CRC and size -> its name
  for (const std::string& line : lines) {
    EXPECT_TRUE(name_of.emplace(line.substr(0, 25), line.substr(25, line.size() - 27)).second)
        << "twice: " << line;
  }
  for (const File& f : files) {
    SCOPED_TRACE(f.rel);
    const auto it = name_of.find(test::DbLine(f.content, "").substr(0, 25));
    ASSERT_NE(it, name_of.end()) << "not exported";
    EXPECT_NE(std::find(f.waysin.begin(), f.waysin.end(), it->second), f.waysin.end())
        << it->second;
  }
}

// Every file is identified and moved once, to its record's folder, and the run exits 0.
void ExpectIdentifiedOnce(const std::string& root, const std::vector<File>& files) {
  TempDir t;
  std::string db = "// file systems\r\n";
  for (const File& f : files) db += test::DbLine(f.content, f.name);
  t.Write("db.txt", db);
  const auto run =
      test::RunProgramInChild({MORVELIN_CLI_PATH, "identify", "--in", root, "--subdirs", "--db",
                               t / "db.txt", "--to", t / "lib", "--choose", "first", "--quiet"},
                              t.Path());
  EXPECT_EQ(run.code, 0) << run.err;
  test::Tally tally;
  for (const File& f : files) {
    SCOPED_TRACE(f.rel);
    const std::string file_name = f.rel.substr(f.rel.rfind('/') + 1);
    EXPECT_EQ(test::ExpectOnceAt(tally, DigestOf(f.content),
                                 {root + "/" + f.rel, t / ("lib/" + f.name + "/" + file_name)}),
              1);
  }
  EXPECT_EQ(test::FileTree(t / "lib").size(), files.size());
}

void Link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link << ": " << std::strerror(errno);
}

// lib holds two subvolumes, Books and Music; Music holds a third, Live; Papers is a plain
// folder. btrfs lists a subvolume under its id: Music (id 257) as the inode number of lib
// itself, and each subvolume's root is inode 256 on a device of its own. Books and Music
// link to each other, Live links back up to lib, and Papers links into Live.
TEST(FileSystems, EverySubvolumeOfABtrfsLibraryIsWalkedOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a btrfs image needs root";
  TempDir scratch;
  const std::string m = scratch / "m";
  const test::FreshFs btrfs(test::Fs::kBtrfs, scratch.Path(), m, [](const std::string&) {});
  ASSERT_TRUE(btrfs.Ok()) << btrfs.Why();
  const std::string lib = m + "/lib";
  ASSERT_EQ(::mkdir(lib.c_str(), 0755), 0);
  for (const char* sub : {"Books", "Music", "Music/Live"})
    ASSERT_TRUE(Command(scratch, {"btrfs", "-q", "subvolume", "create", lib + "/" + sub}));
  ASSERT_EQ(::mkdir((lib + "/Papers").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((lib + "/Books/Novels").c_str(), 0755), 0);

  const std::vector<File> files = {
      {"Books/b.pdf", "a book", "Book", {"Books", "Music\\to_books"}},
      {"Books/Novels/n.pdf", "a novel", "Novel", {"Books\\Novels", "Music\\to_books\\Novels"}},
      {"Music/m.mp3", "a song", "Song", {"Music", "Books\\to_music"}},
      {"Music/Live/l.mp3",
       "a song on stage",
       "Live",
       {"Music\\Live", "Books\\to_music\\Live", "Papers\\live"}},
      {"Papers/p.pdf", "a paper", "Paper", {"Papers"}},
  };
  for (const File& f : files) WriteFile(lib + "/" + f.rel, f.content);
  Link("../Music", lib + "/Books/to_music");
  Link("../Books", lib + "/Music/to_books");
  Link("../..", lib + "/Music/Live/up");
  Link("../Music/Live", lib + "/Papers/live");

  {
    SCOPED_TRACE("export");
    ExpectExportedOnce(lib, files);
  }
  {
    SCOPED_TRACE("identify");
    ExpectIdentifiedOnce(lib, files);
  }
}

// The library is an overlay's merged root over a lower tmpfs. Listings give the lower
// layer's inode numbers, and the first lower folder's number is the merged root's own.
// c and d link to each other, a/b links back up to the root.
TEST(FileSystems, EveryFolderOfAnOverlayLibraryIsWalkedOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an overlay needs root";
  const std::vector<File> files = {
      {"a/fa.pdf", "in a", "InA", {"a"}},         {"a/b/fb.pdf", "in a/b", "InB", {"a\\b"}},
      {"c/fc.pdf", "in c", "InC", {"c", "d\\y"}}, {"d/fd.pdf", "in d", "InD", {"d", "c\\x"}},
      {"e/fe.pdf", "in e", "InE", {"e"}},
  };
  TempDir scratch;
  const std::string ov = scratch / "ov";
  const test::FreshFs overlay(test::Fs::kOverlay, scratch.Path(), ov, [&](std::string lower) {
    lower += '/';
    // Folders first, in this order, so that their numbers on the fresh tmpfs are the
    // lowest ones.
    for (const char* folder : {"a", "a/b", "c", "d", "e"})
      ASSERT_EQ(::mkdir((lower + folder).c_str(), 0755), 0) << folder;
    for (const File& f : files) WriteFile(lower + f.rel, f.content);
    Link("../d", lower + "c/x");
    Link("../c", lower + "d/y");
    Link("../..", lower + "a/b/back");
  });
  ASSERT_TRUE(overlay.Ok()) << overlay.Why();

  {
    SCOPED_TRACE("export");
    ExpectExportedOnce(ov, files);
  }
  {
    SCOPED_TRACE("identify");
    ExpectIdentifiedOnce(ov, files);
  }
}

// A folder of the library with a tmpfs mounted on it, and a link to it: the listing names
// the folder underneath the mount, the link leads to the mounted root. It is one folder.
TEST(FileSystems, AMountedFolderReachedAlsoByALinkIsWalkedOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir scratch;
  const std::string lib = scratch.MakeDir("lib");
  test::TmpfsMount mounted(lib + "/m", "size=1m");
  ASSERT_TRUE(mounted.Mounted()) << mounted.Reason();
  const std::vector<File> files = {
      {"m/fm.pdf", "on the mounted tmpfs", "OnTmpfs", {"m", "link"}},
      {"plain/fp.pdf", "beside it", "Beside", {"plain"}},
  };
  ASSERT_EQ(::mkdir((lib + "/plain").c_str(), 0755), 0);
  for (const File& f : files) WriteFile(lib + "/" + f.rel, f.content);
  Link("m", lib + "/link");

  {
    SCOPED_TRACE("export");
    ExpectExportedOnce(lib, files);
  }
  {
    SCOPED_TRACE("identify");
    ExpectIdentifiedOnce(lib, files);
  }
}

// ---- Moves onto and back from every file system ------------------------------------------

enum class Kind {
  kTmpfs,
  kExt4,
  kBtrfs,
  kOverlay,
  kXfs,
  kExfat,
  kFat,
  kNtfs,
  kNtfsIgnoreCase,
  kSshfs
};

struct KindRow {
  const char* name;
  Kind kind;
  bool case_counts;
};

const KindRow kKinds[] = {
    {"tmpfs", Kind::kTmpfs, true},
    {"ext4", Kind::kExt4, true},
    {"btrfs", Kind::kBtrfs, true},
    {"overlayfs", Kind::kOverlay, true},
    {"xfs", Kind::kXfs, true},
    {"exfat-fuse", Kind::kExfat, false},
    {"fusefat", Kind::kFat, false},
    {"ntfs-3g", Kind::kNtfs, true},
    {"lowntfs-3g ignore_case", Kind::kNtfsIgnoreCase, false},
    {"sshfs", Kind::kSshfs, true},
};

// One mounted file system of a kind at where, for the object's lifetime.
class AnyFs {
 public:
  AnyFs(Kind kind, const TempDir& scratch, const std::string& where) {
    const auto none = [](const std::string&) {};
    switch (kind) {
      case Kind::kTmpfs:
        kernel_.emplace(test::Fs::kTmpfs, scratch.Path(), where, none);
        break;
      case Kind::kExt4:
        kernel_.emplace(test::Fs::kExt4, scratch.Path(), where, none);
        break;
      case Kind::kBtrfs:
        kernel_.emplace(test::Fs::kBtrfs, scratch.Path(), where, none);
        break;
      case Kind::kOverlay:
        kernel_.emplace(test::Fs::kOverlay, scratch.Path(), where, none);
        break;
      case Kind::kXfs:
        kernel_.emplace(test::Fs::kXfs, scratch.Path(), where, none);
        break;
      case Kind::kExfat:
        fuse_.emplace(test::FuseFs::kExfat, scratch.Path(), where);
        break;
      case Kind::kFat:
        fuse_.emplace(test::FuseFs::kFat, scratch.Path(), where);
        break;
      case Kind::kNtfs:
        fuse_.emplace(test::FuseFs::kNtfs, scratch.Path(), where);
        break;
      case Kind::kNtfsIgnoreCase:
        fuse_.emplace(test::FuseFs::kNtfsIgnoreCase, scratch.Path(), where);
        break;
      case Kind::kSshfs:
        std::filesystem::create_directories(scratch / "remote");
        sshfs_.emplace(scratch.Path(), scratch / "remote", where);
        break;
    }
  }
  bool Ok() const { return kernel_ ? kernel_->Ok() : fuse_ ? fuse_->Ok() : sshfs_ && sshfs_->Ok(); }
  std::string Why() const {
    return kernel_ ? kernel_->Why() : fuse_ ? fuse_->Why() : sshfs_ ? sshfs_->Why() : "";
  }

 private:
  std::optional<test::FreshFs> kernel_;
  std::optional<test::FuseMount> fuse_;
  std::optional<test::SshfsMount> sshfs_;
};

struct Figures {
  int moved = 0, kept = 0, undone = 0;
};

// A run from in into lib and its undo, through the terminal program, with a journal folder
// of the test's own. Files: four to move (two into one folder), one whose target exists, and
// one whose target exists in other letter case: kept where letter case does not count.
Figures IdentifyAndUndo(const TempDir& scratch, const std::string& in, const std::string& lib,
                        bool case_counts) {
  struct Case {
    std::string rel, content, name, target;  // target below lib
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a.pdf", "alpha", "Books", "Books/a.pdf", false},
      {"sub/b.pdf", "beta", "Books\\Novels", "Books/Novels/b.pdf", false},
      {"e.pdf", "epsilon", "Books", "Books/e.pdf", false},
      {"sub/f.pdf", "phi", "Papers", "Papers/f.pdf", false},
      {"c.pdf", "gamma", "Papers", "Papers/c.pdf", true},
      {"Read.pdf", "delta", "Papers", "Papers/Read.pdf", !case_counts},
  };
  Figures figures;
  std::filesystem::create_directories(lib + "/Papers");
  WriteFile(lib + "/Papers/c.pdf", "the user's own c");
  WriteFile(lib + "/Papers/READ.PDF", "the user's own READ");
  std::string db = "// file systems\r\n";
  for (const Case& c : cases) {
    std::filesystem::create_directories(std::filesystem::path(in + "/" + c.rel).parent_path());
    WriteFile(in + "/" + c.rel, c.content);
    db += test::DbLine(c.content, c.name);
  }
  WriteFile(scratch / "db.txt", db);
  const std::string state = scratch / "state";
  const test::ProgramSetup own_state{
      .environment = {{"XDG_STATE_HOME", state}, {"XDG_CACHE_HOME", state}}};
  const auto run =
      test::RunProgramInChild({MORVELIN_CLI_PATH, "identify", "--in", in, "--subdirs", "--db",
                               scratch / "db.txt", "--to", lib, "--choose", "first", "--quiet"},
                              scratch.Path(), own_state);
  EXPECT_EQ(run.code, 0) << run.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const bool at_source = test::PathExists(in + "/" + c.rel);
    const bool at_target = test::DigestOfFile(lib + "/" + c.target) == DigestOf(c.content);
    EXPECT_EQ(at_source, c.kept);
    EXPECT_EQ(at_target, !c.kept);
    if (at_target && !at_source) ++figures.moved;
    if (at_source && c.kept) ++figures.kept;
  }
  EXPECT_EQ(test::ReadFileBytes(lib + "/Papers/c.pdf"), "the user's own c");
  EXPECT_EQ(test::ReadFileBytes(lib + "/Papers/READ.PDF"), "the user's own READ");

  const auto undo = test::RunProgramInChild({MORVELIN_CLI_PATH, "undo", "--last", "--quiet"},
                                            scratch.Path(), own_state);
  EXPECT_EQ(undo.code, 0) << undo.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel + " after the undo");
    EXPECT_EQ(test::DigestOfFile(in + "/" + c.rel), DigestOf(c.content));
    if (!c.kept) {
      EXPECT_FALSE(test::PathExists(lib + "/" + c.target));
      if (test::DigestOfFile(in + "/" + c.rel) == DigestOf(c.content)) ++figures.undone;
    }
  }
  EXPECT_EQ(test::ReadFileBytes(lib + "/Papers/c.pdf"), "the user's own c");
  EXPECT_EQ(test::ReadFileBytes(lib + "/Papers/READ.PDF"), "the user's own READ");
  // Nothing of the moves is left anywhere: no hidden copy, record or reservation.
  for (const std::string& root : {in, lib})
    for (const auto& [path, digest] : test::FileTree(root))
      EXPECT_EQ(path.find("/.morvelin-"), std::string::npos) << path;
  return figures;
}

TEST(FileSystems, IdentifyOntoAndUndoBackFromEveryKindOfFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
  for (const KindRow& row : kKinds) {
    for (const bool within : {false, true}) {
      const std::string label =
          std::string(row.name) + (within ? ", moves within it" : ", moves onto it");
      SCOPED_TRACE(label);
      TempDir scratch;
      const std::string m = scratch / "m";
      const AnyFs fs(row.kind, scratch, m);
      ASSERT_TRUE(fs.Ok()) << fs.Why();
      const std::string in = within ? m + "/in" : scratch / "in";
      const Figures f = IdentifyAndUndo(scratch, in, m + "/lib", row.case_counts);
      std::cout << "[ matrix   ] " << label << ": moved " << f.moved << ", kept " << f.kept
                << ", undone " << f.undone << std::endl;
    }
  }
}

// A move onto, or within, a file system without RENAME_NOREPLACE (and without hard links or
// extended attributes, or numbering each name of a file on its own), killed at each of its
// steps: the file is whole at its source or its target, and the next run into the folder
// finishes the move and leaves nothing of it behind (no reservation, record or hidden copy).
// Where both names hold the file, the undo's question (may the target's copy go?) says yes.
TEST(FileSystems, AMoveKilledAtEachStepOnFuseFileSystemsIsFinishedByTheNextRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
  const Step kWithin[] = {Step::kMoveTargetReserved, Step::kMoveRenamed};
  const Step kOnto[] = {
      Step::kMoveCopyCreated,    Step::kMoveCopyFilled,  Step::kMoveCopySynced,
      Step::kMoveTargetReserved, Step::kMoveCopyNamed,   Step::kMoveTargetFolderSynced,
      Step::kMoveSourceRemoved,  Step::kMoveMarkRemoved, Step::kMoveSourceFolderSynced};
  test::Tally tally;
  for (const KindRow& row : kKinds) {
    if (row.kind != Kind::kExfat && row.kind != Kind::kFat && row.kind != Kind::kNtfs &&
        row.kind != Kind::kNtfsIgnoreCase && row.kind != Kind::kSshfs)
      continue;
    TempDir scratch;
    const std::string m = scratch / "m";
    const AnyFs fs(row.kind, scratch, m);
    ASSERT_TRUE(fs.Ok()) << row.name << ": " << fs.Why();
    int round = 0;
    for (const bool within : {true, false}) {
      const std::vector<Step> steps =
          within ? std::vector<Step>(std::begin(kWithin), std::end(kWithin))
                 : std::vector<Step>(std::begin(kOnto), std::end(kOnto));
      for (const Step step : steps) {
        SCOPED_TRACE(std::string(row.name) + (within ? ", within" : ", onto") + ", killed at " +
                     test::StepName(step));
        const std::string n = std::to_string(++round);
        const std::string content = "file " + n + " " + test::RandomBytes(20000, round);
        const std::string in = within ? m + "/in" + n : scratch / "in" + n;
        const std::string out = m + "/out" + n;
        std::filesystem::create_directories(in);
        std::filesystem::create_directories(out);
        const std::string source = in + "/a.bin", target = out + "/a.bin";
        WriteFile(source, content);
        ++tally.faults;

        ASSERT_TRUE(test::MoveKilledAtStep(step, source, target)) << "the step was never reached";
        // Whole at one place at least; the target may also hold the move's reservation.
        ++tally.checked;
        if (test::DigestOfFile(source) != DigestOf(content) &&
            test::DigestOfFile(target) != DigestOf(content)) {
          ++tally.lost;
          ADD_FAILURE() << "the file is whole nowhere";
        }
        if (test::PathExists(source) && test::PathExists(target)) {
          EXPECT_TRUE(CanFinishInterruptedMove(source, target));
        }

        // The next run into the folder.
        PlacementRun run;
        std::string reason;
        if (test::PathExists(source)) {
          EXPECT_EQ(PlaceFile(source, target, false, {}, &run, &reason), PlaceOutcome::kMoved)
              << reason;
        } else {
          (void)RemoveLeftoverCopies(out);
        }
        EXPECT_FALSE(test::PathExists(source));
        EXPECT_EQ(test::DigestOfFile(target), DigestOf(content));
        const auto left = test::FileTree(out);
        std::string names;
        for (const auto& [path, digest] : left) names += " [" + path + "]";
        EXPECT_EQ(left.size(), 1u) << names;
        for (const auto& [path, digest] : left)
          EXPECT_EQ(path.find(".morvelin-"), std::string::npos) << path;
      }
    }
  }
}

// Names the file system refuses, on NTFS with Windows' naming rules: the move and the folder
// say the system's reason (EINVAL), onto it and within it; the dry run cannot foresee it.
TEST(FileSystems, ANameTheFileSystemRefusesSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
  TempDir scratch;
  const std::string m = scratch / "m";
  const test::FuseMount fs(test::FuseFs::kNtfsWindowsNames, scratch.Path(), m);
  ASSERT_TRUE(fs.Ok()) << fs.Why();
  std::filesystem::create_directories(m + "/out");
  const std::string invalid = std::strerror(EINVAL);
  struct Case {
    const char* name;
    std::string target;
    PlaceOutcome outcome;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a colon", m + "/out/a:b.pdf", PlaceOutcome::kFailed, invalid},
      {"a trailing dot", m + "/out/name.", PlaceOutcome::kFailed, invalid},
      {"a question mark in a folder", m + "/out/why?/a.pdf", PlaceOutcome::kNoFolder,
       kNoFolderReasonPrefix + invalid},
  };
  int n = 0;
  for (const bool within : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (within ? ", within" : ", onto"));
      const std::string in = within ? m + "/in" : scratch / "in";
      std::filesystem::create_directories(in);
      const std::string source = in + "/f" + std::to_string(++n) + ".pdf";
      WriteFile(source, "content");
      std::string reason;
      EXPECT_EQ(PlaceFile(source, c.target, true, {}, nullptr, &reason), PlaceOutcome::kWouldMove);
      PlacementRun run;
      EXPECT_EQ(PlaceFile(source, c.target, false, {}, &run, &reason), c.outcome);
      EXPECT_EQ(reason, c.reason);
      EXPECT_EQ(test::ReadFileBytes(source), "content");
    }
  }
  for (const auto& [path, digest] : test::FileTree(m + "/out"))
    ADD_FAILURE() << "left in the destination: " << path;
}

// The hidden copy in the target's folder, or "" when there is none.
std::string HiddenCopyBeside(const std::string& target) {
  const std::string folder = target.substr(0, target.rfind('/'));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.rfind(kMoveCopyPrefix, 0) == 0) return entry.path().string();
  }
  return {};
}

// What a killed move left, then changed by someone else before the next run: nothing that is
// not provably the move's own is removed, on a file system that keeps no attributes (the
// record speaks for the copy) and on one that keeps them. The source and every changed file
// stay as they are.
TEST(FileSystems, WhatAKilledMoveLeftIsRemovedOnlyWhenProvablyItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
  struct Case {
    const char* name;
    bool within;  // the source on the same file system
    Step step;    // where the move was killed
    // What someone did afterwards, given source and target; returns the file that must stay
    // as it is now (besides the source), or "".
    std::string (*change)(const std::string& source, const std::string& target);
    // Of the next run's PlaceFile where the file system keeps no attributes, and where it
    // does. Without attributes the hidden copy's name is the record's, so a copy that is no
    // longer the move's own keeps that name taken, and the same move is refused (the file
    // stays, nothing is overwritten) until someone removes it.
    PlaceOutcome outcome_recorded, outcome_marked;
  };
  const Case cases[] = {
      {"the half-made copy written to", false, Step::kMoveCopyFilled,
       [](const std::string&, const std::string& target) {
         const std::string copy = HiddenCopyBeside(target);
         WriteFile(copy, "someone else's bytes now");
         return copy;
       },
       PlaceOutcome::kFailed, PlaceOutcome::kMoved},
      {"the source rewritten under the half-made copy", false, Step::kMoveCopyFilled,
       [](const std::string& source, const std::string& target) {
         WriteFile(source, "the source, rewritten and longer than before");
         return HiddenCopyBeside(target);
       },
       PlaceOutcome::kFailed, PlaceOutcome::kMoved},
      {"the complete copy at the target written to", false, Step::kMoveCopyNamed,
       [](const std::string&, const std::string& target) {
         WriteFile(target, "the target, someone else's now");
         return target;
       },
       PlaceOutcome::kExists, PlaceOutcome::kExists},
      {"the reservation replaced by someone's file", true, Step::kMoveTargetReserved,
       [](const std::string&, const std::string& target) {
         ::unlink(target.c_str());
         WriteFile(target, "someone's file under the reserved name");
         return target;
       },
       PlaceOutcome::kExists, PlaceOutcome::kExists},
      {"the reservation across file systems replaced", false, Step::kMoveTargetReserved,
       [](const std::string&, const std::string& target) {
         ::unlink(target.c_str());
         WriteFile(target, "someone's file under the reserved name");
         return target;
       },
       PlaceOutcome::kExists, PlaceOutcome::kExists},
  };
  for (const Kind kind : {Kind::kExfat, Kind::kNtfs}) {
    TempDir scratch;
    const std::string m = scratch / "m";
    const AnyFs fs(kind, scratch, m);
    ASSERT_TRUE(fs.Ok()) << fs.Why();
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind == Kind::kExfat ? "exfat-fuse, " : "ntfs-3g, ") + c.name);
      const std::string k = std::to_string(++n);
      const std::string in = c.within ? m + "/in" + k : scratch / "in" + k;
      const std::string out = m + "/out" + k;
      std::filesystem::create_directories(in);
      std::filesystem::create_directories(out);
      const std::string source = in + "/a.bin", target = out + "/a.bin";
      const std::string content = "the source " + test::RandomBytes(30000, n);
      WriteFile(source, content);
      ASSERT_TRUE(test::MoveKilledAtStep(c.step, source, target)) << "the step was never reached";
      const std::string kept = c.change(source, target);
      ASSERT_FALSE(kept.empty());
      const std::string kept_bytes = test::ReadFileBytes(kept);
      const std::string source_bytes = test::ReadFileBytes(source);

      PlacementRun run;
      std::string reason;
      const PlaceOutcome outcome = kind == Kind::kExfat ? c.outcome_recorded : c.outcome_marked;
      EXPECT_EQ(PlaceFile(source, target, false, {}, &run, &reason), outcome) << reason;
      EXPECT_EQ(test::ReadFileBytes(kept), kept_bytes);
      if (outcome == PlaceOutcome::kMoved) {
        EXPECT_EQ(test::ReadFileBytes(target), source_bytes);
        EXPECT_FALSE(test::PathExists(source));
      } else {
        EXPECT_EQ(test::ReadFileBytes(source), source_bytes);
      }
    }
  }
}

}  // namespace
}  // namespace morvelin
