// Conversion between every pair of formats: what is read back is what was written, and a name
// the target cannot hold is refused, never altered.
#include "runs/convert/Convert.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/Cp1251.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "platform/Error.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// A record as read back: CRC and size fields, the name as native text, the rom name.
using Seen = std::tuple<std::string, std::string, std::string, std::string>;

// Loads one file as the only database of a fresh index and flattens it in record order, so
// comparing two results checks the order and the number of records as well as their fields. Each
// field is copied into its own string, because the index is gone once the function returns.
std::vector<Seen> Records(const std::string& path) {
  const IdentIndex index = LoadIdentIndex({path});
  std::vector<Seen> seen;
  for (std::size_t r = 0; r < index.RecordCount(); ++r) {
    const IdentRecord record = index.RecordAt(r);
    seen.emplace_back(std::string(record.CrcField), std::string(record.SizeField),
                      index.NativeName(r), std::string(index.RomName(r)));
  }
  return seen;
}

// Records with their rom names dropped, for formats that have none.
std::vector<Seen> WithoutRoms(std::vector<Seen> seen) {
  // The vector is taken by value, so clearing the fourth field leaves the caller's records intact.
  for (Seen& s : seen) std::get<3>(s).clear();
  return seen;
}

// The records every format can hold: Cyrillic and Latin names, several levels and both
// separators, a file name with characters XML escapes, games with several roms.
const std::string kSource =
    "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Source</name></header>\n"
    "<game name=\"Книги\\Кнут\"><rom name=\"том1.djvu\" size=\"3018508\" crc=\"fc6ba07b\"/>"
    "<rom name=\"том2.djvu\" size=\"12\" crc=\"00000001\"/></game>\n"
    "<game name=\"Tom &amp; Jerry/1\"><rom name=\"a &lt;b&gt; &apos;c&apos;.bin\" size=\"0\" "
    "crc=\"00000000\"/></game>\n"
    "<game name=\"Ёлка\"><rom name=\"e.txt\" size=\"1000000000000\" crc=\"ffffffff\"/></game>\n"
    "</datafile>\n";

// Formats that Records() can load again. SFV is missing because it serves here only as a target
// and is checked as plain text.
const OutputFormat kReadable[] = {OutputFormat::kNative, OutputFormat::kUtf8, OutputFormat::kLogiqx,
                                  OutputFormat::kClrMamePro};

// True for the two DAT formats. It is asked of both ends of a conversion, since a rom name
// survives only if every format on the way has a place for it.
bool HasRoms(OutputFormat f) {
  return f == OutputFormat::kLogiqx || f == OutputFormat::kClrMamePro;
}

// Each case makes two hops: the source into one format, then that file into another. The second
// hop therefore starts from a file the converter wrote itself, in each readable format in turn.
TEST(ConvertDatabase, EveryPairOfFormatsGivesBackTheSameRecords) {
  TempDir dir;
  const std::string source = dir.Write("source.dat", kSource);
  const std::vector<Seen> expected = Records(source);
  // Three games give four records, because the first game has two roms. The fixed count keeps the
  // later comparisons from passing on two empty lists.
  ASSERT_EQ(expected.size(), 4u);
  for (const OutputFormat from : kReadable) {
    const std::string first = dir / ("first." + std::string(OutputFormatName(from)));
    ConvertResult r = ConvertDatabase({source, first, from});
    // A refusal here would leave the second hop without some records, so the test stops instead of
    // reporting every later comparison.
    ASSERT_EQ(r.refused, 0u) << OutputFormatName(from);
    for (const OutputFormat to : {OutputFormat::kNative, OutputFormat::kUtf8, OutputFormat::kLogiqx,
                                  OutputFormat::kClrMamePro, OutputFormat::kSfv}) {
      SCOPED_TRACE(std::string(OutputFormatName(from)) + " to " +
                   std::string(OutputFormatName(to)));
      const std::string second = dir / ("second." + std::string(OutputFormatName(to)));
      r = ConvertDatabase({first, second, to});
      // SFV cannot go through Records(). From a format without rom names all four records are
      // refused, as there is no file name to write.
      if (to == OutputFormat::kSfv) {
        // A line per record with a file name: only what came through a DAT has one.
        EXPECT_EQ(r.refused, HasRoms(from) ? 0u : expected.size());
        if (HasRoms(from)) {
          const std::string sfv = ReadFileBytes(second);
          EXPECT_TRUE(sfv.starts_with("; Source\r\n")) << "the DAT's name heads the comment";
          // The +2 steps over the CR LF found before the first record, so the comparison runs from
          // there to the end of the file. It shows "\" between folders turned into "/", fc6ba07b
          // written as FC6BA07B, and XML escapes resolved.
          EXPECT_EQ(sfv.substr(sfv.find("\r\nКниги") + 2),
                    "Книги/Кнут/том1.djvu FC6BA07B\r\nКниги/Кнут/том2.djvu 00000001\r\n"
                    "Tom & Jerry/1/a <b> 'c'.bin 00000000\r\nЁлка/e.txt FFFFFFFF\r\n");
        }
        continue;
      }
      EXPECT_EQ(r.refused, 0u);
      EXPECT_EQ(r.written, expected.size());
      const std::vector<Seen> back = Records(second);
      // Rom names are compared only when both hops could carry them. Otherwise CRC, size and name
      // must still agree, in the same order.
      if (HasRoms(from) && HasRoms(to)) {
        EXPECT_EQ(back, expected);
      } else {
        EXPECT_EQ(WithoutRoms(back), WithoutRoms(expected));
      }
    }
  }
}

