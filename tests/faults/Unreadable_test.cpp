// A folder and a file that the user running the tool cannot read. Tests run as root, who
// reads everything, so each run happens in a child that has given up root for nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "runs/export/Export.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/ChildProcess.h"
#include "support/EachFileSystem.h"
#include "support/FileTrees.h"
#include "support/ReferenceCrc.h"
#include "support/RunReport.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::Digest;
using test::DigestOf;
using test::ReadFileBytes;
using test::TempDir;

constexpr const char* kDone = "Операция завершена... ";

std::string CannotOpen(const std::string& path) {
  return std::string(kCannotOpen) + " \"" + path + "\": " + std::strerror(EACCES);
}

// in/: open.pdf (readable, known), secret.pdf (mode 000), locked/ (mode 000, holding a
// known file), sub/deeper.pdf (readable, known, listed after every file of in/ itself).
// Everything the unprivileged child must change is open to it; nothing else is.
struct Tree {
  TempDir dir;
  std::map<std::string, std::string> files;  // relative path -> content
  std::string db;

  explicit Tree(bool secret_size_recorded) {
    ::chmod(dir.Path().c_str(), 0755);
    Add("in/open.pdf", "readable and known");
    Add("in/secret.pdf", "nobody may read this one");
    Add("in/locked/hidden.pdf", "behind a folder nobody may list");
    Add("in/sub/deeper.pdf", "one level down, readable and known");
    std::string db_text = "// test database\r\n";
    db_text += test::DbLine(files["in/open.pdf"], "Open");
    db_text += test::DbLine(files["in/locked/hidden.pdf"], "Locked");
    db_text += test::DbLine(files["in/sub/deeper.pdf"], "Deep");
    // A record of the secret file's length makes the run read it; without one the run never
    // opens it.
    if (secret_size_recorded) db_text += test::DbLine(files["in/secret.pdf"], "Secret");
    db = dir.Write("db.txt", db_text);
    ::chmod(db.c_str(), 0644);
    dir.MakeDir("lib");
    for (const char* open : {"in", "in/sub", "lib"}) ::chmod((dir / open).c_str(), 0777);
    ::chmod((dir / "in/secret.pdf").c_str(), 0000);
    ::chmod((dir / "in/locked").c_str(), 0000);
  }
  void Add(const std::string& rel, const std::string& content) {
    dir.Write(rel, content);
    files[rel] = content;
  }
  // Target of each known file in mode 0, relative.
  static std::string TargetOf(const std::string& rel) {
    if (rel == "in/open.pdf") return "lib/Open/open.pdf";
    if (rel == "in/sub/deeper.pdf") return "lib/Deep/deeper.pdf";
    if (rel == "in/locked/hidden.pdf") return "lib/Locked/hidden.pdf";
    if (rel == "in/secret.pdf") return "lib/Secret/secret.pdf";
    return "";
  }
  IdentifySettings Settings() const {
    IdentifySettings s;
    s.input_folder = dir / "in";
    s.include_subfolders = true;
    s.database_files = {db};
    s.destination_root = dir / "lib";
    return s;
  }
};

// The child could not give up root, or nobody can read what the test means to be readable:
// then the test shows nothing and says so.
#define SKIP_UNLESS_UNPRIVILEGED(outcome)                                                  \
  if ((outcome).exit_code == test::kCannotDrop)                                            \
    GTEST_SKIP() << "cannot switch to an unprivileged user here; nothing to show as root"; \
  ASSERT_EQ((outcome).exit_code, 0) << (outcome).text

// Checks each file is at exactly one of its source or its target, intact; returns where.
std::map<std::string, bool> ExpectEachOnce(const Tree& t, test::Tally& tally) {
  std::map<std::string, bool> placed;
  for (const auto& [rel, content] : t.files) {
    SCOPED_TRACE(rel);
    const int where =
        test::ExpectOnceAt(tally, DigestOf(content), {t.dir / rel, t.dir / Tree::TargetOf(rel)});
    placed[rel] = where == 1;
  }
  return placed;
}

// The folder nobody may list, as the runs tell it: its path and EACCES.
std::vector<std::string> LockedFolder(const Tree& t) {
  return {t.dir / "in/locked" + ": " + std::to_string(EACCES)};
}

