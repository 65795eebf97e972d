// Database names written by other people, through the whole identification run in every
// placement mode: wherever a name tries to lead, the file lands below the destination root
// or stays where it was, nothing is overwritten, and each file has one clear outcome. And
// folder names made by other programs, through the export and the audit: a name is written
// exactly or not at all, and a folder left out is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/TerminalHost.h"
#include "core/Scanner.h"
#include "runs/audit/Audit.h"
#include "runs/export/Export.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/ChildProcess.h"
#include "support/EachFileSystem.h"
#include "support/FileTrees.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::Digest;
using test::DigestOf;
using test::FileTree;
using test::RecordingHost;
using test::TempDir;

enum class Outcome {
  kPlaced,         // moved to the target below the root
  kExists,         // the target is an existing file: message, the file stays
  kNoTarget,       // no target can be formed: the file stays, nothing said
  kFailed,         // the system refused the move: message, the file stays
  kNoFolder,       // the target's folder cannot be made: the file stays, nothing said
  kNotIdentified,  // the line never becomes a record: the file stays, nothing said
};

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kPlaced:
      return "placed";
    case Outcome::kExists:
      return "exists";
    case Outcome::kNoTarget:
      return "no target";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kNoFolder:
      return "no folder";
    case Outcome::kNotIdentified:
      return "not identified";
  }
  return "?";
}

struct Expect {
  Outcome outcome;
  std::string target;  // for kPlaced: the file's place below the root, "/" between levels
};

Expect Placed(std::string target) { return {Outcome::kPlaced, std::move(target)}; }

struct Row {
  std::string label;
  std::string name;  // cp1251 bytes, as the database holds them
  std::array<Expect, 4> modes;
};

std::array<Expect, 4> Every(Outcome outcome) {
  return {Expect{outcome, ""}, Expect{outcome, ""}, Expect{outcome, ""}, Expect{outcome, ""}};
}

// What one run did with the one file of the fixture.
struct Seen {
  int identified = 0;
  std::string target;
  PlaceOutcome outcome = PlaceOutcome::kWouldMove;
};

class Observer : public IdentifyObserver {
 public:
  void Identified(std::size_t, const std::string&, const std::string& target, PlaceOutcome outcome,
                  const std::string&) override {
    ++seen.identified;
    seen.target = target;
    seen.outcome = outcome;
  }
  Seen seen;
};

