// The export in every format: what each writes for one library, what each refuses and why,
// only-new against older databases of any format, and the identification run placing files
// under what a DAT names them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "runs/export/Export.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::PathExists;
using test::ReadFileBytes;
using test::RecordingHost;
using test::TempDir;

// CRC-32 of "abc" 0x352441C2, of "123456789" 0xCBF43926.
struct Library {
  // Must stay above root, whose initializer uses it: members are initialized in the order they are
  // declared.
  TempDir dir;
  std::string root = dir.MakeDir("lib");
  // Each path tries a different limit: nested Cyrillic folders, a folder outside Windows-1251, a
  // file with no folder, a quote and a line break in folder names. Two files hold the same "abc",
  // so they share CRC and size.
  Library() {
    dir.Write("lib/Книги/Кнут/том1.djvu", "123456789");
    dir.Write("lib/漢字/a&b.txt", "abc");
    dir.Write("lib/top.txt", "abc");
    dir.Write("lib/q\"uote/x.bin", "x");
    dir.Write("lib/line\nbreak/y.bin", "y");
  }
  ExportSettings Settings(OutputFormat format, const std::string& out) const {
    ExportSettings s;
    s.output_path = out;
    s.mask_text = "*.*";
    s.library_roots = {root};
    s.format = format;
    // A fixed date keeps the header text predictable.
    s.header.date = "2024-01-01";
    return s;
  }
};

// Cuts the root off each refused folder, so the expected texts do not depend on the temporary
// path. A file directly in the root leaves an empty folder and gives ": no folder to name its
// game...". Being a set, the result ignores order and repeats.
std::set<std::string> RefusedFolders(const RecordingHost& host, const std::string& root) {
  std::set<std::string> folders;
  for (const auto& [folder, why] : host.Refused())
    folders.insert(folder.substr(root.size()) + ": " + why);
  return folders;
}

TEST(ExportFormats, EachFormatWritesWhatItCanHoldAndNamesTheRest) {
  const Library lib;
  struct Case {
    OutputFormat format;
    std::string body;  // the file after its header (DATs: all of it, from the first game)
    std::set<std::string> refused;
  };
  // Expected in all four cases, as none of these formats takes a line break in a name.
  const std::string line_break = "/line\nbreak: a line break";
  // An empty body skips the text check, leaving the refusals and the reading back. Only the DAT
  // formats refuse top.txt for having no folder, and only ClrMamePro refuses the quote, which
  // Logiqx writes as &quot;.
  const Case cases[] = {
      {OutputFormat::kUtf8, "", {line_break}},
      {OutputFormat::kLogiqx,
       "\t<game name=\"q&quot;uote\">\n\t\t<description>q&quot;uote</description>\n"
       "\t\t<rom name=\"x.bin\" size=\"1\" crc=\"8cdc1683\"/>\n\t</game>\n",
       {line_break, ": no folder to name its game (a file directly in a library root)"}},
      {OutputFormat::kClrMamePro,
       "",
       {line_break, ": no folder to name its game (a file directly in a library root)",
        "/q\"uote: a \", which a ClrMamePro DAT cannot quote"}},
      {OutputFormat::kSfv, "", {line_break}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OutputFormatName(c.format));
    RecordingHost host;
    const std::string out = lib.dir / "out";
    // Refused files do not make the run fail: it still ends as written, with the rest in the file.
    ASSERT_EQ(ExportAllFiles(lib.Settings(c.format, out), host), ExportEnd::kWritten);
    EXPECT_EQ(RefusedFolders(host, lib.root), c.refused);
    const std::string bytes = ReadFileBytes(out);
    if (!c.body.empty()) {
      EXPECT_NE(bytes.find(c.body), std::string::npos) << bytes;
    }
    // What was written reads back as the records of the files held (SFV is no database).
    if (c.format == OutputFormat::kSfv) {
      // The CR LF on both sides makes each match a whole line. The file in the root appears under
      // its bare name, without a folder.
      EXPECT_NE(bytes.find("\r\nКниги/Кнут/том1.djvu CBF43926\r\n"), std::string::npos) << bytes;
      EXPECT_NE(bytes.find("\r\n漢字/a&b.txt 352441C2\r\n"), std::string::npos) << bytes;
      EXPECT_NE(bytes.find("\r\ntop.txt 352441C2\r\n"), std::string::npos) << bytes;
      continue;
    }
    const IdentIndex index = LoadIdentIndex({out});
    std::set<std::string> names;
    for (std::size_t r = 0; r < index.RecordCount(); ++r)
      names.insert(index.NativeName(r) + "|" + std::string(index.RomName(r)));
    // Entries are "folder|rom". top.txt is in none of these sets: the DATs refuse it, and its
    // UTF-8 line, having no folder name, gives no record when loaded.
    std::set<std::string> expected = {"Книги\\Кнут|том1.djvu", "漢字|a&b.txt"};
    if (c.format != OutputFormat::kClrMamePro) expected.insert("q\"uote|x.bin");
    if (c.format == OutputFormat::kUtf8) {
      // The native lines have no rom names, and keep the file in the root, as the native
      // export does.
      expected = {"Книги\\Кнут|", "漢字|", "q\"uote|"};
    }
    EXPECT_EQ(names, expected);
  }
}