// The program's own database through a DAT and back, byte for byte.
TEST(ConvertDatabase, NativeThroughADatAndBackIsTheSameBytes) {
  TempDir dir;
  // Two records share a name but differ in CRC and size, so merging or reordering them would break
  // the byte comparison. The last name holds the field separator ";" and characters that XML must
  // escape.
  const std::string native =
      std::string(DatabaseHeader()) +
      FormatRecordLine(CrcText(4235570299u), SizeText(3018508),
                       NativeToCp1251("СИСТЕМНЫЙ АДМИНИСТРАТОР")) +
      FormatRecordLine(CrcText(1), SizeText(2), NativeToCp1251("Книги\\Кнут")) +
      FormatRecordLine(CrcText(3), SizeText(4), NativeToCp1251("Книги\\Кнут")) +
      FormatRecordLine(CrcText(5), SizeText(6), "A;B \"quoted\" & <tag>");
  const std::string source = dir.Write("own.txt", native);
  for (const OutputFormat via : {OutputFormat::kLogiqx, OutputFormat::kUtf8}) {
    SCOPED_TRACE(OutputFormatName(via));
    // This one path holds Logiqx on the first pass and UTF-8 lines on the second. The way back
    // passes only the path and the target format, so the input's format has to be recognised
    // without help from its name.
    const std::string middle = dir / "middle";
    const std::string back = dir / "back.txt";
    EXPECT_EQ(ConvertDatabase({source, middle, via}).refused, 0u);
    EXPECT_EQ(ConvertDatabase({middle, back, OutputFormat::kNative}).refused, 0u);
    EXPECT_EQ(ReadFileBytes(back), native);
  }
  // ClrMamePro cannot quote a '"': that record is refused on the way, the rest come back.
  const std::string middle = dir / "middle.cmp";
  const ConvertResult through = ConvertDatabase({source, middle, OutputFormat::kClrMamePro});
  EXPECT_EQ(through.refused, 1u);
  EXPECT_EQ(Records(middle).size(), 3u);
}

TEST(ConvertDatabase, ANameTheTargetCannotHoldIsRefusedAndNeverAltered) {
  TempDir dir;
  // Record 0 has characters outside Windows-1251, record 1 fits everywhere, and record 2 has a CRC
  // field of 10 digits instead of 11. All three load, whatever the target.
  const std::string source = dir.Write("wide.dat", std::string(kUtf8Bom) +
                                                       "00000000001;000000000002;漢字\\Книги\r\n"
                                                       "00000000003;000000000004;Книги\r\n"
                                                       "0000000005;000000000006;short crc\r\n");
  struct Case {
    OutputFormat to;
    std::size_t refused;
  };
  // The native format refuses only record 0 and accepts the short CRC field as it stands. Logiqx
  // holds the characters but refuses record 2. UTF-8 lines hold all three.
  for (const Case c : {Case{OutputFormat::kNative, 1}, Case{OutputFormat::kUtf8, 0},
                       Case{OutputFormat::kLogiqx, 1}}) {
    SCOPED_TRACE(OutputFormatName(c.to));
    // Keeps each refusal as "record name: why", with records counted from 0. The views are copied
    // into a string, so nothing depends on their lifetime after the call.
    struct Told : ConvertObserver {
      void Refused(std::size_t record, std::string_view name, std::string_view why) override {
        told.push_back(std::to_string(record) + " " + std::string(name) + ": " + std::string(why));
      }
      std::vector<std::string> told;
    } observer;
    const std::string out = dir / "out";
    const ConvertResult r = ConvertDatabase({source, out, c.to}, &observer);
    EXPECT_EQ(r.records, 3u);
    EXPECT_EQ(r.refused, c.refused);
    // Must be an ASSERT, because the checks below read told[0].
    ASSERT_EQ(observer.told.size(), c.refused);
    if (c.to == OutputFormat::kNative) {
      // The code point reported is that of the first character that does not fit, 漢, though 字 does
      // not fit either.
      EXPECT_EQ(observer.told[0], "0 漢字\\Книги: a character Windows-1251 cannot encode (U+6F22)");
      // Nothing became "?": what is written is only what was held exactly.
      EXPECT_EQ(ReadFileBytes(out).find('?'), std::string::npos);
    }
    if (c.to == OutputFormat::kLogiqx) {
      EXPECT_EQ(observer.told[0], "2 short crc: a CRC field that is not 11 digits of a CRC-32");
    }
  }
}

TEST(ConvertDatabase, TheInputIsNeverTheOutputAndAFailedReadKeepsTheOldOutput) {
  TempDir dir;
  const std::string source = dir.Write("db.txt", "00000000001;000000000002;A\r\n");
  EXPECT_THROW(ConvertDatabase({source, source, OutputFormat::kUtf8}), Error);
  EXPECT_EQ(ReadFileBytes(source), "00000000001;000000000002;A\r\n");
  const std::string bad = dir.Write("bad.dat", "<datafile><game name=\"g\"><rom name=\"r\"");
  const std::string out = dir.Write("out.txt", "old");
  try {
    ConvertDatabase({bad, out, OutputFormat::kNative});
    ADD_FAILURE() << "a malformed DAT was converted";
  } catch (const Error& e) {
    // rfind with position 0 tests for a prefix: kind of error, quoted path and line are fixed,
    // while the explanation after them is free to change.
    EXPECT_EQ(std::string(e.what()).rfind(
                  std::string(kMalformedDatabase) + " \"" + bad + "\": line 1: ", 0),
              0u)
        << e.what();
  }
  EXPECT_EQ(ReadFileBytes(out), "old");
}

}  // namespace
}  // namespace morvelin
