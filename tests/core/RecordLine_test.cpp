/*
 * Checks the record text in which each line holds a CRC, a size and a name between semicolons: the
 * helpers that trim, pad and print numbers, the functions that write a line and the header, and
 * ForEachRecord, which reads them back. Records collects what the reader reports, and
 * ExpectSameRecords compares it with a second reader, the oracle. The line tables go through
 * Surroundings, which moves each line across the block borders. Records are views into the text,
 * so the text has to live as long as they are used. Random texts and a round trip from writer to
 * reader complete the tables.
 */
#include "core/RecordLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/Cp1251.h"
#include "core/Text.h"
#include "support/RecordOracle.h"

namespace morvelin {
namespace {

// The fields in the result point into the text passed in. A caller that keeps the records has to
// keep the string too, in a variable and not as a temporary.
std::vector<IdentRecord> Records(std::string_view text) {
  std::vector<IdentRecord> records;
  ForEachRecord(text, [&](const IdentRecord& r) { records.push_back(r); });
  return records;
}

// Same views, not only equal texts: the index keeps the fields without copying them.
void ExpectSameRecords(const std::vector<IdentRecord>& got,
                       const std::vector<IdentRecord>& expected) {
  // This has to stop the function, because the loop below runs to the size of got and would read
  // past the end of a shorter expected.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    EXPECT_EQ(got[i].CrcField, expected[i].CrcField);
    EXPECT_EQ(got[i].SizeField, expected[i].SizeField);
    EXPECT_EQ(got[i].NameField, expected[i].NameField);
    // An empty view may point anywhere, so the address is compared only where there is text.
    if (!expected[i].CrcField.empty()) {
      EXPECT_EQ(got[i].CrcField.data(), expected[i].CrcField.data());
    }
    if (!expected[i].SizeField.empty()) {
      EXPECT_EQ(got[i].SizeField.data(), expected[i].SizeField.data());
    }
    if (!expected[i].NameField.empty()) {
      EXPECT_EQ(got[i].NameField.data(), expected[i].NameField.data());
    }
  }
}

TEST(TrimBlanks, DropsBytesUpToSpaceFromBothEnds) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view name, text, trimmed;
  };
  // The sv suffix keeps the NUL bytes inside the literal, where a view made from a plain literal
  // would end at the first. "\0x" is a NUL followed by the letter x.
  const Case kCases[] = {
      {"empty", "", ""},
      {"blanks only", " \t\r\n", ""},
      {"nothing to trim", "a b", "a b"},
      {"both ends", " \t a b \r\n", "a b"},
      {"every control byte and NUL", "\x01\x1F\0x\0\x20"sv, "x"},
      {"DEL is no blank", "\x7F x \x7F", "\x7F x \x7F"},
      {"no-break space (cp1251) is no blank", "\xA0x\xA0", "\xA0x\xA0"},
      {"bytes above 0x7F stay", "\xFF\x80", "\xFF\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string_view trimmed = TrimBlanks(c.text);
    EXPECT_EQ(trimmed, c.trimmed);
    if (!trimmed.empty()) {
      // The result has to be a part of the input and not a copy, so it must start where the
      // trimmed text is found in it.
      EXPECT_EQ(trimmed.data(), c.text.data() + c.text.find(c.trimmed));
    }
  }
  // Where char is signed, bytes from 0x80 up are negative, and a plain "<= 0x20" would call them
  // blanks. Cyrillic letters in cp1251 lie there, so all 256 values are tried.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(IsBlank(static_cast<char>(b)), b <= 0x20) << b;
}