// The source is always in/doc.pdf: file name "doc.pdf", base name "doc", extension ".pdf".
// Targets follow the placement table: mode 0 root/name/file name (each "\" a level), 1
// root/flat name + extension, 2 root/flat name "_=" base name + extension, 3 root/base name
// "_=" flat name + extension, "\" flattened to "_"; a "/" stays and starts a folder, and
// doubled separators name the same folder.
std::vector<Row> Rows() {
  const std::string long_name(10000, 'a');
  std::string deep_name;  // 10,000 characters, 5,000 levels
  while (deep_name.size() < 10000) deep_name += "d\\";
  std::string deep_target;
  for (std::size_t level = 0; level < deep_name.size() / 2; ++level) deep_target += "d/";
  deep_target += "doc.pdf";
  // "Книги" in cp1251, and what the codec makes of it.
  const std::string books = "\xCA\xED\xE8\xE3\xE8";
  const std::string books_utf8 = "Книги";

  return {
      {"dot dot", "..", Every(Outcome::kNoTarget)},
      {"dot dot first", "..\\evil", Every(Outcome::kNoTarget)},
      {"dot dot inside", "a\\..\\b", Every(Outcome::kNoTarget)},
      {"backslash dot dot backslash", "\\..\\", Every(Outcome::kNoTarget)},
      {"dot dot with slashes", "x/../../y", Every(Outcome::kNoTarget)},
      {"dot dot after a slash", "ok/..", Every(Outcome::kNoTarget)},
      {"mixed dot dot", "a/..\\..\\b", Every(Outcome::kNoTarget)},
      // Modes 1-3 put the file in the root itself, so a "/" there has no target.
      {"absolute",
       "/etc/cron.d",
       {Placed("etc/cron.d/doc.pdf"), Expect{Outcome::kNoTarget, ""},
        Expect{Outcome::kNoTarget, ""}, Expect{Outcome::kNoTarget, ""}}},
      {"drive letter",
       "C:\\Windows\\x",
       {Placed("C:/Windows/x/doc.pdf"), Placed("C:_Windows_x.pdf"), Placed("C:_Windows_x_=doc.pdf"),
        Placed("doc_=C:_Windows_x.pdf")}},
      {"network path",
       "\\\\server\\share",
       {Placed("server/share/doc.pdf"), Placed("__server_share.pdf"),
        Placed("__server_share_=doc.pdf"), Placed("doc_=__server_share.pdf")}},
      {"mixed separators",
       "a\\b/c",
       {Placed("a/b/c/doc.pdf"), Expect{Outcome::kNoTarget, ""}, Expect{Outcome::kNoTarget, ""},
        Expect{Outcome::kNoTarget, ""}}},
      {"trailing backslash",
       books + "\\",
       {Placed(books_utf8 + "/doc.pdf"), Placed(books_utf8 + "_.pdf"),
        Placed(books_utf8 + "__=doc.pdf"), Placed("doc_=" + books_utf8 + "_.pdf")}},
      {"control characters",
       "a\x01"
       "b\tc\x1F\x7F",
       {Placed("a\x01"
               "b\tc\x1F\x7F/doc.pdf"),
        Placed("a\x01"
               "b\tc\x1F\x7F.pdf"),
        Placed("a\x01"
               "b\tc\x1F\x7F_=doc.pdf"),
        Placed("doc_=a\x01"
               "b\tc\x1F\x7F.pdf")}},
      {"only a backslash",
       "\\",
       {Placed("doc.pdf"), Placed("_.pdf"), Placed("__=doc.pdf"), Placed("doc_=_.pdf")}},
      {"only a slash",
       "/",
       {Placed("doc.pdf"), Expect{Outcome::kNoTarget, ""}, Expect{Outcome::kNoTarget, ""},
        Expect{Outcome::kNoTarget, ""}}},
      {"overlong UTF-8 slash is cp1251 text",
       "\xC0\xAF",
       {Placed("АЇ/doc.pdf"), Placed("АЇ.pdf"), Placed("АЇ_=doc.pdf"), Placed("doc_=АЇ.pdf")}},
      {"a single dot",
       ".",
       {Placed("doc.pdf"), Placed("..pdf"), Placed("._=doc.pdf"), Placed("doc_=..pdf")}},
      {"three dots",
       "...",
       {Placed(".../doc.pdf"), Placed("....pdf"), Placed("..._=doc.pdf"), Placed("doc_=....pdf")}},
      {"undefined byte 0x98",
       "\x98",
       {Placed("\xC2\x98/doc.pdf"), Placed("\xC2\x98.pdf"), Placed("\xC2\x98_=doc.pdf"),
        Placed("doc_=\xC2\x98.pdf")}},
      // Blanks and control characters alone make a line of 25 characters once trimmed,
      // which is no record at all.
      {"only control characters", "\x01\x02\x1F", Every(Outcome::kNotIdentified)},
      {"only blanks", "   \t", Every(Outcome::kNotIdentified)},
      {"10,000 characters",
       long_name,
       {Expect{Outcome::kNoFolder, ""}, Expect{Outcome::kFailed, ""}, Expect{Outcome::kFailed, ""},
        Expect{Outcome::kFailed, ""}}},
      // Folders of any depth are made and moved into; one name of 10,000 bytes is refused.
      {"10,000 characters in 5,000 levels",
       deep_name,
       {Placed(deep_target), Expect{Outcome::kFailed, ""}, Expect{Outcome::kFailed, ""},
        Expect{Outcome::kFailed, ""}}},
      {"a name the root already holds as a file",
       "keep",
       {Placed("keep/doc.pdf"), Expect{Outcome::kExists, ""}, Placed("keep_=doc.pdf"),
        Placed("doc_=keep.pdf")}},
      {"a name the root already holds as a folder",
       "folder",
       {Placed("folder/doc.pdf"), Expect{Outcome::kFailed, ""}, Placed("folder_=doc.pdf"),
        Placed("doc_=folder.pdf")}},
  };
}

