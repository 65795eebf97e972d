#include "core/RecordLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "core/Cp1251.h"
#include "core/Lines.h"

namespace morvelin {
namespace {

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
  EXPECT_EQ(SizeText(1000000000000ull), "1000000000000");
  EXPECT_EQ(SizeText(UINT64_MAX), "18446744073709551615");

  EXPECT_EQ(CrcText(0), "00000000000");
  EXPECT_EQ(CrcText(0x352441C2u), "00891568578");  // CRC-32 of "abc"
  EXPECT_EQ(CrcText(0xCBF43926u), "03421780262");  // CRC-32 of "123456789"
  EXPECT_EQ(CrcText(2147483648u), "02147483648");  // high bit set: no sign
  EXPECT_EQ(CrcText(4294967295u), "04294967295");

  EXPECT_EQ(RecordKey(CrcText(0), SizeText(0)), std::string(23, '0'));
  EXPECT_EQ(RecordKey(CrcText(0x352441C2u), SizeText(3)), "00891568578000000000003");
  const std::string big = RecordKey(CrcText(4294967295u), SizeText(1000000000000ull));
  EXPECT_EQ(big, "042949672951000000000000");
  EXPECT_EQ(big.size(), 24u);
}

TEST(DatabaseHeader, IsTheFixedCommentLineInCp1251) {
  const std::string text =
      "// CRC32-контрольная сумма файла документа длиной 11 символов ; размер  файла документа в "
      "байтах длиной 12 символов ; имя документа до конца строки ";
  const std::string expected = NativeToCp1251(text) + "\r\n";
  ASSERT_EQ(expected.size(), 150u);
  EXPECT_EQ(DatabaseHeader(), expected);
  // The header must be skipped when the database is read back.
  const auto lines = SplitLines(DatabaseHeader());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 148u);
  EXPECT_FALSE(ParseRecordLine(lines[0]).has_value());
}

TEST(FormatRecordLine, WritesFieldsBetweenSemicolonsWithCrLf) {
  const std::string name = NativeToCp1251("СИСТЕМНЫЙ АДМИНИСТРАТОР");
  EXPECT_EQ(FormatRecordLine("04235570299", "000003018508", name),
            "04235570299;000003018508;" + name + "\r\n");
  EXPECT_EQ(FormatRecordLine("04273634548", "000004054888", "A;B\\C"),
            "04273634548;000004054888;A;B\\C\r\n");
}

TEST(ParseRecordLine, CutsFieldsAtTheFirstTwoSemicolons) {
  struct Case {
    std::string_view name, line, crc, size, rest;
  };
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
    const auto r = ParseRecordLine(c.line);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->CrcField, c.crc);
    EXPECT_EQ(r->SizeField, c.size);
    EXPECT_EQ(r->NameField, c.rest);
  }
}

TEST(ParseRecordLine, SkipsShortAndCommentLines) {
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
    EXPECT_FALSE(ParseRecordLine(c.line).has_value());
  }
  // 0x7F is not a blank: with it the name is one character.
  const auto del = ParseRecordLine("04235570299;000003018508;\x7F");
  ASSERT_TRUE(del.has_value());
  EXPECT_EQ(del->NameField, "\x7F");
}

TEST(ParseRecordLine, FieldsViewTheLine) {
  const std::string line = "04235570299;000003018508;NAME";
  const auto r = ParseRecordLine(line);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->CrcField.data(), line.data());
  EXPECT_EQ(r->SizeField.data(), line.data() + 12);
  EXPECT_EQ(r->NameField.data(), line.data() + 25);
}

// What the exports write, the readers read back field for field.
TEST(FormatRecordLine, RoundTripsThroughTheReader) {
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t crc = static_cast<std::uint32_t>(rng());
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
    name.push_back(static_cast<char>('!' + rng() % 90));
    if (rng() % 2) name.append(" ");
    const std::string crc_text = CrcText(crc);
    const std::string size_text = SizeText(length);
    const std::string line = FormatRecordLine(crc_text, size_text, name);
    const auto lines = SplitLines(line);
    ASSERT_EQ(lines.size(), 1u);
    const auto r = ParseRecordLine(lines[0]);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->CrcField, crc_text);
    EXPECT_EQ(r->SizeField, size_text);
    EXPECT_EQ(r->NameField, name);
  }
}

}  // namespace
}  // namespace morvelin