TEST(PadLeft, FillsInFrontAndNeverCuts) {
  struct Case {
    std::string_view name;
    char fill;
    std::string_view text;
    std::size_t width;
    std::string_view padded;
  };
  static constexpr Case kCases[] = {
      {"short", '0', "12", 5, "00012"},
      {"at width", '0', "12345", 5, "12345"},
      {"longer than width", '0', "1234567", 5, "1234567"},
      {"empty text", '*', "", 3, "***"},
      {"width zero", '0', "7", 0, "7"},
      {"other fill", ' ', "ab", 4, "  ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PadLeft(c.fill, c.text, c.width), c.padded);
  }
}

TEST(FingerprintTexts, FixedWidthDecimalForms) {
  EXPECT_EQ(SizeText(0), "000000000000");
  EXPECT_EQ(SizeText(3), "000000000003");
  EXPECT_EQ(SizeText(3018508), "000003018508");
  EXPECT_EQ(SizeText(999999999999ull), "999999999999");
  // Twelve digits is the least width, not a limit: 10^12 needs thirteen and keeps them all.
  EXPECT_EQ(SizeText(1000000000000ull), "1000000000000");
  EXPECT_EQ(SizeText(UINT64_MAX), "18446744073709551615");

  EXPECT_EQ(CrcText(0), "00000000000");
  EXPECT_EQ(CrcText(0x352441C2u), "00891568578");  // CRC-32 of "abc"
  EXPECT_EQ(CrcText(0xCBF43926u), "03421780262");  // CRC-32 of "123456789"
  EXPECT_EQ(CrcText(2147483648u), "02147483648");  // high bit set: no sign
  EXPECT_EQ(CrcText(4294967295u), "04294967295");

  // The key is both texts joined without a separator: 11 + 12 = 23 characters.
  EXPECT_EQ(RecordKey(CrcText(0), SizeText(0)), std::string(23, '0'));
  EXPECT_EQ(RecordKey(CrcText(0x352441C2u), SizeText(3)), "00891568578000000000003");
  const std::string big = RecordKey(CrcText(4294967295u), SizeText(1000000000000ull));
  EXPECT_EQ(big, "042949672951000000000000");
  // A thirteen-digit size makes the key longer: 11 + 13 = 24.
  EXPECT_EQ(big.size(), 24u);
}

TEST(DatabaseHeader, IsTheFixedCommentLineInCp1251) {
  const std::string text =
      "// CRC32-контрольная сумма файла документа длиной 11 символов ; размер  файла документа в "
      "байтах длиной 12 символов ; имя документа до конца строки ";
  const std::string expected = NativeToCp1251(text) + "\r\n";
  // The length is counted after conversion, where each character is one byte: 148 of text and 2
  // for CR LF. The offset checked at the end of this test rests on it.
  ASSERT_EQ(expected.size(), 150u);
  EXPECT_EQ(DatabaseHeader(), expected);
  // The header must be skipped when the database is read back.
  EXPECT_TRUE(Records(DatabaseHeader()).empty());
  const std::string database = std::string(DatabaseHeader()) + "04235570299;000003018508;X\r\n";
  const auto records = Records(database);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].CrcField.data(), database.data() + 150);
}

TEST(FormatRecordLine, WritesFieldsBetweenSemicolonsWithCrLf) {
  const std::string name = NativeToCp1251("СИСТЕМНЫЙ АДМИНИСТРАТОР");
  EXPECT_EQ(FormatRecordLine("04235570299", "000003018508", name),
            "04235570299;000003018508;" + name + "\r\n");
  // Nothing in the name is escaped. The reader cuts at the first two semicolons only, so a later
  // ";" stays part of the name.
  EXPECT_EQ(FormatRecordLine("04273634548", "000004054888", "A;B\\C"),
            "04273634548;000004054888;A;B\\C\r\n");
}

// The texts a line is tried in: after a comment line of every length up to past 64 bytes, so
// that each ";" and line end lands on every offset, also across an end of the reader's 64-byte
// blocks; then each kind of line end, or none.
std::vector<std::string> Surroundings(std::string_view line) {
  std::vector<std::string> texts;
  const std::string_view ends[] = {"\r\n", "\r", "\n", ""};
  // The comment takes shift + 4 bytes, so the line starts at offsets 4 to 74; a shift of 60 puts
  // it exactly at 64. The filler is ";" so that semicolons of a skipped line would show up if they
  // were counted for the next one.
  for (std::size_t shift = 0; shift <= 70; ++shift) {
    const std::string comment = "//" + std::string(shift, ';') + "\r\n";
    texts.push_back(comment + std::string(line) + std::string(ends[shift % 4]));
  }
  return texts;
}