// What the destination holds before each run: files and a folder whose names some rows aim
// at. None of them may change.
std::map<std::string, Digest> SeedRoot(const TempDir& dir) {
  dir.Write("lib/keep.pdf", "KEEP: the user's own file");
  dir.Write("lib/folder.pdf/inside.txt", "a folder named like a file");
  dir.Write("lib/doc.pdf.txt", "neighbour");
  return {{"lib/keep.pdf", DigestOf("KEEP: the user's own file")},
          {"lib/folder.pdf/inside.txt", DigestOf("a folder named like a file")},
          {"lib/doc.pdf.txt", DigestOf("neighbour")}};
}

TEST(UntrustedNames, EveryNameInEveryModeStaysBelowTheRootAndOverwritesNothing) {
  test::Tally tally;
  const std::vector<Row> rows = Rows();
  for (const Row& row : rows) {
    for (int mode = 0; mode < 4; ++mode) {
      const Expect& expect = row.modes[static_cast<std::size_t>(mode)];
      SCOPED_TRACE(row.label + ", mode " + std::to_string(mode) + ", expected " +
                   OutcomeName(expect.outcome));
      TempDir dir;
      std::map<std::string, Digest> expected_tree = SeedRoot(dir);
      const std::string content = "document of " + row.label + " in mode " + std::to_string(mode);
      const std::string source = dir.Write("in/doc.pdf", content);
      const std::string db_text =
          "// other people's database\r\n" + test::DbLine(content, row.name);
      const std::string db = dir.Write("db.txt", db_text);
      expected_tree["db.txt"] = DigestOf(db_text);

      IdentifySettings settings;
      settings.input_folder = dir / "in";
      settings.database_files = {db};
      settings.placement_mode = mode;
      settings.destination_root = dir / "lib";
      RecordingHost host;
      Observer observer;
      ++tally.faults;
      ASSERT_NO_THROW(IdentifyFiles(settings, host, {nullptr, &observer, false}));

      // The outcome the run reports, and the one message it shows for it.
      const Seen& seen = observer.seen;
      const std::vector<std::string> messages = host.Messages();
      switch (expect.outcome) {
        case Outcome::kNotIdentified:
          EXPECT_EQ(seen.identified, 0);
          break;
        case Outcome::kNoTarget:
          EXPECT_EQ(seen.identified, 1);
          EXPECT_EQ(seen.target, "");
          break;
        case Outcome::kPlaced:
          EXPECT_EQ(seen.identified, 1);
          EXPECT_EQ(seen.outcome, PlaceOutcome::kMoved);
          break;
        case Outcome::kExists:
          EXPECT_EQ(seen.identified, 1);
          EXPECT_EQ(seen.outcome, PlaceOutcome::kExists);
          break;
        case Outcome::kFailed:
          EXPECT_EQ(seen.identified, 1);
          EXPECT_EQ(seen.outcome, PlaceOutcome::kFailed);
          break;
        case Outcome::kNoFolder:
          EXPECT_EQ(seen.identified, 1);
          EXPECT_EQ(seen.outcome, PlaceOutcome::kNoFolder);
          break;
      }
      if (expect.outcome == Outcome::kExists) {
        EXPECT_EQ(messages,
                  std::vector<std::string>{"Ошибка! файл уже существует !(Error) " + seen.target});
      } else if (expect.outcome == Outcome::kFailed) {
        EXPECT_EQ(messages, std::vector<std::string>{"Ошибка переноса файла!(Error) " + source});
      } else {
        EXPECT_TRUE(messages.empty()) << messages.front();
      }
      EXPECT_TRUE(host.NotebookEnabled());
      EXPECT_EQ(host.LastStatus(), "Операция завершена... ");

      // Where every file of the temporary folder is now: the seeded ones unchanged, the
      // document at its target or at its source, and nothing anywhere else.
      const std::string place =
          expect.outcome == Outcome::kPlaced ? "lib/" + expect.target : "in/doc.pdf";
      expected_tree[place] = DigestOf(content);
      ++tally.checked;
      const std::map<std::string, Digest> tree = FileTree(dir.Path());
      EXPECT_EQ(tree, expected_tree);
      if (tree.count(place) == 0 || tree.at(place) != DigestOf(content)) {
        const bool anywhere = [&] {
          for (const auto& [path, digest] : tree)
            if (digest == DigestOf(content)) return true;
          return false;
        }();
        if (!anywhere) {
          ++tally.lost;
          ADD_FAILURE() << "the document is gone";
        }
      }
      // Folders that a name of many levels made stay, as made folders do; they go with the
      // temporary folder, however deep.
      test::EmptyFolder(dir / "lib");
    }
  }
}

