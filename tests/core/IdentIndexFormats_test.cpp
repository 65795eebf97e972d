// The index over databases of every format: one numbering, each record's name in its own text,
// the rom names beside the DATs' records, and a DAT that is refused leaves no index at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Cp1251.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "platform/Error.h"
#include "runs/frame/DatabaseText.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

// Builds the key for a lookup from the same CrcText and SizeText that the native lines below are
// written with, so the tests can name a record by plain numbers.
std::string Key(std::uint32_t crc, std::uint64_t size) {
  return RecordKey(CrcText(crc), SizeText(size));
}

// Loads one database of each format together and checks that a record can be found and named the
// same way whichever file it came from.
TEST(IdentIndexFormats, EveryFormatGivesRecordsOfOneIndex) {
  TempDir dir;
  const std::string native = dir.Write(
      "own.txt", std::string(DatabaseHeader()) +
                     FormatRecordLine(CrcText(1), SizeText(10), NativeToCp1251("Книги\\Кнут")));
  const std::string utf8 = dir.Write(
      "utf8.txt", std::string(kUtf8Bom) + FormatRecordLine(CrcText(2), SizeText(20), "漢字\\Кнут"));
  const std::string logiqx =
      dir.Write("set.dat",
                "<datafile><game name=\"漢/字\"><rom name=\"r1.bin\" size=\"30\" crc=\"3\"/>"
                "<rom name=\"r2.bin\" size=\"40\" crc=\"4\"/></game></datafile>");
  const std::string cmp =
      dir.Write("set.cmp", "game ( name \"Игры\" rom ( name x.bin size 50 crc 00000005 ) )");
  // The order of the files sets the numbering: the native record is 0, the UTF-8 one 1, the two
  // Logiqx roms 2 and 3, and the ClrMamePro one 4.
  const IdentIndex index = LoadIdentIndex({native, utf8, logiqx, cmp});
  ASSERT_EQ(index.RecordCount(), 5u);
  const std::vector<DatabaseFormat> formats = {DatabaseFormat::kNative, DatabaseFormat::kNativeUtf8,
                                               DatabaseFormat::kLogiqx,
                                               DatabaseFormat::kClrMamePro};
  // Must hold before the loop below, which indexes Databases() by the positions in formats.
  ASSERT_EQ(index.Databases().size(), formats.size());
  for (std::size_t i = 0; i < formats.size(); ++i)
    EXPECT_EQ(index.Databases()[i].format, formats[i]);

  struct Expect {
    std::uint32_t crc;
    std::uint64_t size;
    std::string name;  // native
    NameEncoding encoding;
    std::string rom;
  };
  // Listed in record order, so the place in this array is also the expected record number. The
  // line formats have no rom names, hence the empty strings.
  const Expect expected[] = {
      {1, 10, "Книги\\Кнут", NameEncoding::kCp1251, ""},
      {2, 20, "漢字\\Кнут", NameEncoding::kUtf8, ""},
      {3, 30, "漢/字", NameEncoding::kUtf8, "r1.bin"},
      {4, 40, "漢/字", NameEncoding::kUtf8, "r2.bin"},
      {5, 50, "Игры", NameEncoding::kUtf8, "x.bin"},
  };
  for (std::size_t r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    const Expect& e = expected[r];
    const IdentIndex::FindResult hit = index.FindKey(Key(e.crc, e.size));
    // The position is used just below, so a key that is not found has to end the test here.
    ASSERT_TRUE(hit.found);
    EXPECT_TRUE(index.HasSize(SizeText(e.size)));
    // A hit gives a position among the keys, not a record number; RecordAtKey turns one into the
    // other, and the names are then asked for by record.
    EXPECT_EQ(index.RecordAtKey(hit.position), r) << "one numbering across all formats";
    EXPECT_EQ(index.NativeName(r), e.name);
    EXPECT_EQ(index.NameEncodingOf(r), e.encoding);
    EXPECT_EQ(index.RomName(r), e.rom);
  }
  // The program's own database stays its bytes.
  EXPECT_EQ(index.NameAtKey(index.FindKey(Key(1, 10)).position), NativeToCp1251("Книги\\Кнут"));
}

TEST(IdentIndexFormats, AForcedEncodingDecodesNativeLines) {
  TempDir dir;
  struct Case {
    TextEncoding encoding;
    std::string knut;  // "Кнут" in it
  };
  // The same word in four encodings. The UTF-8 line has no mark and would be detected as kNative,
  // so it is the forced encoding that makes it read as "Кнут".
  const Case cases[] = {{TextEncoding::kCp866, "\x8A\xAD\xE3\xE2"},
                        {TextEncoding::kKoi8r, "\xEB\xCE\xD5\xD4"},
                        {TextEncoding::kUtf8, "Кнут"},
                        {TextEncoding::kCp1251, "\xCA\xED\xF3\xF2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodingName(c.encoding));
    const std::string db = dir.Write("db.txt", FormatRecordLine(CrcText(7), SizeText(8), c.knut));
    const IdentIndex index = LoadIdentIndex({db}, c.encoding);
    ASSERT_EQ(index.RecordCount(), 1u);
    EXPECT_EQ(index.NativeName(0), "Кнут");
    // What the reports name it: read as it was told to be.
    EXPECT_EQ(DatabaseFormatText(index.Databases()[0]),
              "native read as " + std::string(EncodingName(c.encoding)));
  }
}

TEST(IdentIndexFormats, AMalformedDatEndsTheLoadNamingItsFileAndLine) {
  TempDir dir;
  const std::string good = dir.Write("good.txt", FormatRecordLine(CrcText(1), SizeText(1), "A"));
  const std::string bad = dir.Write("bad.dat", "game (\n name g\n rom ( name r size 1 crc 1 )\n");
  // The good file comes first and has a record, yet the load must throw instead of returning an
  // index of that file alone.
  try {
    (void)LoadIdentIndex({good, bad});
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    // The whole message is compared, so it has to name the bad file and not the good one loaded
    // before it.
    EXPECT_EQ(std::string(e.what()), std::string(kMalformedDatabase) + " \"" + bad +
                                         "\": line 4: the DAT ends inside a block");
  }
}

TEST(IdentIndexFormats, RomsWithoutACrcAreCountedNotRead) {
  TempDir dir;
  // Four roms, one record: b and c have no crc, with or without a nodump status, and d belongs to
  // a game whose name starts with a parent level.
  const std::string dat =
      dir.Write("set.dat",
                "<datafile><game name=\"g\"><rom name=\"a\" size=\"1\" crc=\"1\"/>"
                "<rom name=\"b\" size=\"2\" status=\"nodump\"/><rom name=\"c\" size=\"3\"/>"
                "</game><game name=\"../out\"><rom name=\"d\" size=\"4\" crc=\"4\"/></game>"
                "</datafile>");
  const IdentIndex index = LoadIdentIndex({dat});
  EXPECT_EQ(index.RecordCount(), 1u);
  // Counts b and c alone; d has a crc and is accounted for by parent_pieces instead.
  EXPECT_EQ(index.Databases()[0].without_crc, 2u);
  EXPECT_EQ(index.Databases()[0].parent_pieces, 1u);
  EXPECT_FALSE(index.HasSize(SizeText(4))) << "a game leading out of its folder is no record";
}

}  // namespace
}  // namespace morvelin
