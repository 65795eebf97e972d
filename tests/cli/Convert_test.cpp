// morvelin-cli convert: each record left out is named with its reason, the closing line
// counts them, and the exit status says whether anything was.
#include <gtest/gtest.h>

#include <string>

#include "cli/Commands.h"
#include "core/RecordLine.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::RunCliHere;
using test::TempDir;

TEST(RunConvert, NamesEachRecordLeftOutCountsItAndExitsThree) {
  TempDir dir;
  // The two names differ in what Windows-1251 can hold: Книги has a byte for every letter, while 漢
  // (U+6F22) has none, so only the first record can be refused.
  const std::string dat =
      dir.Write("set.dat",
                "<datafile><game name=\"漢字\"><rom name=\"a\" size=\"1\" crc=\"1\"/></game>"
                "<game name=\"Книги\"><rom name=\"b\" size=\"2\" crc=\"2\"/></game></datafile>");
  struct Case {
    const char* format;
    int code;
    std::string says;
  };
  // Both rows read the same two records, and written plus refused has to add up to them: 1 + 1 for
  // native, 2 + 0 for utf8. Only a refusal changes the exit status.
  const Case cases[] = {
      {"native", kExitLeftOut,
       "record 1 (漢字) left out: a character Windows-1251 cannot encode (U+6F22)\n"
       "convert: Logiqx XML DAT to native, read 2, written 1, refused 1 in "},
      {"utf8", kExitFinished, "convert: Logiqx XML DAT to utf8, read 2, written 2, refused 0 in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string out = dir / "out.txt";
    const test::CliRun run = RunCliHere({"convert", dat, "--out", out, "--format", c.format});
    EXPECT_EQ(run.code, c.code) << run.err;
    // Position 0 anchors the match, so nothing may be printed ahead of this text; whatever follows
    // "in " is left unchecked.
    EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
  }
  // Each row writes the same out.txt, so this sees the last one's output. The utf8 row has to stay
  // last for the mark to be there.
  EXPECT_EQ(ReadFileBytes(dir / "out.txt").substr(0, 3), kUtf8Bom);
}

TEST(RunConvert, AMalformedDatIsOneErrorAndTheOldOutputStays) {
  TempDir dir;
  const std::string dat = dir.Write("bad.dat", "game (\n name x\n rom ( name r crc 1 )\n)\n");
  // Existing content shows whether a failed run truncates or replaces the output before the input
  // has been parsed.
  const std::string out = dir.Write("out.txt", "old");
  const test::CliRun run = RunCliHere({"convert", dat, "--out", out, "--format", "native"});
  EXPECT_EQ(run.code, kExitError);
  EXPECT_NE(run.err.find("\": line 3: a rom without a size\n"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(out), "old");
}

// A command that reads a DAT names it on stderr with what it left out of it.
TEST(RunIdentify, NamesEachDatabaseInAnotherFormatWithWhatItLeftOut) {
  TempDir dir;
  // Of the four roms, a is the one record kept, b has no crc, and c and d both go with the "../up"
  // game: 1 + 1 + 2.
  const std::string dat =
      dir.Write("set.dat",
                "<datafile><game name=\"g\"><rom name=\"a\" size=\"1\" crc=\"1\"/>"
                "<rom name=\"b\" size=\"2\" status=\"nodump\"/></game>"
                "<game name=\"../up\"><rom name=\"c\" size=\"3\" crc=\"3\"/>"
                "<rom name=\"d\" size=\"4\" crc=\"4\"/></game></datafile>");
  const std::string native = dir.Write("own.txt", FormatRecordLine(CrcText(1), SizeText(1), "A"));
  // An empty input folder leaves nothing to identify, so the messages about loading the databases
  // can be tested alone.
  dir.MakeDir("in");
  const test::CliRun run = RunCliHere({"identify", "--in", dir / "in", "--db", native, "--db", dat,
                                       "--to", dir / "out", "--quiet"});
  EXPECT_EQ(run.code, kExitFinished) << run.err;
  EXPECT_NE(run.err.find("database " + dat +
                         ": Logiqx XML DAT, 1 record; 1 rom without a crc left out; 2 roms of "
                         "games whose name has a \"..\" level left out\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("database " + native), std::string::npos) << "the program's own: no word";
}

}  // namespace
}  // namespace morvelin
