/*
 * Checks conversion between cp1251 bytes and UTF-8 text in both directions, the predicate that
 * tells whether a text fits the code page, and case folding on single bytes. Expected values come
 * from a literal table and from generated byte runs, so the converters are compared with fixed
 * data as well as with each other. Two kinds of misfit are kept apart: a valid character without a
 * cp1251 byte becomes a question mark, while malformed UTF-8 passes through byte by byte.
 */
#include "core/Cp1251.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace morvelin {
namespace {

// The published Windows-1251 table for 0x80-0xFF, written as UTF-8 text. 0x98 is undefined in
// the code page and stands here as U+0098 (C2 98); 0xA0 is a no-break space, 0xAD a soft hyphen.
constexpr std::string_view kHighHalf =
    "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ"
    "ђ‘’“”•–—\xC2\x98™љ›њќћџ"
    "\xC2\xA0ЎўЈ¤Ґ¦§Ё©Є«¬\xC2\xAD®Ї"
    "°±Ііґµ¶·ё№є»јЅѕї"
    "АБВГДЕЖЗИЙКЛМНОП"
    "РСТУФХЦЧШЩЪЫЬЭЮЯ"
    "абвгдежзийклмноп"
    "рстуфхцчшщъыьэюя";

// Both ends are inclusive. The int counter lets the loop end after 0xFF, where an unsigned char
// would wrap to 0.
std::string AllBytes(int from, int to) {
  std::string bytes;
  for (int b = from; b <= to; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST(Cp1251, DecodesThePublishedTable) {
  EXPECT_EQ(Cp1251ToNative(AllBytes(0x80, 0xFF)), kHighHalf);
  EXPECT_EQ(Cp1251ToNative(AllBytes(0x00, 0x7F)), AllBytes(0x00, 0x7F));
  EXPECT_EQ(Cp1251ToNative("\xC0\xE0\xA8\xB8"), "АаЁё");
  EXPECT_EQ(Cp1251ToNative(""), "");
}

TEST(Cp1251, EncodesThePublishedTable) {
  EXPECT_EQ(NativeToCp1251(kHighHalf), AllBytes(0x80, 0xFF));
  EXPECT_EQ(NativeToCp1251("АаЁё"), "\xC0\xE0\xA8\xB8");
  // The 5 is spelled \x35 because a hex escape takes every hex digit after it, so \xB95 would be
  // read as one escape.
  EXPECT_EQ(NativeToCp1251("СИСТЕМНЫЙ АДМИНИСТРАТОР №5"),
            "\xD1\xC8\xD1\xD2\xC5\xCC\xCD\xDB\xC9 \xC0\xC4\xCC\xC8\xCD\xC8\xD1\xD2\xD0\xC0\xD2\xCE"
            "\xD0 \xB9\x35");
}

TEST(Cp1251, EveryByteStringSurvivesDecodeAndEncode) {
  const std::string all = AllBytes(0x00, 0xFF);
  const std::string native = Cp1251ToNative(all);
  EXPECT_TRUE(Cp1251CanHold(native));
  EXPECT_EQ(NativeToCp1251(native), all);
  // Reversed and repeated, so that no byte depends on its neighbour.
  const std::string mixed = std::string(all.rbegin(), all.rend()) + all + "\x98\x98\xFF\x00";
  EXPECT_EQ(NativeToCp1251(Cp1251ToNative(mixed)), mixed);
}

TEST(Cp1251, CharactersTheCodePageLacksBecomeQuestionMarks) {
  struct Case {
    std::string_view name, native, cp1251;
  };
  // Replacement is per character, not per byte: the four bytes F0 9F 98 80 give a single question
  // mark.
  static constexpr Case kCases[] = {
      {"arrow", "→", "?"},
      {"CJK", "中", "?"},
      {"mixed", "a→b中c", "a?b?c"},
      {"four-byte emoji is one character", "x\xF0\x9F\x98\x80y", "x?y"},
      {"Latin-1 letter", "é", "?"},
      {"Greek beside Cyrillic", "αЖ", "?\xC6"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NativeToCp1251(c.native), c.cp1251);
    EXPECT_FALSE(Cp1251CanHold(c.native));
  }
}

TEST(Cp1251, BytesThatAreNotUtf8AreCopiedAsEightBit) {
  struct Case {
    std::string_view name, native, cp1251;
  };
  // Some literals are split because a following letter such as "a" would be absorbed into the hex
  // escape. In the last case E2 86 lacks its third byte, so both are copied, and decoding must
  // resume at the next lead byte for Ж to become C6.
  static constexpr Case kCases[] = {
      {"cp1251 text already", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"lone continuation byte", "a\x80z", "a\x80z"},
      {"lead byte at the end", "a\xD0", "a\xD0"},
      {"lead byte before ASCII",
       "\xD0"
       "a",
       "\xD0"
       "a"},
      {"overlong slash", "\xC0\xAF", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF", "\xE0\x80\xAF"},
      {"UTF-16 surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"0xFF byte", "\xFF", "\xFF"},
      {"invalid then valid",
       "\xFF"
       "Ё",
       "\xFF\xA8"},
      {"truncated then valid",
       "\xE2\x86"
       "Ж",
       "\xE2\x86\xC6"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NativeToCp1251(c.native), c.cp1251);
    // Decoded back, those bytes would be other letters: the text cannot be kept as it is.
    EXPECT_FALSE(Cp1251CanHold(c.native));
  }
}

TEST(Cp1251, CanHoldWhatRoundTrips) {
  for (const std::string_view text :
       {std::string_view(""), std::string_view("plain ASCII/path.txt"),
        std::string_view("Отчёты за 2024 год"), std::string_view("\xC2\x98"),
        std::string_view("€‰№™«»")}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Cp1251CanHold(text));
    EXPECT_EQ(Cp1251ToNative(NativeToCp1251(text)), text);
  }
}

TEST(Cp1251, FoldsEveryCasePairOfTheCodePage) {
  // Upper-case letters and their lower-case partners, as cp1251 bytes.
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + AllBytes(0xC0, 0xDF) +
                            "\x80\x81\x8A\x8C\x8D\x8E\x8F\xA1\xA3\xA5\xA8\xAA\xAF\xB2\xBD";
  const std::string lower = "abcdefghijklmnopqrstuvwxyz" + AllBytes(0xE0, 0xFF) +
                            "\x90\x83\x9A\x9C\x9D\x9E\x9F\xA2\xBC\xB4\xB8\xBA\xBF\xB3\xBE";
  // Entries pair up by index, so these checks pin the order and length of both strings before the
  // loop indexes them together; substr(26) skips the ASCII letters.
  ASSERT_EQ(Cp1251ToNative(upper.substr(26)), "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЂЃЉЊЌЋЏЎЈҐЁЄЇІЅ");
  ASSERT_EQ(Cp1251ToNative(lower.substr(26)), "абвгдежзийклмнопрстуфхцчшщъыьэюяђѓљњќћџўјґёєїіѕ");

  // The distance between cases varies: C0 folds to E0, but 80 to 90 and B2 to B3, so one fixed
  // offset cannot serve.
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const auto u = static_cast<unsigned char>(upper[i]);
    const auto l = static_cast<unsigned char>(lower[i]);
    SCOPED_TRACE(testing::Message() << "pair " << int(u) << "/" << int(l));
    EXPECT_EQ(FoldCp1251(u), l);
    EXPECT_EQ(FoldCp1251(l), l);
  }
  // Everything outside the upper-case list, including digits, punctuation and 0x98, must fold to
  // itself.
  for (int b = 0; b < 256; ++b) {
    if (upper.find(static_cast<char>(b)) != std::string::npos) continue;
    SCOPED_TRACE(testing::Message() << "byte " << b);
    EXPECT_EQ(FoldCp1251(static_cast<unsigned char>(b)), b);
  }
}

}  // namespace
}  // namespace morvelin