TEST(ExportFormats, ADatHasOneGameAFolderAndOneRomAFileWhateverTheMasks) {
  const Library lib;
  ExportSettings settings = lib.Settings(OutputFormat::kLogiqx, lib.dir / "out.dat");
  settings.mask_text = "*.djvu;*.*";  // the .djvu file is met twice
  RecordingHost host;
  ASSERT_EQ(ExportAllFiles(settings, host), ExportEnd::kWritten);
  const std::string dat = ReadFileBytes(settings.output_path);
  // The first and the last occurrence must be the same one, so neither the game nor its rom is
  // repeated although both masks match the file.
  EXPECT_EQ(dat.find("<game name=\"Книги\\Кнут\">"), dat.rfind("<game name=\"Книги\\Кнут\">"));
  EXPECT_EQ(dat.find("name=\"том1.djvu\""), dat.rfind("name=\"том1.djvu\""));
  // The name and description come from the output file's name without its extension, and the one
  // date from the settings fills both version and date.
  EXPECT_NE(dat.find("<header>\n\t\t<name>out</name>\n\t\t<description>out</description>\n"
                     "\t\t<version>2024-01-01</version>\n\t\t<date>2024-01-01</date>\n"),
            std::string::npos)
      << dat;
  EXPECT_EQ(dat.find("&#"), std::string::npos) << "characters, never references";
}

TEST(ExportFormats, OnlyNewPassesOverFilesThatOlderDatabasesOfAnyFormatHold) {
  const Library lib;
  for (const OutputFormat old_format : {OutputFormat::kUtf8, OutputFormat::kLogiqx,
                                        OutputFormat::kClrMamePro, OutputFormat::kNative}) {
    SCOPED_TRACE(OutputFormatName(old_format));
    RecordingHost host;
    const std::string old = lib.dir / "old";
    ASSERT_EQ(ExportAllFiles(lib.Settings(old_format, old), host), ExportEnd::kWritten);
    // Written after the older database is made, so it is the one file that is new whatever the old
    // format.
    lib.dir.Write("lib/Новое/n.bin", "new!");
    ExportSettings settings = lib.Settings(OutputFormat::kLogiqx, lib.dir / "new.dat");
    settings.old_databases = {old};
    RecordingHost second;
    ASSERT_EQ(ExportNewFiles(settings, second), ExportEnd::kWritten);
    const IdentIndex index = LoadIdentIndex({settings.output_path});
    std::set<std::string> names;
    for (std::size_t r = 0; r < index.RecordCount(); ++r) names.insert(index.NativeName(r));
    // What the older database could not hold is new to it: 漢字 in Windows-1251, a quote in
    // ClrMamePro's syntax.
    std::set<std::string> expected = {"Новое"};
    // top.txt has the same CRC and size as the file in 漢字, yet 漢字 still counts as new here: the
    // line of a file without a folder does not make its content known.
    if (old_format == OutputFormat::kNative) expected.insert("漢字");
    if (old_format == OutputFormat::kClrMamePro) expected.insert("q\"uote");
    EXPECT_EQ(names, expected);
    // Without this, the next pass would export the file into its older database and it would no
    // longer be new.
    std::remove((lib.dir / "lib/Новое/n.bin").c_str());
  }
}

TEST(ExportFormats, FilesIdentifiedByADatLandUnderItsGameNamesAsTheyStand) {
  const Library lib;
  RecordingHost host;
  const std::string dat = lib.dir / "lib.dat";
  ASSERT_EQ(ExportAllFiles(lib.Settings(OutputFormat::kClrMamePro, dat), host),
            ExportEnd::kWritten);
  // The copies have names that say nothing, so only their content can link them to the DAT.
  const std::string in = lib.dir.MakeDir("in");
  lib.dir.Write("in/1", "123456789");
  lib.dir.Write("in/2", "abc");
  IdentifySettings identify{in, false, {dat}, false, 0, lib.dir / "dest"};
  RecordingHost run;
  IdentifyFiles(identify, run);
  // The "\" in the game name becomes a folder level, and the file keeps its own name "1" instead
  // of taking the rom name том1.djvu.
  EXPECT_TRUE(PathExists(lib.dir / "dest/Книги/Кнут/1"));
  // "abc" also lay in the root as top.txt, but the DAT refused that file, so 漢字 is the only folder
  // it gives for this content.
  EXPECT_TRUE(PathExists(lib.dir / "dest/漢字/2"));
}

}  // namespace
}  // namespace morvelin
