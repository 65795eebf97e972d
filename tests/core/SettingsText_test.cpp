/*
 * Checks how settings text passes between file bytes and UTF-8, how a key's value is found among
 * lines, and how line breaks change between LF and CR LF. The tests walk tables of cases, and
 * SCOPED_TRACE puts the current case into any failure message. Encoding and decoding depend on
 * each other through the mark at the start of a file: the encoder picks a form that the decoder
 * must recognise from those bytes alone, so one test runs the two in sequence.
 */
#include "core/SettingsText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvelin {
namespace {

using namespace std::string_literals;

// U+FEFF in UTF-8. In Windows-1251 the same three bytes are the letters п»ї, hence the cases about
// text that begins with them.
constexpr std::string_view kMark = "\xEF\xBB\xBF";
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// The mark is dropped once and what follows is UTF-8; without it each byte is one Windows-1251
// character. Literals holding a NUL need the s suffix, since a plain one would be cut there before
// the decoder saw it.
TEST(DecodeTextFile, MarkMeansUtf8ElseWindows1251AndNulEndsTheText) {
  struct Case {
    std::string_view name;
    std::string bytes, text;
  };
  const Case kCases[] = {
      {"empty", "", ""},
      {"cp1251 letters", "\xC0\xE0\xA8\xB8 /\xE4\xEE\xEC", "АаЁё /дом"},
      {"cp1251 undefined 0x98", "\x98", "\xC2\x98"},
      {"mark then UTF-8", std::string(kMark) + "/Ελληνικά/дом", "/Ελληνικά/дом"},
      {"mark alone", std::string(kMark), ""},
      {"second mark is text", std::string(kMark) + std::string(kMark) + "a",
       "\xEF\xBB\xBF"
       "a"},
      {"mark not at start is cp1251", "a"s + std::string(kMark), "aп»ї"},
      {"two bytes of the mark are cp1251", "\xEF\xBB", "п»"},
      {"NUL ends cp1251", "ab\0cd"s, "ab"},
      {"NUL ends UTF-8", std::string(kMark) + "я\0ignored"s, "я"},
      {"NUL first", "\0abc"s, ""},
      {"line breaks kept", "a\r\nb\rc\n", "a\r\nb\rc\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeTextFile(c.bytes), c.text);
  }
}

// A malformed sequence is not replaced as a unit. F4 90 80 80 would be U+110000, past the last
// code point, so F4 is replaced alone, then 90, 80 and 80 in turn: four U+FFFD.
TEST(DecodeTextFile, EachByteThatStartsNoUtf8CharacterBecomesOneReplacement) {
  const std::string r(kFffd);
  struct Case {
    std::string_view name;
    std::string after_mark, text;
  };
  const Case kCases[] = {
      {"stray continuation", "a\x80z", "a" + r + "z"},
      {"cp1251 bytes behind the mark", "\xC0\xE0", r + r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"truncated at the end", "a\xE2\x82", "a" + r + r},
      {"truncated before ASCII", "\xE2\x82z", r + r + "z"},
      {"0xFF", "\xFF", r},
      {"largest code point kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"noncharacter kept", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeTextFile(std::string(kMark) + c.after_mark), c.text);
  }
}

// The choice covers the whole text: one character outside Windows-1251 moves the Cyrillic around
// it to UTF-8 too. Bytes that are not UTF-8 go out unchanged behind the mark and would decode to
// U+FFFD, so such text does not round trip.
TEST(EncodeTextFile, Windows1251WhenItHoldsTheTextElseMarkAndUtf8) {
  struct Case {
    std::string_view name;
    std::string text, bytes;
  };
  const Case kCases[] = {
      {"empty", "", ""},
      {"ASCII", "EditFileInText=/in\r\n", "EditFileInText=/in\r\n"},
      {"Cyrillic", "/дом/Ёлки", "/\xE4\xEE\xEC/\xA8\xEB\xEA\xE8"},
      {"Greek", "/Ελ", std::string(kMark) + "/Ελ"},
      {"one CJK character among Cyrillic", "дом/中", std::string(kMark) + "дом/中"},
      // Its Windows-1251 form would start with the mark and read back as other text.
      {"begins with the mark's letters", "п»їx", std::string(kMark) + "п»їx"},
      {"the mark's letters later", "xп»ї", "x\xEF\xBB\xBF"},
      {"not UTF-8", "a\xFF", std::string(kMark) + "a\xFF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeTextFile(c.text), c.bytes);
  }
}

TEST(EncodeTextFile, ReadsBackUnchanged) {
  for (const std::string_view text :
       {"", "plain", "/дом/Разобрано=готово\r\n", "/home/Ελληνικά", "п»ї", "п»їabc", "п»",
        "\xEF\xBB\xBF"
        "abc",
        "€‚\xC2\x98", "a\rb\nc\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeTextFile(EncodeTextFile(text)), text);
  }
}

// The first matching line decides even when its value is empty, and an absent key gives empty text
// as well, so the result does not tell the two apart. Case is ignored for Latin and Cyrillic
// letters but not for bytes that are not UTF-8.
TEST(LookupSetting, FirstLineWhoseTextBeforeItsFirstEqualsIsTheKey) {
  struct Case {
    std::string_view name;
    std::vector<std::string> lines;
    std::string_view key, value;
  };
  const Case kCases[] = {
      {"empty file", {}, "EditFileInText", ""},
      {"plain", {"EditFileInText=/in"}, "EditFileInText", "/in"},
      {"other keys first",
       {"a=1", "EditDirRootText=/r", "EditFileInText=/i"},
       "EditFileInText",
       "/i"},
      {"first of two wins", {"K=first", "K=second"}, "K", "first"},
      {"Latin case", {"editfileintext=/a"}, "EDITFILEINTEXT", "/a"},
      {"Cyrillic case, Ё too", {"ключЁ=1"}, "КЛЮЧё", "1"},
      {"other Cyrillic of cp1251", {"ђѓљґ=2"}, "ЂЃЉҐ", "2"},
      {"= in the value", {"EditDirRootText=/a=b=c"}, "EditDirRootText", "/a=b=c"},
      {"value untrimmed", {"K= v \t"}, "K", " v \t"},
      {"empty value", {"K=", "K=later"}, "K", ""},
      {"space before = is another key", {"K =x", "K=y"}, "K", "y"},
      {"space after the key in the file only", {"K =x"}, "K", ""},
      {"lines without = never match", {"K", "Kx", "K=found"}, "K", "found"},
      {"line without = equal to key=value", {"garbage", "K"}, "K", ""},
      {"prefix is not enough", {"KEY=1"}, "K", ""},
      {"longer key", {"K=1"}, "KEY", ""},
      {"empty key matches a line starting with =", {"x=1", "=2"}, "", "2"},
      {"stray bytes compare exactly", {"\xFFk=1", "\xFFK=2"}, "\xFFK", "1"},
      {"a stray byte is not its letter", {"\xC0=1"}, "\xE0", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LookupSetting(c.lines, c.key), c.value);
  }
}

// Writing puts a CR before each LF whatever precedes it, so only text without CR survives the
// round trip. Reading takes CR LF as one break, which makes CR CR LF two.
TEST(TextCopy, LineBreaksToCrLfAndBack) {
  struct Case {
    std::string_view name, window, file;
  };
  // Each written text reads back as it was.
  static constexpr Case kRoundTrips[] = {
      {"empty", "", ""},
      {"no final break", "a\nb", "a\r\nb"},
      {"final break", "a\nb\n", "a\r\nb\r\n"},
      {"empty lines", "\n\na\n\n", "\r\n\r\na\r\n\r\n"},
  };
  for (const Case& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CrLfBreaks(c.window), c.file);
    EXPECT_EQ(LfBreaks(c.file), c.window);
  }
  // What other programs may write.
  static constexpr Case kReads[] = {
      {"lone CR", "a\nb\n", "a\rb\r"},         {"lone LF", "a\nb", "a\nb"},
      {"mixed", "a\nb\nc\nd", "a\r\nb\rc\nd"}, {"LF CR is two breaks", "a\n\nb", "a\n\rb"},
      {"CR CR LF", "\n\n", "\r\r\n"},
  };
  for (const Case& c : kReads) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LfBreaks(c.file), c.window);
  }
  // A CR the window holds is written as it is.
  EXPECT_EQ(CrLfBreaks("a\rb\r\n"), "a\rb\r\r\n");
}

}  // namespace
}  // namespace morvelin
