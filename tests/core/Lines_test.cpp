/*
 * Checks how LineSplitter cuts a text into lines, and that oracle::SplitLines, which judges other
 * readers, cuts it the same way. SplitterLines drains a splitter into a list for the table of
 * short texts and for a long generated one. One test calls Next directly, to look at the views and
 * at calls after the end.
 */
#include "core/Lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/RecordOracle.h"

namespace morvelin {
namespace {

using Lines = std::vector<std::string_view>;

// The lines are views into the given text, so that text has to outlive the returned list.
Lines SplitterLines(std::string_view text) {
  Lines lines;
  LineSplitter splitter(text);
  std::string_view line;
  while (splitter.Next(line)) lines.push_back(line);
  return lines;
}

TEST(LineSplitter, EndsLinesAtCrLfLoneCrAndLf) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view name;
    std::string_view text;
    Lines lines;
  };
  // A line end closes a line and does not open another, so "a\r\nb\r\n" gives two lines and "\n" a
  // single empty one. The sv suffix keeps the full length of literals that hold a NUL.
  const Case kCases[] = {
      {"empty text", "", {}},
      {"no line end", "abc", {"abc"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF only", "a\nb\n", {"a", "b"}},
      {"CR only", "a\rb\r", {"a", "b"}},
      {"mixed ends", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"last line without end", "a\r\nb", {"a", "b"}},
      {"two ends give an empty line", "a\n\nb", {"a", "", "b"}},
      {"two CR LF in a row", "a\r\n\r\nb", {"a", "", "b"}},
      {"CR then CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"LF then CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"single line end", "\n", {""}},
      {"single CR LF", "\r\n", {""}},
      {"leading empty line", "\r\nx", {"", "x"}},
      {"blanks stay in the line", "  a \t\r\n", {"  a \t"}},
      {"NUL ends the text", "a\nb\0c\nd"sv, {"a", "b"}},
      {"NUL first", "\0abc\n"sv, {}},
      {"NUL right after a line end", "a\r\n\0b"sv, {"a"}},
      {"NUL between CR and LF", "a\r\0\nb"sv, {"a"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitterLines(c.text), c.lines);
    // The tests' plain reading of the rule agrees, so it may judge the fast readers.
    EXPECT_EQ(oracle::SplitLines(c.text), c.lines);
  }
}

TEST(LineSplitter, LinesViewTheTextAndSplitterStaysDone) {
  const std::string text = "first\r\nsecond";
  LineSplitter splitter(text);
  std::string_view line;
  ASSERT_TRUE(splitter.Next(line));
  EXPECT_EQ(line, "first");
  EXPECT_EQ(line.data(), text.data());
  ASSERT_TRUE(splitter.Next(line));
  EXPECT_EQ(line, "second");
  // The second line starts after the five characters of "first" and the CR LF.
  EXPECT_EQ(line.data(), text.data() + 7);
  EXPECT_FALSE(splitter.Next(line));
  EXPECT_FALSE(splitter.Next(line));
}

TEST(LineSplitter, LongTextWithManyLines) {
  std::string text;
  const std::string_view ends[] = {"\r\n", "\n", "\r"};
  // Each number starts with a digit, so a lone CR is never followed by LF and stays a line end of
  // its own.
  for (int i = 0; i < 30000; ++i) text.append(std::to_string(i)).append(ends[i % 3]);
  const Lines lines = SplitterLines(text);
  ASSERT_EQ(lines.size(), 30000u);
  // Divided by 3, 997 leaves 1, so the samples pass through all three line ends.
  for (int i = 0; i < 30000; i += 997) EXPECT_EQ(lines[i], std::to_string(i));
  EXPECT_EQ(lines.back(), "29999");
  EXPECT_EQ(lines, oracle::SplitLines(text));
}

}  // namespace
}  // namespace morvelin