// Names that become one target once "\" is flattened, and a name equal to a file that is
// already there: the first file takes the target, every later one is told and stays, and
// the file that was there first is never replaced.
// The messages name targets as they were formed; "a\\b\\" gives a doubled separator that
// names the same folder.
std::vector<std::string> SingleSeparators(std::vector<std::string> texts) {
  for (std::string& t : texts)
    for (std::size_t at; (at = t.find("//")) != std::string::npos;) t.erase(at, 1);
  return texts;
}

TEST(UntrustedNames, NamesThatCollideAfterFlatteningNeverOverwrite) {
  test::Tally tally;
  struct Input {
    std::string path, content, name;
  };
  // Three different documents of one file name in three folders, and a fourth whose name
  // is that of the file the root already holds.
  const std::vector<Input> inputs = {
      {"in/x/doc.pdf", "first of three", "a\\b"},
      {"in/y/doc.pdf", "second of three, longer", "a_b"},
      {"in/z/doc.pdf", "third of three, longer still", "a\\b\\"},
      {"in/w/doc.pdf", "the fourth, aimed at the user's file", "taken"},
  };
  // Targets per mode, relative to the root. Mode 0 keeps the levels apart (a/b and a/b/ are
  // one folder); the flat modes meet in one name.
  const std::array<std::vector<std::string>, 4> targets = {{
      {"a/b/doc.pdf", "a_b/doc.pdf", "a/b/doc.pdf", "taken/doc.pdf"},
      {"a_b.pdf", "a_b.pdf", "a_b_.pdf", "taken.pdf"},
      {"a_b_=doc.pdf", "a_b_=doc.pdf", "a_b__=doc.pdf", "taken_=doc.pdf"},
      {"doc_=a_b.pdf", "doc_=a_b.pdf", "doc_=a_b_.pdf", "doc_=taken.pdf"},
  }};
  const std::string users_file = "the user's own, never to be replaced";
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::vector<std::string>& target = targets[static_cast<std::size_t>(mode)];
    TempDir dir;
    const std::string users_target = "lib/" + target[3];
    dir.Write(users_target, users_file);
    std::string db_text = "// colliding names\r\n";
    for (const Input& in : inputs) {
      dir.Write(in.path, in.content);
      db_text += test::DbLine(in.content, in.name);
    }
    IdentifySettings settings;
    settings.input_folder = dir / "in";
    settings.include_subfolders = true;
    settings.database_files = {dir.Write("db.txt", db_text)};
    settings.placement_mode = mode;
    settings.destination_root = dir / "lib";
    RecordingHost host;
    tally.faults += 2;
    ASSERT_NO_THROW(IdentifyFiles(settings, host));

    const std::map<std::string, Digest> tree = FileTree(dir.Path());
    // The user's file is untouched, whatever the names said.
    EXPECT_EQ(tree.count(users_target) ? tree.at(users_target) : Digest{}, DigestOf(users_file));
    // Each document: at its target, or still at its source with a message naming that
    // target; never both, never neither; each target holds one of the documents meant for it.
    std::map<std::string, int> taken;
    std::size_t refusals = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(inputs[i].path);
      const std::string at_target = "lib/" + target[i];
      const bool at_source = tree.count(inputs[i].path) > 0;
      const bool placed =
          tree.count(at_target) && tree.at(at_target) == DigestOf(inputs[i].content);
      ++tally.checked;
      if (!at_source && !placed) {
        ++tally.lost;
        ADD_FAILURE() << "the document is nowhere";
      }
      EXPECT_NE(at_source, placed) << "at its source and at its target at once";
      if (at_source) {
        EXPECT_EQ(tree.at(inputs[i].path), DigestOf(inputs[i].content));
        ++refusals;
        const std::string message = "Ошибка! файл уже существует !(Error) " + dir / at_target;
        const std::vector<std::string> messages = SingleSeparators(host.Messages());
        EXPECT_NE(std::find(messages.begin(), messages.end(), message), messages.end());
      }
      if (placed) ++taken[at_target];
    }
    for (const auto& [t, n] : taken) EXPECT_EQ(n, 1) << t;
    EXPECT_EQ(host.Messages().size(), refusals);
    // Mode 0 keeps "a\b" and "a_b" apart; "a\b\" is the folder of "a\b" again. The flat
    // modes fold the first two together. The user's file refuses its document in every mode.
    EXPECT_EQ(refusals, 2u);
    // Nothing but the documents, the user's file and the database.
    EXPECT_EQ(tree.size(), inputs.size() + 2);
  }
}

