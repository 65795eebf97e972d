/*
 * Checks how ParseJsonObject reads one-line JSON objects, together with the writer JsonString and
 * the typed getters. The first test goes from bytes to JSON and back, the second reads
 * hand-written escapes, numbers and words, and the third gives lines that must yield no object. A
 * getter answers nullopt when the value is missing, of another kind or out of range.
 */
#include "core/JsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace morvelin {
namespace {

TEST(ParseJsonObject, GivesBackEveryByteJsonStringWasGiven) {
  std::string every_byte;
  // NUL is left out here and has its own text below, where the length 12 is passed because the
  // literal would otherwise stop at it.
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string texts[] = {
      every_byte,
      "plain",
      "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8",  // Книги, valid UTF-8
      "cut \xD0",                                  // a sequence cut short
      "\xF0\x9F\x98\x80 and \xED\xA0\x80",         // U+1F600, then a coded surrogate
      std::string("nul \0 inside", 12),
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(JsonString(text));
    // JsonString adds the quotes itself. The item "x" shows that the one before it ended in the
    // right place.
    const auto object = ParseJsonObject("{\"p\":" + JsonString(text) + ",\"n\":[" +
                                        JsonString(text) + "," + JsonString("x") + "]}");
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(JsonText(*object, "p"), text);
    ASSERT_EQ(object->at("n").items.size(), 2u);
    EXPECT_EQ(object->at("n").items[0], text);
  }
}

TEST(ParseJsonObject, ReadsStandardEscapesNumbersAndWords) {
  const auto object = ParseJsonObject(
      R"( { "a" : "\u00e9\ud83d\ude00\/\t" , "n":-12 ,"u":18446744073709551615,"t":true,"z":null} )");
  ASSERT_TRUE(object.has_value());
  // The two surrogates make one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in
  // UTF-8.
  EXPECT_EQ(JsonText(*object, "a"), "\xC3\xA9\xF0\x9F\x98\x80/\t");
  EXPECT_EQ(JsonInt(*object, "n"), -12);
  EXPECT_EQ(JsonUint(*object, "n"), std::nullopt);
  // This is 2^64 - 1, the largest unsigned 64-bit value, so the signed getter has to refuse it.
  EXPECT_EQ(JsonUint(*object, "u"), 18446744073709551615ull);
  EXPECT_EQ(JsonInt(*object, "u"), std::nullopt) << "out of range";
  EXPECT_EQ(JsonText(*object, "n"), std::nullopt) << "a number is no string";
  EXPECT_EQ(object->at("t").text, "true");
  EXPECT_EQ(JsonText(*object, "missing"), std::nullopt);
}

TEST(ParseJsonObject, RefusesCutAndMalformedLines) {
  const std::string whole = R"({"file":3,"source":"/in/a","target":"/lib/a","size":5})";
  // Makes sure that the refusals below come from the cut and not from the line itself.
  ASSERT_TRUE(ParseJsonObject(whole).has_value());
  // Every cut a kill could leave is refused, never read as a shorter object.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(whole.substr(0, n));
    EXPECT_FALSE(ParseJsonObject(whole.substr(0, n)).has_value());
  }
  struct Case {
    const char* name;
    const char* line;
  };
  static constexpr Case kCases[] = {
      {"trailing text", R"({"a":1} x)"},
      {"two objects", R"({"a":1}{"b":2})"},
      {"bare control character", "{\"a\":\"x\ty\"}"},
      {"unknown escape", R"({"a":"\q"})"},
      {"lone high surrogate", R"({"a":"\ud800"})"},
      {"lone low surrogate below the byte range", R"({"a":"\udc20"})"},
      {"nested object", R"({"a":{"b":1}})"},
      {"missing colon", R"({"a" 1})"},
      {"trailing comma", R"({"a":1,})"},
      {"not an object", R"(["a"])"},
      {"zero bytes", std::string_view("\0\0\0", 3).data()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseJsonObject(c.line).has_value());
  }
}

}  // namespace
}  // namespace morvelin