TEST(ForEachRecord, CutsFieldsAtTheFirstTwoSemicolons) {
  struct Case {
    std::string_view name, line, crc, size, rest;
  };
  // With one ";" the part before it is the CRC, the part after it the name, and the size is empty;
  // with none the whole line is the name. Fields are neither trimmed nor checked for digits. A
  // comment is told by "//" at the very start of the line, so a blank before it makes the line a
  // record.
  static constexpr Case kCases[] = {
      {"plain", "04235570299;000003018508;X", "04235570299", "000003018508", "X"},
      {"name keeps ;", "04273634548;000004054888;A;B", "04273634548", "000004054888", "A;B"},
      {"name keeps \\", "04273634548;000004054888;a\\b\\", "04273634548", "000004054888", "a\\b\\"},
      {"Cyrillic name (cp1251)", "04235570299;000003018508;\xD1\xC8\xD1\xD2\xC5\xCC\xCD\xDB\xC9",
       "04235570299", "000003018508", "\xD1\xC8\xD1\xD2\xC5\xCC\xCD\xDB\xC9"},
      {"blank before the CRC stays", " 04235570299;000003018508;X", " 04235570299", "000003018508",
       "X"},
      {"blanks around separators stay", "04235570299 ; 000003018508 ; name \t", "04235570299 ",
       " 000003018508 ", " name \t"},
      {"blank then // is no comment", " //04235570299;000003018508;X", " //04235570299",
       "000003018508", "X"},
      {"no-break space is no blank", "04235570299;000003018508;\xA0", "04235570299", "000003018508",
       "\xA0"},
      {"no ;", "abcdefghijklmnopqrstuvwxyz", "", "", "abcdefghijklmnopqrstuvwxyz"},
      {"one ;", "abcdefghijklm;nopqrstuvwxyz", "abcdefghijklm", "", "nopqrstuvwxyz"},
      {"empty leading fields", ";;abcdefghijklmnopqrstuvwxyz", "", "",
       "abcdefghijklmnopqrstuvwxyz"},
      {"short size field", "04235570299;3018508;SOME LONG NAME", "04235570299", "3018508",
       "SOME LONG NAME"},
      {"invalid bytes kept",
       "\xFF\xFE\x98;\x81\x82;\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C"
       "\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95\x96\x97\x99\x9A\x9B",
       "\xFF\xFE\x98", "\x81\x82",
       "\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95\x96\x97"
       "\x99\x9A\x9B"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The oracle is held against the table first, so the comparison with it further down rests on
    // answers already checked.
    const auto oracle = oracle::ParseRecordLine(c.line);
    ASSERT_TRUE(oracle.has_value());
    EXPECT_EQ(oracle->CrcField, c.crc);
    EXPECT_EQ(oracle->SizeField, c.size);
    EXPECT_EQ(oracle->NameField, c.rest);
    for (const std::string& text : Surroundings(c.line)) {
      SCOPED_TRACE(testing::Message() << "text of " << text.size() << " bytes");
      const auto records = Records(text);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].CrcField, c.crc);
      EXPECT_EQ(records[0].SizeField, c.size);
      EXPECT_EQ(records[0].NameField, c.rest);
      ExpectSameRecords(records, oracle::ReadRecords(text));
    }
  }
}

TEST(ForEachRecord, SkipsShortAndCommentLines) {
  // The length that counts is the one without blanks at both ends, and it has to be more than 25.
  // A line with an empty name has 11 + 1 + 12 + 1 = 25, and blanks before or after it do not help.
  static constexpr struct {
    std::string_view name, line;
  } kCases[] = {
      {"empty", ""},
      {"blank only", " \t \r"},
      {"short", "short line"},
      {"empty name, 25 characters", "04235570299;000003018508;"},
      {"empty name, blanks after", "04235570299;000003018508;   \t"},
      {"empty name, blank before", " 04235570299;000003018508;"},
      {"empty name, control bytes after", "04235570299;000003018508;\x01\x1F"},
      {"26 characters of which one blank", "04235570299;000003018508; "},
      {"comment", "// comment line that is long enough to count"},
      {"commented record", "//04235570299;000003018508;X"},
      {"exactly 25 without ;", "abcdefghijklmnopqrstuvwxy"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(oracle::ParseRecordLine(c.line).has_value());
    for (const std::string& text : Surroundings(c.line)) {
      SCOPED_TRACE(testing::Message() << "text of " << text.size() << " bytes");
      // The comment line that Surroundings puts in front yields no record either, so nothing at
      // all may come out.
      EXPECT_TRUE(Records(text).empty());
    }
  }
  // 0x7F is not a blank: with it the name is one character.
  const auto del = Records("04235570299;000003018508;\x7F");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].NameField, "\x7F");
  EXPECT_EQ(oracle::ParseRecordLine("04235570299;000003018508;\x7F")->NameField, "\x7F");
}

