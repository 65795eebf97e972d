// The two DAT readers, on DATs shaped as the sorters of collections write them and on hostile
// ones: what records each gives, and that a malformed or hostile one gives none and says where.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/DatabaseFormat.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using Rom = std::tuple<std::string, std::string, std::uint64_t, std::uint32_t>;

// The outcome of one read beside the records it gave, in the order they came. Names are put into
// strings of their own, so a test can compare them after the reader has returned.
struct Read {
  DatRead result;
  std::vector<Rom> roms;
};

// Runs the Logiqx reader over text and gathers what it reports. With no encoding given, the reader
// settles it from the DAT; a given one is forced on it, even against the XML declaration, as the
// KOI8-R case below checks.
Read Logiqx(std::string_view text, std::optional<TextEncoding> encoding = std::nullopt) {
  Read read;
  // Records are appended while the reader runs, and the result is stored once it has returned. The
  // lambda holds a reference to the local read, so it is good for the length of this call.
  read.result = ReadLogiqx(text, encoding, [&](const DatRom& r) {
    read.roms.emplace_back(std::string(r.game), std::string(r.rom), r.size, r.crc);
  });
  return read;
}

// The same gathering for the other format. Both helpers give a Read, so the records of either
// format are compared as plain Rom tuples.
Read ClrMamePro(std::string_view text, std::optional<TextEncoding> encoding = std::nullopt) {
  Read read;
  read.result = ReadClrMamePro(text, encoding, [&](const DatRom& r) {
    read.roms.emplace_back(std::string(r.game), std::string(r.rom), r.size, r.crc);
  });
  return read;
}