// Library folders whose names a cp1251 database cannot hold as they are, beside two it can.
struct LibraryFolder {
  std::string folder;            // below the library root, native
  std::string content;           // of its one file, doc.pdf
  std::string why;               // "" when the name is written; else the reason given
  std::string record_name = {};  // cp1251, when written
};

std::vector<LibraryFolder> LibraryFolders() {
  return {
      // A line break would end the record there and forge the next line as a record.
      {"Books\r\n04235570299;000003018508;Injected\\Evil", "forged?", "a line break"},
      {"书籍", "chinese", "a character Windows-1251 cannot encode (U+4E66)"},
      // Below a refused level: left out too, and the level is named once.
      {"书籍/deeper", "chinese, deeper", "a character Windows-1251 cannot encode (U+4E66)"},
      {"Ελληνικά", "greek", "a character Windows-1251 cannot encode (U+0395)"},
      {"tab\there", "a tab", "a control character (0x09)"},
      {"Книги", "cyrillic, kept", "", "\xCA\xED\xE8\xE3\xE8"},
      {"plain/deep", "ascii, kept", "", "plain\\deep"},
  };
}

std::string LibraryFile(const std::string& top, const LibraryFolder& f) {
  return top + "/lib/" + f.folder + "/doc.pdf";
}

// The folder a refusal names: the outermost level that cannot be held.
std::string RefusedLevel(const std::string& folder) {
  return folder.rfind("书籍", 0) == 0 ? "书籍" : folder;
}

