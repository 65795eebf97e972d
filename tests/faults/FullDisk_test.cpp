// A file system that fills up: under the export's output file, and under the destination
// of moves that cross file systems. A small tmpfs is mounted inside a temporary folder for
// each case (root only; skipped otherwise) and always unmounted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/Error.h"
#include "runs/export/Export.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/CliRun.h"
#include "support/FileTrees.h"
#include "support/Mounts.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::Digest;
using test::DigestOf;
using test::RecordingHost;
using test::TempDir;

#define MOUNT_OR_SKIP(mount) \
  if (!(mount).Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << (mount).Reason()

std::string NoSpace(const std::string& path) {
  return std::string(kCannotWrite) + " \"" + path + "\": " + std::strerror(ENOSPC);
}

// A library of many small files with long folder names, so its database is many KiB.
std::map<std::string, std::string> WriteLibrary(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    const std::string rel = "lib/Папка с длинным именем, чтобы строки были длиннее " +
                            std::to_string(i % 7) + "/" + std::to_string(i) + ".txt";
    files[rel] = "library file " + std::to_string(i);
    dir.Write(rel, files[rel]);
  }
  return files;
}

void ExpectLibraryIntact(const TempDir& dir, const std::map<std::string, std::string>& files,
                         test::Tally& tally) {
  for (const auto& [rel, content] : files) {
    ++tally.checked;
    const auto d = test::DigestOfFile(dir / rel);
    if (!d) ++tally.lost;
    EXPECT_EQ(d.value_or(Digest{}), DigestOf(content)) << rel;
  }
}

TEST(FullDisk, AnExportThatCannotWriteItsDatabaseEndsWithTheErrorNamingIt) {
  test::Tally tally;
  TempDir dir;
  const auto library = WriteLibrary(dir);
  // No room at all: the header cannot be written. Some room: the run fails part-way.
  for (const std::size_t room : {std::size_t{0}, std::size_t{8} << 10}) {
    for (const bool only_new : {false, true}) {
      SCOPED_TRACE((only_new ? "ExportNewFiles, " : "ExportAllFiles, ") + std::to_string(room) +
                   " bytes of room");
      test::TmpfsMount small(dir / "small", "size=64k");
      MOUNT_OR_SKIP(small);
      ASSERT_TRUE(test::FillUpTo(dir / "small", room));
      ExportSettings settings;
      settings.output_path = dir / "small/out.txt";
      settings.mask_text = "*.*";
      settings.library_roots = {dir / "lib"};
      RecordingHost host;
      host.record_statuses = false;
      ++tally.faults;
      try {
        only_new ? ExportNewFiles(settings, host) : ExportAllFiles(settings, host);
        ADD_FAILURE() << "a database that did not fit passed for a finished export";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), NoSpace(settings.output_path));
      }
      EXPECT_TRUE(host.NotebookEnabled());
      EXPECT_EQ(host.LastStatus(), "Операция завершена... ");
      EXPECT_TRUE(host.Messages().empty());
      // Nothing of a database that did not fit is left to pass for one, nor a hidden part.
      std::vector<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(dir / "small"))
        left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{".filler"});
      ExpectLibraryIntact(dir, library, tally);
    }
  }
}

TEST(FullDisk, TheTerminalExportExitsWithFailureAndSaysWhy) {
  test::Tally tally;
  TempDir dir;
  const auto library = WriteLibrary(dir);
  test::TmpfsMount small(dir / "small", "size=64k");
  MOUNT_OR_SKIP(small);
  ASSERT_TRUE(test::FillUpTo(dir / "small", 8 << 10));
  ++tally.faults;
  const test::CliRun run = test::RunCliHere(
      {"export", "--root", dir / "lib", "--out", dir / "small/out.txt", "--quiet"});
  EXPECT_EQ(run.code, kExitError);
  EXPECT_NE(run.err.find("morvelin-cli: " + NoSpace(dir / "small/out.txt")), std::string::npos)
      << run.err;
  ExpectLibraryIntact(dir, library, tally);
}

class Outcomes : public IdentifyObserver {
 public:
  void Identified(std::size_t, const std::string& source, const std::string&, PlaceOutcome outcome,
                  const std::string&) override {
    of[source] = outcome;
  }
  std::map<std::string, PlaceOutcome> of;
};

