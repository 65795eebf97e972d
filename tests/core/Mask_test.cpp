/*
 * Checks MatchesMask in three ways: a table of plain cases, a table for Cyrillic and broken UTF-8,
 * and random short names and masks compared with Reference, a small recursive matcher. The tables
 * hold the rules that Reference does not know, such as a trailing ".*" that also accepts a name
 * without a dot. The random test therefore leaves out masks of that form before it compares the
 * two answers.
 */
#include "core/Mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace morvelin {
namespace {

TEST(MatchesMask, WildcardsCaseAndDots) {
  struct Case {
    std::string_view name, file, mask;
    bool matches;
  };
  // A ".*" at the end of a mask may match nothing when something stands before it, so "report*.*"
  // takes "report2024"; a mask that is only ".*" still needs the dot. In "backtracking" the tail
  // "abd" starts to fit at offset 0 and breaks at "c", so the star has to grow to three
  // characters.
  static constexpr Case kCases[] = {
      {"exact", "report.txt", "report.txt", true},
      {"differs", "report.txt", "report.doc", false},
      {"latin case", "README.TXT", "*.txt", true},
      {"latin case in mask", "notes.md", "NOTES.MD", true},
      {"star empty run", "abc", "abc*", true},
      {"star in middle", "a-long-name.bin", "a*.bin", true},
      {"star needs the tail", "a.txt.bak", "*.txt", false},
      {"tail alone is not enough", "txt", "*.txt", false},
      {"backtracking", "abcabd", "*abd", true},
      {"several stars", "mississippi", "*sip*", true},
      {"stars run out", "ab", "*a*b*c", false},
      {"question one char", "a1.log", "a?.log", true},
      {"question not none", "a.log", "a?.log", false},
      {"question not two", "a12.log", "a?.log", false},
      {"star star", "x", "**", true},
      {"star dot star, dot", "archive.tar.gz", "*.*", true},
      {"star dot star, no dot", "Makefile", "*.*", true},
      {"star alone", "Makefile", "*", true},
      {"prefix star dot star takes no dot", "report2024", "report*.*", true},
      {"prefix star dot star still needs prefix", "draft", "report*.*", false},
      {"dot star alone needs the dot", "profile", ".*", false},
      {"dot star alone", ".profile", ".*", true},
      {"empty mask", "a", "", false},
      {"empty mask, empty name", "", "", false},
      {"folder part never matches a name", "a.txt", "sub/*.txt", false},
      {"blank in mask is literal", "a.txt", " *.txt", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchesMask(c.file, c.mask), c.matches) << c.file << " / " << c.mask;
  }
}

TEST(MatchesMask, CyrillicAndInvalidUtf8) {
  struct Case {
    std::string_view name, file, mask;
    bool matches;
  };
  static constexpr Case kCases[] = {
      {"basic letters", "Отчёт за ГОД.doc", "ОТЧЁТ ЗА год.DOC", true},
      {"yo pair", "ёлка", "Ёлка", true},
      {"e is not yo", "елка", "ёлка", false},
      {"A..YA against a..ya", "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
       "абвгдежзийклмнопрстуфхцчшщъыьэюя", true},
      {"extended letters", "ЂЃЄЅІЇЈЉЊЋЌЍЎЏЀ", "ђѓєѕіїјљњћќѝўџѐ", true},
      {"ghe with upturn", "Ґанок", "ґанок", true},
      {"question takes one cyrillic char", "Я.txt", "?.txt", true},
      {"question not two cyrillic chars", "Яя.txt", "?.txt", false},
      {"star over cyrillic", "Книги_12", "кни*12", true},
      {"cyrillic name, latin extension", "Отчёт.TXT", "*.txt", true},
      {"number sign is no letter", "№1", "№?", true},
      {"lone byte is one char", "\xFF.bin", "?.bin", true},
      {"overlong form is two chars", "\xC0\xAF", "??", true},
      {"overlong form is not one char", "\xC0\xAF", "?", false},
      {"truncated sequence", "\xD0", "?", true},
      {"lone bytes compare exactly", "\xFF", "\xFE", false},
      {"lone byte equals itself", "a\xFF", "A\xFF", true},
      {"lone byte is not a letter's half", "\xD0\xAF", "\xD0?", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchesMask(c.file, c.mask), c.matches);
  }
}

// The wildcard language written out directly: try every split at each "*".
bool Reference(std::string_view name, std::string_view mask) {
  // MatchesMask refuses an empty mask even for an empty name. The recursion needs this answer as
  // its end, and the random masks have at least one character, so the two are not compared on it.
  if (mask.empty()) return name.empty();
  if (mask[0] == '*') {
    // The last round, with skip equal to the size, lets the star take the whole rest and leaves an
    // empty name.
    for (std::size_t skip = 0; skip <= name.size(); ++skip)
      if (Reference(name.substr(skip), mask.substr(1))) return true;
    return false;
  }
  if (name.empty()) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  if (mask[0] != '?' && lower(mask[0]) != lower(name[0])) return false;
  return Reference(name.substr(1), mask.substr(1));
}

TEST(MatchesMask, AgreesWithTryingEverySplit) {
  // Masks without a trailing ".*" follow the plain wildcard language exactly.
  std::mt19937 gen(7);
  const std::string name_chars = "aAb.";
  const std::string mask_chars = "aBb.*?";
  for (int round = 0; round < 20000; ++round) {
    std::string name, mask;
    for (int i = gen() % 8; i > 0; --i) name += name_chars[gen() % name_chars.size()];
    for (int i = 1 + gen() % 6; i > 0; --i) mask += mask_chars[gen() % mask_chars.size()];
    // Without its trailing stars "a.**" becomes "a." and is left out, while "a*" and "a." are both
    // compared.
    std::string_view body = mask;
    while (!body.empty() && body.back() == '*') body.remove_suffix(1);
    if (body.size() < mask.size() && !body.empty() && body.back() == '.') continue;
    ASSERT_EQ(MatchesMask(name, mask), Reference(name, mask)) << name << " / " << mask;
  }
}

}  // namespace
}  // namespace morvelin