TEST(UntrustedNames, AFolderNameTheDatabaseCannotHoldIsLeftOutAndNamedNeverAltered) {
  test::Tally tally;
  const std::vector<LibraryFolder> folders = LibraryFolders();
  test::OnEachFileSystem(
      [&](const std::string& top) {
        for (const LibraryFolder& f : folders) {
          std::filesystem::create_directories(top + "/lib/" + f.folder);
          test::WriteFile(LibraryFile(top, f), f.content);
        }
      },
      [&](const std::string& top) {
        const std::string lib = top + "/lib";
        TempDir out_dir;
        // What may be written, and which folders must be named, once each, whichever mask.
        std::vector<std::string> expected_lines;
        std::set<std::pair<std::string, std::string>> expected_refused;
        for (const LibraryFolder& f : folders) {
          if (f.why.empty()) {
            for (int mask = 0; mask < 2; ++mask)
              expected_lines.push_back(test::DbLine(f.content, f.record_name));
          } else {
            expected_refused.insert({lib + "/" + RefusedLevel(f.folder), f.why});
          }
        }
        std::sort(expected_lines.begin(), expected_lines.end());
        const std::string out = out_dir / "out.txt";
        ExportSettings settings{out, "*.*;*.pdf", {lib}, {}};
        for (const bool only_new : {false, true}) {
          SCOPED_TRACE(only_new ? "ExportNewFiles" : "ExportAllFiles");
          RecordingHost host;
          host.record_statuses = false;
          ++tally.faults;
          ASSERT_NO_THROW(only_new ? ExportNewFiles(settings, host)
                                   : ExportAllFiles(settings, host));
          const std::string db = test::ReadFileBytes(out);
          std::vector<std::string> lines = test::RecordLines(db);
          std::sort(lines.begin(), lines.end());
          EXPECT_EQ(lines, expected_lines);
          const auto& refused = host.Refused();
          EXPECT_EQ(std::set(refused.begin(), refused.end()), expected_refused);
          EXPECT_EQ(refused.size(), expected_refused.size()) << "each folder named once";
          EXPECT_TRUE(host.Unreadable().empty());
          EXPECT_TRUE(host.Messages().empty());
          EXPECT_EQ(host.LastStatus(), "Операция завершена... ");
        }
        // The audit of the same library against what was exported: the refused files are a
        // class of their own, the others ok.
        RecordingHost host;
        host.record_statuses = false;
        const AuditCounts counts = AuditLibrary(AuditSettings{{lib}, {out}, "*.*"}, host);
        EXPECT_EQ(counts.ok, 2u);
        EXPECT_EQ(counts.refused_name, folders.size() - 2);
        EXPECT_EQ(counts.missing, 0u);
        EXPECT_EQ(host.Refused().size(), expected_refused.size());

        // The terminal: one line per folder, the files counted, exit 3; the audit says the
        // same and exits 3.
        const test::ProgramRun cli =
            test::RunProgramInChild({MORVELIN_CLI_PATH, "export", "--root", lib, "--masks",
                                     "*.*;*.pdf", "--out", out, "--no-cache", "--quiet"},
                                    out_dir.Path());
        EXPECT_EQ(cli.code, 3) << cli.err;
        for (const auto& [folder, why] : expected_refused)
          EXPECT_NE(cli.err.find("name refused: " + TerminalSafe(folder) + ": " + why + "\n"),
                    std::string::npos)
              << cli.err;
        EXPECT_NE(cli.err.find(", name refused " + std::to_string(2 * (folders.size() - 2)) +
                               ", folders not read 0 in "),
                  std::string::npos)
            << cli.err;
        std::vector<std::string> cli_lines = test::RecordLines(test::ReadFileBytes(out));
        std::sort(cli_lines.begin(), cli_lines.end());
        EXPECT_EQ(cli_lines, expected_lines);
        const test::ProgramRun audit = test::RunProgramInChild(
            {MORVELIN_CLI_PATH, "audit", "--root", lib, "--db", out, "--no-cache", "--quiet"},
            out_dir.Path());
        EXPECT_EQ(audit.code, 3) << audit.err;
        for (const LibraryFolder& f : folders) {
          if (f.why.empty()) continue;
          EXPECT_NE(
              audit.out.find("refused-name " + OneLine(lib + "/" + f.folder + "/doc.pdf") + "\n"),
              std::string::npos)
              << audit.out;
        }
        // One line per file: a name holding a line break makes no line of its own, which a
        // reader of the output would take for another entry.
        std::istringstream out_lines(audit.out);
        for (std::string line; std::getline(out_lines, line);)
          EXPECT_EQ(line.rfind("refused-name ", 0), 0u) << line;
        EXPECT_NE(audit.err.find("; refused-name " + std::to_string(folders.size() - 2) +
                                 ", folders not read 0 in "),
                  std::string::npos)
            << audit.err;
        for (const LibraryFolder& f : folders)
          test::ExpectOnceAt(tally, DigestOf(f.content), {LibraryFile(top, f)});
      });
}

}  // namespace
}  // namespace morvelin