TEST(Unreadable, IdentifyEndsAtAFileItMustReadAndNamesAFolderItCannotList) {
  test::Tally tally;
  Tree t(/*secret_size_recorded=*/true);
  const IdentifySettings settings = t.Settings();
  tally.faults += 2;
  const auto outcome = test::RunInChild(
      [&] {
        if (::access((t.dir / "in/secret.pdf").c_str(), R_OK) == 0) return std::string("Xreadable");
        return test::Encode(
            test::Capture([&](test::RecordingHost& host) { IdentifyFiles(settings, host); }));
      },
      /*as_nobody=*/true);
  SKIP_UNLESS_UNPRIVILEGED(outcome);
  ASSERT_NE(outcome.text, "Xreadable") << "the unprivileged child can read the secret file";
  const test::RunReport report = test::Decode(outcome.text);

  // The run ends at the file it cannot open, with the system's reason, after its clean-up.
  EXPECT_EQ(report.error, CannotOpen(t.dir / "in/secret.pdf"));
  EXPECT_TRUE(report.messages.empty());
  EXPECT_TRUE(report.notebook_enabled);
  EXPECT_EQ(report.last_status, kDone);
  // The listing, which comes first, named the folder it could not list.
  EXPECT_EQ(report.unreadable, LockedFolder(t));

  const auto placed = ExpectEachOnce(t, tally);
  // Behind the unreadable folder nothing was seen; the subfolder comes after the top files,
  // so the run ended before it; the secret file is where it was.
  EXPECT_FALSE(placed.at("in/locked/hidden.pdf"));
  EXPECT_FALSE(placed.at("in/sub/deeper.pdf"));
  EXPECT_FALSE(placed.at("in/secret.pdf"));
}

TEST(Unreadable, IdentifyNeverOpensAnUnreadableFileWhoseLengthNoRecordCarries) {
  test::Tally tally;
  Tree t(/*secret_size_recorded=*/false);
  const IdentifySettings settings = t.Settings();
  tally.faults += 2;
  const auto outcome = test::RunInChild(
      [&] {
        return test::Encode(
            test::Capture([&](test::RecordingHost& host) { IdentifyFiles(settings, host); }));
      },
      /*as_nobody=*/true);
  SKIP_UNLESS_UNPRIVILEGED(outcome);
  const test::RunReport report = test::Decode(outcome.text);
  EXPECT_EQ(report.error, "");
  EXPECT_TRUE(report.messages.empty());
  EXPECT_EQ(report.last_status, kDone);
  EXPECT_EQ(report.unreadable, LockedFolder(t));

  const auto placed = ExpectEachOnce(t, tally);
  EXPECT_TRUE(placed.at("in/open.pdf"));
  EXPECT_TRUE(placed.at("in/sub/deeper.pdf"));
  EXPECT_FALSE(placed.at("in/secret.pdf"));
  EXPECT_FALSE(placed.at("in/locked/hidden.pdf"));
}

// The export reads every file it finds; one it cannot open ends the run with the error
// naming it, so the database is never taken for complete. What it wrote before stays valid.
TEST(Unreadable, ExportEndsWithTheErrorNamingTheFileAndLeavesTheLibraryAlone) {
  test::Tally tally;
  for (const bool with_secret : {true, false}) {
    SCOPED_TRACE(with_secret ? "an unreadable file and folder" : "an unreadable folder only");
    Tree t(true);
    if (!with_secret) {
      ::chmod((t.dir / "in/secret.pdf").c_str(), 0644);
      ::unlink((t.dir / "in/secret.pdf").c_str());
      t.files.erase("in/secret.pdf");
    }
    const std::string out = t.dir / "lib/out.txt";
    ExportSettings settings;
    settings.output_path = out;
    settings.mask_text = "*.*";
    settings.library_roots = {t.dir / "in"};
    tally.faults += with_secret ? 2 : 1;
    for (const bool only_new : {false, true}) {
      SCOPED_TRACE(only_new ? "ExportNewFiles" : "ExportAllFiles");
      const auto outcome = test::RunInChild(
          [&] {
            return test::Encode(test::Capture([&](test::RecordingHost& host) {
              only_new ? ExportNewFiles(settings, host) : ExportAllFiles(settings, host);
            }));
          },
          /*as_nobody=*/true);
      SKIP_UNLESS_UNPRIVILEGED(outcome);
      const test::RunReport report = test::Decode(outcome.text);
      EXPECT_EQ(report.error, with_secret ? CannotOpen(t.dir / "in/secret.pdf") : "");
      EXPECT_TRUE(report.messages.empty());
      // Listed before any file is read: named however the run ends.
      EXPECT_EQ(report.unreadable, LockedFolder(t));
      EXPECT_TRUE(report.notebook_enabled);
      EXPECT_EQ(report.last_status, kDone);

      if (with_secret) {
        // A run that ended leaves no database to pass for a complete one.
        EXPECT_FALSE(test::PathExists(out));
        continue;
      }
      // The header, then only lines of readable files, each exactly as the format says.
      const std::string db = ReadFileBytes(out);
      ASSERT_EQ(db.rfind("// ", 0), 0u);
      const std::string body = db.substr(db.find("\r\n") + 2);
      const std::string open_line = test::DbLine(t.files["in/open.pdf"], "");
      const std::string deep_line = test::DbLine(t.files["in/sub/deeper.pdf"], "sub");
      EXPECT_EQ(body, open_line + deep_line);
      ::unlink(out.c_str());
    }
    // The export never touches its library.
    for (const auto& [rel, content] : t.files) {
      ++tally.checked;
      const auto d = test::DigestOfFile(t.dir / rel);
      EXPECT_EQ(d.value_or(Digest{}), DigestOf(content)) << rel;
      if (!d) ++tally.lost;
    }
  }
}