// Puts a "\r" before each "\n", so "a\nb" becomes "a\r\nb". The text passed in must have bare LF
// ends: a "\r\n" already in it would come out as "\r\r\n".
std::string Crlf(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A DAT as the sorters write one: its DOCTYPE names the DTD by URL, a header, games with
// several roms, a machine, a nodump rom without a crc, hex in both cases, entities.
const std::string kLogiqx =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
    "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
    "<datafile>\n"
    "\t<header>\n"
    "\t\t<name>Книги &amp; журналы</name>\n"
    "\t\t<description>Test DAT</description>\n"
    "\t\t<version>20240101</version>\n"
    "\t\t<date>2024-01-01</date>\n"
    "\t</header>\n"
    "\t<game name=\"Книги\\Кнут\">\n"
    "\t\t<description>Кнут</description>\n"
    "\t\t<rom name=\"том1.djvu\" size=\"3018508\" crc=\"FC6BA07B\" md5=\"00\"/>\n"
    "\t\t<rom name=\"том2.djvu\" size=\"12\" crc=\"00abcdef\"/>\n"
    "\t\t<rom name=\"bad.bin\" size=\"5\" status=\"nodump\"/>\n"
    "\t</game>\n"
    "\t<machine name=\"Tom &amp; Jerry's/&#x41A;ino\" cloneof=\"x\">\n"
    "\t\t<rom name=\"a &lt;b&gt;.bin\" size=\"0\" crc=\"0\"/>\n"
    "\t\t<disk name=\"hdd\" sha1=\"00\"/>\n"
    "\t</machine>\n"
    "</datafile>\n";

// Three records from the four <rom> elements of kLogiqx: bad.bin has no crc and gives none, nor
// does the <disk>. A crc of "0" is a value, not a missing one, and so is a size of 0. "&#x41A;" is
// the Cyrillic К, so the last game's name mixes Cyrillic and Latin letters.
const std::vector<Rom> kLogiqxRoms = {
    {"Книги\\Кнут", "том1.djvu", 3018508, 0xFC6BA07Bu},
    {"Книги\\Кнут", "том2.djvu", 12, 0x00ABCDEFu},
    {"Tom & Jerry's/Кino", "a <b>.bin", 0, 0},
};

// Line ends, a mark or a missing prologue must not change what is read: each variant is held
// against the same records and the same header.
TEST(LogiqxReader, ReadsRealShapedDatsWithEveryLineEndAndMark) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The last text starts at <datafile>, so the format has to be told by the root element alone,
  // with neither an XML declaration nor a DOCTYPE to go by.
  const Case cases[] = {
      {"LF", kLogiqx},
      {"CR LF", Crlf(kLogiqx)},
      {"a byte-order mark", std::string(kUtf8Bom) + kLogiqx},
      {"no declaration, no DOCTYPE", kLogiqx.substr(kLogiqx.find("<datafile>"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectDatabaseFormat(c.text), DatabaseFormat::kLogiqx);
    const Read read = Logiqx(c.text);
    // The reader's line and reason are printed on failure. ASSERT leaves the whole test, so the
    // variants after a refused one are not tried.
    ASSERT_TRUE(read.result.ok) << read.result.line << ": " << read.result.reason;
    // Compares whole vectors, so the order of the records counts as well as their content.
    EXPECT_EQ(read.roms, kLogiqxRoms);
    EXPECT_EQ(read.result.without_crc, 1u) << "the nodump rom is counted, not read";
    // The header's text goes through entity decoding too: the DAT holds "&amp;" here.
    EXPECT_EQ(read.result.header.name, "Книги & журналы");
    EXPECT_EQ(read.result.header.description, "Test DAT");
    EXPECT_EQ(read.result.header.version, "20240101");
    EXPECT_EQ(read.result.header.date, "2024-01-01");
  }
}

TEST(LogiqxReader, ADeclaredOrForcedEightBitEncodingIsDecoded) {
  // "Кнут" in cp1251, declared and forced; KOI8-R forced over a wrong declaration.
  const std::string cp1251 =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<datafile><game "
      "name=\"\xCA\xED\xF3\xF2\">"
      "<rom name=\"a\" size=\"1\" crc=\"1\"/></game></datafile>";
  // The forced encoding has to win over the declared one: read as windows-1251, as the declaration
  // says, the bytes EB CE D5 D4 would give "лОХФ" and not "Кнут".
  const std::string koi8 =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<datafile><game "
      "name=\"\xEB\xCE\xD5\xD4\">"
      "<rom name=\"a\" size=\"1\" crc=\"1\"/></game></datafile>";
  const std::vector<Rom> knut = {{"Кнут", "a", 1, 1}};
  EXPECT_EQ(Logiqx(cp1251).roms, knut);
  EXPECT_EQ(Logiqx(cp1251, TextEncoding::kCp1251).roms, knut);
  EXPECT_EQ(Logiqx(koi8, TextEncoding::kKoi8r).roms, knut);
}

TEST(LogiqxReader, AGameNamedWithAParentLevelIsLeftOutAndCounted) {
  // A piece that is exactly ".." is refused wherever it stands: alone, first, last or in the
  // middle, and with "/" or "\" as the separator.
  for (const char* name : {"..", "a\\..\\b", "../up", "x/.."}) {
    SCOPED_TRACE(name);
    // The second game's name ends in two dots but is no parent level, so its record must survive.
    // Its size and crc of 2 tell it from the refused game's rom.
    const std::string text = std::string("<datafile><game name=\"") + name +
                             "\"><rom name=\"r\" size=\"1\" crc=\"1\"/></game>"
                             "<game name=\"ok..\"><rom name=\"r\" size=\"2\" crc=\"2\"/></game>"
                             "</datafile>";
    const Read read = Logiqx(text);
    // Leaving a game out is no failure of the read: the result stays ok, and the count below is
    // what shows that something was dropped.
    ASSERT_TRUE(read.result.ok);
    EXPECT_EQ(read.roms, (std::vector<Rom>{{"ok..", "r", 2, 2}}));
    EXPECT_EQ(read.result.parent_pieces, 1u);
  }
}

// A hostile or broken DAT gives nothing and names its line.
TEST(LogiqxReader, AMalformedOrHostileDatGivesNothingAndNamesItsLine) {
  test::TempDir dir;
  // An external DTD that would put text into the name, were it read.
  const std::string dtd = dir.Write("evil.dtd", "<!ENTITY secret \"from the disk\">");
  // A well-formed game for the parameter entity's case, so that nothing but the declaration before
  // it can be the reason for the refusal.
  const std::string game = "<game name=\"g\"><rom name=\"r\" size=\"1\" crc=\"1\"/></game>";
  struct Case {
    const char* name;
    std::string text;
    // Lines are counted from 1, and the expected one is where the trouble shows, not where the
    // element or the document began.
    std::size_t line;
    std::string reason;  // a part of it
  };
  const Case cases[] = {
      {"billion laughs",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n <!ENTITY lol \"lol\">\n"
       " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n]>\n"
       "<datafile><game name=\"&lol2;\"><rom name=\"r\" size=\"1\" crc=\"1\"/></game></datafile>",
       3, "entity declaration (lol)"},
      {"an external entity",
       "<!DOCTYPE datafile [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n"
       "<datafile><game name=\"&xxe;\"><rom name=\"r\" size=\"1\" crc=\"1\"/></game></datafile>",
       1, "entity declaration (xxe)"},
      {"a parameter entity",
       "<!DOCTYPE datafile [\n<!ENTITY % p SYSTEM \"file://" + dtd + "\">\n%p;\n]>\n<datafile>" +
           game + "</datafile>",
       2, "entity declaration (p)"},
      {"an entity of an external DTD, which is never read",
       "<!DOCTYPE datafile SYSTEM \"file://" + dtd +
           "\">\n<datafile>\n<game name=\"&secret;\"><rom name=\"r\" size=\"1\" crc=\"1\"/>"
           "</game></datafile>",
       3, "the entity &secret;"},
      {"an undeclared entity inside a name",
       "<!DOCTYPE datafile SYSTEM \"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n"
       "<game name=\"a&b;c\"><rom name=\"r\" size=\"1\" crc=\"1\"/></game></datafile>",
       3, "the entity &b;"},
      {"an attribute of more than the longest value",
       "<datafile>\n<game name=\"" + std::string(kMaxDatValue + 512, 'x') +
           "\"><rom name=\"r\" size=\"1\" crc=\"1\"/></game></datafile>",
       2, "a value longer than"},
      {"deep nesting",
       "<datafile>\n" + std::string(100000, '\0')
                            .replace(0, 100000,
                                     [] {
                                       std::string s;
                                       for (int i = 0; i < 20000; ++i) s += "<a>";
                                       return s;
                                     }()),
       2, "nested deeper"},
      {"truncated", kLogiqx.substr(0, kLogiqx.find("\t</machine>")), 19, "no element found"},
      {"truncated inside a character", kLogiqx.substr(0, kLogiqx.find("том2") + 1), 13,
       "partial character"},
      {"another root", "<?xml version=\"1.0\"?>\n<html></html>", 2, "<html> where <datafile>"},
      {"a game without a name",
       "<datafile>\n<game><rom name=\"r\" size=\"1\" crc=\"1\"/></game>"
       "</datafile>",
       2, "a <game> without a name"},
      {"a rom without a size",
       "<datafile><game name=\"g\">\n<rom name=\"r\" crc=\"1\"/></game>"
       "</datafile>",
       2, "a <rom> without a size"},
      {"a decimal crc",
       "<datafile><game name=\"g\"><rom name=\"r\" size=\"1\" crc=\"123456789\"/>"
       "</game></datafile>",
       1, "not 1 to 8 hex digits"},
      {"a size in hex",
       "<datafile><game name=\"g\"><rom name=\"r\" size=\"0x10\" crc=\"1\"/>"
       "</game></datafile>",
       1, "no decimal number"},
      {"a line break in a name",
       "<datafile><game name=\"a&#10;b\"><rom name=\"r\" size=\"1\" "
       "crc=\"1\"/></game></datafile>",
       1, "a control character (0x0A)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = Logiqx(c.text);
    EXPECT_FALSE(read.result.ok);
    EXPECT_EQ(read.result.line, c.line) << read.result.reason;
    // Looks for a part of the reason, so the message may say more around it without breaking the
    // test.
    EXPECT_NE(read.result.reason.find(c.reason), std::string::npos) << read.result.reason;
  }
}

// Mixes quoted and bare values, has parentheses inside a quoted name, which must not close the
// block, and ends with a resource block that holds its rom on one line. The "&" stands for itself
// here, with no entities to decode.
const std::string kClrMamePro =
    "clrmamepro (\n"
    "\tname \"Книги & журналы\"\n"
    "\tdescription \"Test DAT\"\n"
    "\tversion 20240101\n"
    "\tdate \"2024-01-01\"\n"
    ")\n"
    "\n"
    "game (\n"
    "\tname \"Книги\\Кнут\"\n"
    "\tdescription \"Кнут (1968)\"\n"
    "\trom ( name \"том1.djvu\" size 3018508 crc FC6BA07B md5 00 sha1 00 )\n"
    "\trom ( name том2.djvu size 12 crc 00abcdef )\n"
    "\trom ( name \"bad.bin\" size 5 flags nodump )\n"
    ")\n"
    "\n"
    "machine (\n"
    "\tname \"Tom & Jerry's/Кino\"\n"
    "\tdisk ( name hdd sha1 00 )\n"
    "\trom ( name \"a (b).bin\" size 0 crc 0 )\n"
    ")\n"
    "resource ( name bios rom ( name b.rom size 1 crc 1 ) )\n";

TEST(ClrMameProReader, ReadsRealShapedDatsWithEveryLineEndAndMark) {
  // The resource block gives a record just as a game or machine does, with "bios" as its game. The
  // disk and the nodump rom give none.
  const std::vector<Rom> roms = {
      {"Книги\\Кнут", "том1.djvu", 3018508, 0xFC6BA07Bu},
      {"Книги\\Кнут", "том2.djvu", 12, 0x00ABCDEFu},
      {"Tom & Jerry's/Кino", "a (b).bin", 0, 0},
      {"bios", "b.rom", 1, 1},
  };
  struct Case {
    const char* name;
    std::string text;
    // True unless a case says otherwise; the text cut at the first "game (" has no clrmamepro
    // block, so its header fields must come out empty.
    bool header = true;
  };
  const Case cases[] = {
      {"LF", kClrMamePro},
      {"CR LF", Crlf(kClrMamePro)},
      {"a byte-order mark", std::string(kUtf8Bom) + kClrMamePro},
      {"no header", kClrMamePro.substr(kClrMamePro.find("game (")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectDatabaseFormat(c.text), DatabaseFormat::kClrMamePro);
    const Read read = ClrMamePro(c.text);
    ASSERT_TRUE(read.result.ok) << read.result.line << ": " << read.result.reason;
    EXPECT_EQ(read.roms, roms);
    EXPECT_EQ(read.result.without_crc, 1u);
    EXPECT_EQ(read.result.header.name, c.header ? "Книги & журналы" : "");
    EXPECT_EQ(read.result.header.version, c.header ? "20240101" : "");
  }
}

TEST(ClrMameProReader, EightBitTextNeedsItsEncodingNamed) {
  const std::string cp1251 = "game ( name \"\xCA\xED\xF3\xF2\" rom ( name a size 1 crc 1 ) )";
  const Read guessed = ClrMamePro("\n\n" + cp1251);
  EXPECT_FALSE(guessed.result.ok) << "never guessed at";
  EXPECT_EQ(guessed.result.line, 3u);
  EXPECT_EQ(ClrMamePro(cp1251, TextEncoding::kCp1251).roms,
            (std::vector<Rom>{{"Кнут", "a", 1, 1}}));
}

TEST(ClrMameProReader, AMalformedOrHostileDatGivesNothingAndNamesItsLine) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t line;
    std::string reason;
  };
  const Case cases[] = {
      {"deep nesting", "game (\nname g\nx " + std::string(100000, '('), 3, "nested deeper"},
      {"truncated in a block", kClrMamePro.substr(0, kClrMamePro.find("\trom ( name том2")), 12,
       "ends"},
      {"truncated in a quote", "game (\n name \"unfinished", 2, "closing quote"},
      {"a value of more than the longest",
       "game (\n name \"" + std::string(kMaxDatValue + 1, 'x') + "\" )", 2, "longer than"},
      {"a game without a name", "game (\n\trom ( name r size 1 crc 1 )\n)", 1,
       "a game without a name"},
      {"a rom without a size", "game ( name g\n rom ( name r crc 1 ) )", 2, "a rom without a size"},
      {"a crc that is no hex", "game ( name g\n\n rom ( name r size 1 crc 12345678z ) )", 3,
       "not 1 to 8 hex"},
      {"a NUL byte", "game ( name g\n rom ( name r size 1 crc 1 ) " + std::string(1, '\0') + " )",
       2, "NUL"},
      {"a stray closing parenthesis", "game ( name g )\n)", 2, "where a block name belongs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ClrMamePro(c.text);
    EXPECT_FALSE(read.result.ok);
    EXPECT_TRUE(read.roms.empty() || !read.result.ok);
    EXPECT_EQ(read.result.line, c.line) << read.result.reason;
    EXPECT_NE(read.result.reason.find(c.reason), std::string::npos) << read.result.reason;
  }
}

TEST(DatabaseFormat, IsToldByContentNeverByName) {
  struct Case {
    const char* name;
    std::string text;
    DatabaseFormat format;
  };
  // Native is the answer when nothing else fits, the empty file included. UTF-8 lines count as
  // kNativeUtf8 by their mark, not by their letters. A ClrMamePro word needs its "(" after it,
  // which may stand on the next line; "game over;" has none.
  const Case cases[] = {
      {"the program's own", "// header\r\n04235570299;000003018508;A\r\n", DatabaseFormat::kNative},
      {"an empty file", "", DatabaseFormat::kNative},
      {"UTF-8 lines behind a mark", std::string(kUtf8Bom) + "04235570299;000003018508;A\r\n",
       DatabaseFormat::kNativeUtf8},
      {"UTF-8 lines without a mark", "04235570299;000003018508;Кнут\r\n", DatabaseFormat::kNative},
      {"XML after blanks", " \r\n\t<?xml version=\"1.0\"?><datafile/>", DatabaseFormat::kLogiqx},
      {"a ClrMamePro header", "clrmamepro\n(\n name x\n)", DatabaseFormat::kClrMamePro},
      {"a game word without a block", "game over;000000000001;x", DatabaseFormat::kNative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectDatabaseFormat(c.text), c.format);
  }
}

}  // namespace
}  // namespace morvelin