// The line rule as the reader applies it: where lines end, where the text ends, and that the
// fields view the text itself.
TEST(ForEachRecord, FindsLinesAtEveryLineEndUpToTheFirstNul) {
  const std::string_view a = "04235570299;000003018508;A";
  const std::string_view b = "04273634548;000004054888;B";
  struct Case {
    std::string_view name, text;
    std::vector<std::string_view> names;
  };
  // The texts are named variables because the cases below hold only views of them; a temporary
  // string would be gone before the loop reads it.
  const std::string ab_crlf = std::string(a) + "\r\n" + std::string(b) + "\r\n";
  const std::string ab_cr = std::string(a) + "\r" + std::string(b);
  const std::string ab_lf = std::string(a) + "\n\n" + std::string(b) + "\n";
  const std::string ab_lfcr = std::string(a) + "\n\r" + std::string(b);
  // Built by count, since a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  // The NUL stands right after the second record, which still counts because the end of the text
  // ends its line. The third record lies behind the NUL and must not appear.
  const std::string ab_nul =
      std::string(a) + "\r\n" + std::string(b) + nul + "\r\n" + std::string(a);
  const std::string nul_first = nul + std::string(a);
  const std::string joined = std::string(a) + std::string(b);
  const Case kCases[] = {
      {"empty", "", {}},
      {"CR LF", ab_crlf, {"A", "B"}},
      {"lone CR, last line without end", ab_cr, {"A", "B"}},
      {"LF, empty line between", ab_lf, {"A", "B"}},
      {"LF then CR is two ends", ab_lfcr, {"A", "B"}},
      {"NUL ends the text", ab_nul, {"A", "B"}},
      {"NUL first", nul_first, {}},
      {"no line end joins the lines", joined, {"A04273634548;000004054888;B"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto records = Records(c.text);
    std::vector<std::string_view> names;
    for (const IdentRecord& r : records) names.push_back(r.NameField);
    EXPECT_EQ(names, c.names);
    ExpectSameRecords(records, oracle::ReadRecords(c.text));
  }
  const std::string text = "04235570299;000003018508;NAME\r\n";
  const auto r = Records(text);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].CrcField.data(), text.data());
  // The CRC's 11 characters and a ";" put the size at 12; its 12 characters and another ";" put
  // the name at 25.
  EXPECT_EQ(r[0].SizeField.data(), text.data() + 12);
  EXPECT_EQ(r[0].NameField.data(), text.data() + 25);
}

// Texts made of the bytes the reader looks at, long enough to fill several blocks: the
// reader finds the records that splitting into lines and cutting each line finds.
TEST(ForEachRecord, AgreesWithLineByLineReadingOnRandomTexts) {
  const std::string_view ends = "\r\n";
  // The semicolon stands here twice, so it is drawn twice as often as any other byte.
  const std::string_view others =
      "0123aZ;; \t/\x01\x7F"
      "\xA0\xFF";
  std::mt19937_64 rng(20241222);
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE(i);
    std::string text;
    const std::size_t length = rng() % 400;
    // A line end every 32 bytes on average: records and short lines both occur.
    for (std::size_t k = 0; k < length; ++k) {
      text.push_back(rng() % 32 == 0 ? ends[rng() % ends.size()] : others[rng() % others.size()]);
    }
    // About one text in sixteen gets a NUL. The + 1 allows the place after the last byte and keeps
    // the remainder defined for an empty text.
    if (rng() % 16 == 0) text.insert(rng() % (text.size() + 1), 1, '\0');
    // Both readers get the same string, which is what makes their field addresses comparable.
    ExpectSameRecords(Records(text), oracle::ReadRecords(text));
  }
}

// What the exports write, the readers read back field for field.
TEST(FormatRecordLine, RoundTripsThroughTheReader) {
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t crc = static_cast<std::uint32_t>(rng());
    // Odd rounds stay below 10^12 and give twelve digits; even rounds go up to 5 * 10^12, where
    // thirteen occur, so the reader cannot count on a fixed width.
    const std::uint64_t length = rng() % (i % 2 ? 1000000000000ull : 5000000000000ull);
    // Any bytes but line ends and NUL; at least one non-blank so the name is not empty.
    std::string name;
    const std::size_t name_length = rng() % 40;
    for (std::size_t k = 0; k < name_length; ++k) {
      char c;
      do c = static_cast<char>(rng() % 256);
      while (c == '\r' || c == '\n' || c == '\0');
      name.push_back(c);
    }
    // Gives a character from "!" to "z", which is no blank. The trimmed line then has at least 26
    // characters and is not dropped as too short.
    name.push_back(static_cast<char>('!' + rng() % 90));
    // About half the names end in a blank, which has to come back because the reader does not trim
    // the name.
    if (rng() % 2) name.append(" ");
    const std::string crc_text = CrcText(crc);
    const std::string size_text = SizeText(length);
    // The line is kept in a variable because the records read from it below are views into it.
    const std::string line = FormatRecordLine(crc_text, size_text, name);
    const auto records = Records(line);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].CrcField, crc_text);
    EXPECT_EQ(records[0].SizeField, size_text);
    EXPECT_EQ(records[0].NameField, name);
  }
}

}  // namespace
}  // namespace morvelin