// Runs the real executable as nobody.
test::ProgramRun RunCliAsNobody(const TempDir& dir, std::vector<std::string> args) {
  // The journals go to a state folder of nobody's own: the program refuses another user's.
  const std::string state = dir / "state-of-nobody";
  ::mkdir(state.c_str(), 0700);
  if (::geteuid() == 0 && ::chown(state.c_str(), test::kNobody, test::kNobody) != 0) return {};
  args.insert(args.begin(), MORVELIN_CLI_PATH);
  return test::RunProgramInChild(std::move(args), dir.Path(),
                                 {.as_nobody = true, .environment = {{"XDG_STATE_HOME", state}}});
}

TEST(Unreadable, TheTerminalFrontEndReportsTheErrorAndExitsWithFailure) {
  test::Tally tally;
  Tree t(true);
  tally.faults += 2;
  const test::ProgramRun identify =
      RunCliAsNobody(t.dir, {"identify", "--in", t.dir / "in", "--subdirs", "--db", t.db, "--to",
                             t.dir / "lib", "--choose", "first", "--quiet"});
  if (identify.code == test::kCannotDrop) GTEST_SKIP() << "cannot switch to nobody here";
  ASSERT_NE(identify.code, 127) << "nobody cannot run " << MORVELIN_CLI_PATH;
  EXPECT_EQ(identify.code, 1) << identify.err;
  EXPECT_NE(identify.err.find("morvelin-cli: " + CannotOpen(t.dir / "in/secret.pdf")),
            std::string::npos)
      << identify.err;
  const auto placed = ExpectEachOnce(t, tally);
  EXPECT_FALSE(placed.at("in/secret.pdf"));
  EXPECT_FALSE(placed.at("in/locked/hidden.pdf"));

  const test::ProgramRun exported = RunCliAsNobody(
      t.dir, {"export", "--root", t.dir / "in", "--out", t.dir / "lib/out.txt", "--quiet"});
  EXPECT_EQ(exported.code, 1) << exported.err;
  EXPECT_NE(exported.err.find("morvelin-cli: " + CannotOpen(t.dir / "in/secret.pdf")),
            std::string::npos)
      << exported.err;
  ExpectEachOnce(t, tally);
}