// Files moved from the disk into a small tmpfs: those that fit arrive whole, the others
// stay at their source, reported as failed moves; no partial or temporary file remains.
TEST(FullDisk, MovesIntoAFullFileSystemAcrossFileSystemsLoseNothing) {
  test::Tally tally;
  struct Case {
    const char* name;
    const char* options;
    int mode;
  };
  const Case cases[] = {
      // Room for a few of the files' bytes.
      {"no space", "size=192k", 1},
      // Room for bytes, but hardly any inodes for the folders of mode 0 and the files.
      {"no inodes", "size=4m,nr_inodes=8", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::TmpfsMount dest(dir / "dest", c.options);
    MOUNT_OR_SKIP(dest);
    std::map<std::string, std::string> files;  // source path -> content
    std::map<std::string, std::string> names;  // source path -> record name
    std::string db = "// files larger than the destination\r\n";
    for (int i = 0; i < 10; ++i) {
      const std::string content = test::PatternBytes(40000 + static_cast<std::size_t>(i), i);
      const std::string source = dir.Write("in/f" + std::to_string(i) + ".bin", content);
      files[source] = content;
      names[source] = "F" + std::to_string(i);
      db += test::DbLine(content, names[source]);
    }
    IdentifySettings settings;
    settings.input_folder = dir / "in";
    settings.database_files = {dir.Write("db.txt", db)};
    settings.placement_mode = c.mode;
    settings.destination_root = dir / "dest";
    RecordingHost host;
    host.record_statuses = false;
    Outcomes outcomes;
    ASSERT_NO_THROW(IdentifyFiles(settings, host, {nullptr, &outcomes, false}));
    EXPECT_EQ(host.LastStatus(), "Операция завершена... ");

    const std::vector<std::string> messages = host.Messages();
    std::size_t moved = 0, failed = 0, no_folder = 0;
    std::map<std::string, Digest> expected_dest;
    for (const auto& [source, content] : files) {
      SCOPED_TRACE(source);
      const std::string file_name = source.substr(source.rfind('/') + 1);
      const std::string rel =
          c.mode == 1 ? names[source] + ".bin" : names[source] + "/" + file_name;
      const int where =
          test::ExpectOnceAt(tally, DigestOf(content), {source, dir / ("dest/" + rel)});
      ASSERT_EQ(outcomes.of.count(source), 1u);
      const PlaceOutcome outcome = outcomes.of[source];
      const std::string message = "Ошибка переноса файла!(Error) " + source;
      const bool told = std::find(messages.begin(), messages.end(), message) != messages.end();
      switch (outcome) {
        case PlaceOutcome::kMoved:
          ++moved;
          EXPECT_EQ(where, 1);
          expected_dest[rel] = DigestOf(content);
          break;
        case PlaceOutcome::kFailed:
          ++failed;
          ++tally.faults;
          EXPECT_EQ(where, 0);
          EXPECT_TRUE(told);
          break;
        case PlaceOutcome::kNoFolder:
          // A folder that cannot be made leaves the file where it is, without a word.
          ++no_folder;
          ++tally.faults;
          EXPECT_EQ(where, 0);
          EXPECT_FALSE(told);
          break;
        default:
          ADD_FAILURE() << "unexpected outcome " << static_cast<int>(outcome);
      }
    }
    EXPECT_EQ(messages.size(), failed);
    EXPECT_GT(moved, 0u);
    EXPECT_GT(failed + no_folder, 0u) << "the destination never filled up";
    // The destination holds the moved files whole, and nothing else: no cut copy under a
    // target name, no temporary copy left behind.
    EXPECT_EQ(test::FileTree(dir / "dest"), expected_dest);
  }
}

TEST(FullDisk, TheTerminalIdentifyReportsEachFailedMove) {
  test::Tally tally;
  TempDir dir;
  test::TmpfsMount dest(dir / "dest", "size=192k");
  MOUNT_OR_SKIP(dest);
  std::map<std::string, std::string> files;
  std::string db = "// files larger than the destination\r\n";
  for (int i = 0; i < 10; ++i) {
    const std::string content = test::PatternBytes(40000 + static_cast<std::size_t>(i), 50 + i);
    const std::string source = dir.Write("in/f" + std::to_string(i) + ".bin", content);
    files[source] = content;
    db += test::DbLine(content, "F" + std::to_string(i));
  }
  const test::CliRun run =
      test::RunCliHere({"identify", "--in", dir / "in", "--db", dir.Write("db.txt", db), "--to",
                        dir / "dest", "--mode", "1", "--choose", "first", "--quiet"});
  // The run finishes, leaving files out; each failed move was said with its reason, and the
  // closing line counts them.
  EXPECT_EQ(run.code, kExitLeftOut) << run.err;
  std::size_t at_source = 0;
  for (const auto& [source, content] : files) {
    const std::string file_name = source.substr(source.rfind('/') + 1);
    const std::string target =
        dir / ("dest/F" + file_name.substr(1, file_name.size() - 5) + ".bin");
    const int where = test::ExpectOnceAt(tally, DigestOf(content), {source, target});
    if (where == 0) {
      ++at_source;
      ++tally.faults;
      EXPECT_NE(run.err.find("Ошибка переноса файла!(Error) " + source + ": " +
                             std::strerror(ENOSPC) + "\n"),
                std::string::npos)
          << run.err;
    }
  }
  EXPECT_GT(at_source, 0u);
  EXPECT_NE(run.err.find("failed " + std::to_string(at_source)), std::string::npos) << run.err;
}

}  // namespace
}  // namespace morvelin