// A folder nobody may list leaves its files out of the listing: the run still finishes, names
// the folder, and exits 3, as it does for a file left out.
TEST(Unreadable, TheTerminalIdentifyNamesAFolderItCannotListAndExitsThree) {
  test::Tally tally;
  Tree t(/*secret_size_recorded=*/false);
  tally.faults += 1;
  const std::string state = t.dir.MakeDir("state");
  ::chmod(state.c_str(), 0777);
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string old_state = saved ? saved : "";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const test::ProgramRun identify =
      RunCliAsNobody(t.dir, {"identify", "--in", t.dir / "in", "--subdirs", "--db", t.db, "--to",
                             t.dir / "lib", "--choose", "first", "--quiet"});
  if (saved) {
    ::setenv("XDG_STATE_HOME", old_state.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  if (identify.code == test::kCannotDrop) GTEST_SKIP() << "cannot switch to nobody here";
  ASSERT_NE(identify.code, 127) << "nobody cannot run " << MORVELIN_CLI_PATH;
  EXPECT_EQ(identify.code, 3) << identify.err;
  EXPECT_NE(identify.err.find("folder not read: " + t.dir / "in/locked" + ": " +
                              std::strerror(EACCES) + "\n"),
            std::string::npos)
      << identify.err;
  EXPECT_NE(identify.err.find(", folders not read 1 in "), std::string::npos) << identify.err;
  const auto placed = ExpectEachOnce(t, tally);
  EXPECT_TRUE(placed.at("in/open.pdf"));
  EXPECT_TRUE(placed.at("in/sub/deeper.pdf"));
  EXPECT_FALSE(placed.at("in/locked/hidden.pdf"));
}

// Writes rel below top, making its folders.
void Put(const std::string& top, const std::string& rel, const std::string& content) {
  const std::string path = top + "/" + rel;
  std::filesystem::create_directories(path.substr(0, path.rfind('/')));
  test::WriteFile(path, content);
}

// A library with a folder nobody may list (mode 000) and one that may be listed but not
// searched (mode 444), beside readable ones, on every file system: the export writes every
// readable file and names both folders with their reason, the audit names them too, and
// both exit 3; run as nobody, since root reads every folder.
TEST(Unreadable, ExportAndAuditNameEachFolderTheUserMayNotReadAndExitThree) {
  test::Tally tally;
  const std::map<std::string, std::string> readable = {{"lib/top.pdf", "at the top"},
                                                       {"lib/Books/a.pdf", "in a folder"},
                                                       {"lib/Books/Deep/b.pdf", "deeper"}};
  test::OnEachFileSystem(
      [&](const std::string& top) {
        for (const auto& [rel, content] : readable) Put(top, rel, content);
        Put(top, "lib/locked/c.pdf", "behind mode 000");
        Put(top, "lib/unsearchable/d.pdf", "behind mode 444");
        ::chmod((top + "/lib").c_str(), 0755);
        ::chmod((top + "/lib/locked").c_str(), 0);
        ::chmod((top + "/lib/unsearchable").c_str(), 0444);
      },
      [&](const std::string& top) {
        const std::string lib = top + "/lib";
        TempDir out_dir;
        ::chmod(out_dir.Path().c_str(), 0777);
        const std::string out = out_dir / "out.txt";
        tally.faults += 2;
        // Two masks walk the library twice; each folder is still named once.
        const test::ProgramRun exported =
            RunCliAsNobody(out_dir, {"export", "--root", lib, "--masks", "*.pdf;*.*", "--out", out,
                                     "--no-cache", "--quiet"});
        if (exported.code == test::kCannotDrop) GTEST_SKIP() << "cannot switch to nobody here";
        EXPECT_EQ(exported.code, 3) << exported.err;
        for (const char* folder : {"/locked", "/unsearchable"}) {
          const std::string line =
              "folder not read: " + lib + folder + ": " + std::strerror(EACCES) + "\n";
          const std::size_t at = exported.err.find(line);
          EXPECT_NE(at, std::string::npos) << exported.err;
          EXPECT_EQ(exported.err.find(line, at + 1), std::string::npos) << exported.err;
        }
        EXPECT_NE(exported.err.find(", folders not read 2 in "), std::string::npos) << exported.err;
        std::vector<std::string> lines = test::RecordLines(ReadFileBytes(out));
        std::vector<std::string> expected;
        for (int mask = 0; mask < 2; ++mask)
          expected.insert(expected.end(),
                          {test::DbLine("at the top", ""), test::DbLine("in a folder", "Books"),
                           test::DbLine("deeper", "Books\\Deep")});
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected);

        // Audited against what was written: every readable file is as it was (the one in the
        // root has no name, so it is always new), yet the run says what it could not see.
        const test::ProgramRun audited =
            RunCliAsNobody(out_dir, {"audit", "--root", lib, "--db", out, "--no-cache", "--quiet"});
        EXPECT_EQ(audited.code, 3) << audited.err;
        EXPECT_EQ(audited.out, "new " + lib + "/top.pdf\n");
        EXPECT_NE(audited.err.find("folder not read: " + lib + "/locked: " + std::strerror(EACCES) +
                                   "\n"),
                  std::string::npos)
            << audited.err;
        EXPECT_NE(audited.err.find("audit: ok 2, moved 0, new 1, missing 0, unreadable 0; "),
                  std::string::npos)
            << audited.err;
        EXPECT_NE(audited.err.find(", folders not read 2 in "), std::string::npos) << audited.err;

        ::chmod((lib + "/locked").c_str(), 0755);
        ::chmod((lib + "/unsearchable").c_str(), 0755);
        for (const auto& [rel, content] : readable)
          test::ExpectOnceAt(tally, DigestOf(content), {top + "/" + rel});
      });
}

}  // namespace
}  // namespace morvelin
