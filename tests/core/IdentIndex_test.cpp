/*
 * Checks the index that LoadIdentIndex builds from database files, first against results worked
 * out by hand and then against a second implementation of its search. The tests write files into a
 * temporary directory, load them and query by key (the CRC and size texts joined) or by size
 * alone. Two orders meet here: positions follow the sorted key texts, while record numbers follow
 * the lines through the files in the order of the paths, and RecordAtKey leads from the first to
 * the second. FindKey gives one position of a key, and SameKeyPositions walks from there over the
 * equal entries.
 */
#include "core/IdentIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/Cp1251.h"
#include "core/RecordLine.h"
#include "platform/Error.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

// The CRC text has 11 characters and the size text 12, both padded with zeros, so Key(5, 100) is
// "00000000005" followed by "000000000100", 23 characters in all.
std::string Key(std::uint32_t crc, std::uint64_t size) {
  return RecordKey(CrcText(crc), SizeText(size));
}

// One database line as the exports write it.
std::string Line(std::uint32_t crc, std::uint64_t size, std::string_view name) {
  return FormatRecordLine(CrcText(crc), SizeText(size), name);
}

// Keeps the order of the positions, so callers that expect certain record numbers sort the result
// first.
std::vector<std::size_t> RecordsOf(const IdentIndex& index,
                                   const std::vector<std::size_t>& positions) {
  std::vector<std::size_t> records;
  for (const std::size_t p : positions) records.push_back(index.RecordAtKey(p));
  return records;
}

TEST(IdentIndex, EmptyListOfFilesGivesAnEmptyIndex) {
  TempDir dir;
  const std::string empty = dir.Write("empty.txt", "");
  // The data line has 11 + 1 + 12 + 1 = 25 characters, one short of the 26 a record needs, so it
  // is skipped although both fields are well formed.
  const std::string comments =
      dir.Write("comments.txt", std::string(DatabaseHeader()) + "// just a comment line, long\r\n" +
                                    "04235570299;000003018508;\r\n\r\n");
  for (const auto& paths :
       {std::vector<std::string>{}, std::vector<std::string>{empty, comments}}) {
    SCOPED_TRACE(paths.size());
    const IdentIndex index = LoadIdentIndex(paths);
    EXPECT_EQ(index.RecordCount(), 0u);
    // The empty text must be missing too. It is a possible key, since a line without separators is
    // stored under it, but here no such line was loaded.
    for (const std::string& text : {std::string(), std::string("0"), Key(0, 0),
                                    Key(4235570299u, 3018508), SizeText(3018508)}) {
      EXPECT_FALSE(index.HasSize(text)) << text;
      EXPECT_FALSE(index.FindKey(text).found) << text;
    }
  }
}

// The bisection stops at the first probe that compares equal, so the position is fixed by the
// sorted texts alone.
TEST(IdentIndex, FindKeyStopsAtTheFirstEqualProbe) {
  TempDir dir;
  {
    // Eight entries; the sought key sorts to positions 4 and 5. Probes: 3 (below), then 5.
    std::string db;
    for (const std::uint32_t crc : {8u, 5u, 1u, 7u, 3u, 5u, 2u, 4u}) {
      db += Line(crc, 100, "name of " + std::to_string(crc));
    }
    const IdentIndex index = LoadIdentIndex({dir.Write("eight.txt", db)});
    // The sorted CRCs are 1 2 3 4 5 5 7 8. The bounds start at 0 and 7; probe (0 + 7) / 2 = 3
    // holds 4, which moves the lower bound to 4, and probe (4 + 7) / 2 = 5 is equal.
    const auto r = index.FindKey(Key(5, 100));
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.position, 5u);
    // The order of the result counts: the starting position comes first, then the equal entries
    // below it going down.
    EXPECT_EQ(index.SameKeyPositions(Key(5, 100), r.position), (std::vector<std::size_t>{5, 4}));
    EXPECT_EQ(index.NameAtKey(4), "name of 5");
    EXPECT_EQ(index.NameAtKey(5), "name of 5");
  }
  {
    // Seven entries; positions 1 to 3 hold the key. The first probe, 3, is equal.
    std::string db;
    for (const std::uint32_t crc : {9u, 5u, 7u, 5u, 1u, 8u, 5u}) {
      db += Line(crc, 100, "record " + std::to_string(crc) + " of seven");
    }
    const IdentIndex index = LoadIdentIndex({dir.Write("seven.txt", db)});
    // The sorted CRCs are 1 5 5 5 7 8 9 and the bounds 0 and 6, so the first probe already hits
    // the last of the three equal entries.
    const auto r = index.FindKey(Key(5, 100));
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.position, 3u);
    EXPECT_EQ(index.SameKeyPositions(Key(5, 100), 3), (std::vector<std::size_t>{3, 2, 1}));
    // The records of the key are the three lines that hold it (numbers 1, 3 and 6).
    auto records = RecordsOf(index, index.SameKeyPositions(Key(5, 100), 3));
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::size_t>{1, 3, 6}));
  }
}

TEST(IdentIndex, FindsUnsortedRecordsOfSeveralFilesNumberedAcrossThem) {
  TempDir dir;
  // First file: header, CR LF, no final line end (its last line must not join the next file's
  // first). Second file: LF only. Third: lone CR.
  const std::string first =
      dir.Write("first.txt", std::string(DatabaseHeader()) + Line(300, 30, "third") +
                                 Line(100, 10, "first") + "04200000000;000000000020;second");
  const std::string second = dir.Write("second.txt",
                                       "04100000000;000000000050;fifth\n"
                                       "04000000000;000000000040;fourth\n");
  // The leading CR makes an empty line and the last line is a comment, so this file adds a single
  // record. It gets number 5, after the three records of the first file and the two of the second.
  const std::string third =
      dir.Write("third.txt", "\r04050000000;000000000060;" + NativeToCp1251("Шестой\\Отчёты") +
                                 "\r// comment\r");
  const IdentIndex index = LoadIdentIndex({first, second, third});
  ASSERT_EQ(index.RecordCount(), 6u);

  struct Case {
    std::string key;
    std::size_t record;
    std::string name;
  };
  // The second member is the record number, not the sorted position: Key(300, 30) is record 0 but
  // sorts to position 1, after Key(100, 10).
  const Case kCases[] = {
      {Key(300, 30), 0, "third"},
      {Key(100, 10), 1, "first"},
      {"04200000000000000000020", 2, "second"},
      {"04100000000000000000050", 3, "fifth"},
      {"04000000000000000000040", 4, "fourth"},
      {"04050000000000000000060", 5, NativeToCp1251("Шестой\\Отчёты")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = index.FindKey(c.key);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(index.KeyTextAt(r.position), c.key);
    EXPECT_EQ(index.RecordAtKey(r.position), c.record);
    EXPECT_EQ(index.NameAtKey(r.position), c.name);
    EXPECT_EQ(index.SameKeyPositions(c.key, r.position), std::vector<std::size_t>{r.position});
    // The CRC text ends at offset 11, so the rest of the key is the size text.
    EXPECT_TRUE(index.HasSize(c.key.substr(11)));
  }
  // Sorted ascending.
  for (std::size_t p = 1; p < index.RecordCount(); ++p) {
    // The strict comparison holds because the six keys differ; with a duplicate key two neighbours
    // would be equal.
    EXPECT_LT(index.KeyTextAt(p - 1), index.KeyTextAt(p));
  }
}

TEST(IdentIndex, SameFileTwiceAndAKeyOfThreeRecords) {
  TempDir dir;
  const std::string db =
      dir.Write("db.txt", Line(7, 70, "Книги\\А") + Line(1, 10, "one") + Line(7, 70, "Книги\\Б") +
                              Line(9, 90, "nine") + Line(7, 70, "Книги\\В"));
  {
    // The sorted CRCs are 1 7 7 7 9, so the first probe, position 2, lands in the middle of the
    // equal entries. The walk has to go both ways from there to return all three.
    const IdentIndex index = LoadIdentIndex({db});
    const auto r = index.FindKey(Key(7, 70));
    ASSERT_TRUE(r.found);
    const auto positions = index.SameKeyPositions(Key(7, 70), r.position);
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_EQ(positions.front(), r.position);
    // A multiset leaves the order of records with equal keys open but still counts repeats.
    std::multiset<std::string> names;
    for (const std::size_t p : positions) names.emplace(index.NameAtKey(p));
    EXPECT_EQ(names, (std::multiset<std::string>{"Книги\\А", "Книги\\Б", "Книги\\В"}));
  }
  {
    // A path given twice is read twice, and the numbering goes on: the line that is record 3 of
    // the first five comes back as 5 + 3 = 8.
    const IdentIndex index = LoadIdentIndex({db, db});
    EXPECT_EQ(index.RecordCount(), 10u);
    const auto r = index.FindKey(Key(9, 90));
    ASSERT_TRUE(r.found);
    auto records = RecordsOf(index, index.SameKeyPositions(Key(9, 90), r.position));
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::size_t>{3, 8}));
    const auto three = index.FindKey(Key(7, 70));
    ASSERT_TRUE(three.found);
    EXPECT_EQ(index.SameKeyPositions(Key(7, 70), three.position).size(), 6u);
  }
}

// Fields are stored as they stand, without trimming, padding or a check for digits. A line with a
// blank or a letter in a field is therefore a record, but its key differs from the one Key()
// builds for the same numbers.
TEST(IdentIndex, OddFieldsAreKeptButNeverMatchAFile) {
  TempDir dir;
  const IdentIndex index =
      LoadIdentIndex({dir.Write("odd.txt",
                                " 04235570299;000003018508;blank before\r\n"
                                "0423557029O;000003018508;letter O\r\n"
                                "04235570299;3018508;short size field\r\n"
                                "04235570299; 000003018508;blank in size\r\n"
                                "4235570299;000003018508;short CRC field\r\n"
                                "no separators at all in this long line\r\n")});
  EXPECT_EQ(index.RecordCount(), 6u);
  EXPECT_FALSE(index.FindKey(Key(4235570299u, 3018508)).found);
  // Lookups compare texts and not numbers, so the size without its first zero is a different text.
  EXPECT_FALSE(index.HasSize(SizeText(3018508).substr(1)));
  // The odd keys are in the index all the same.
  EXPECT_TRUE(index.FindKey(" 04235570299000003018508").found);
  // The short size follows the CRC directly, 11 + 7 characters, with no zeros filled in.
  EXPECT_TRUE(index.FindKey("042355702993018508").found);
  EXPECT_TRUE(index.FindKey("").found);  // the line without separators has an empty key
  // This size comes from the lines whose size field is intact, whatever is odd about their CRC
  // field.
  EXPECT_TRUE(index.HasSize(SizeText(3018508)));
  EXPECT_TRUE(index.HasSize(" 000003018508"));
}

TEST(IdentIndex, OrderIgnoresCaseButTheWalkDoesNot) {
  TempDir dir;
  const std::string crc = "abcdefghijk";
  const std::string size = NativeToCp1251("ЁЛКА-size");
  const IdentIndex index = LoadIdentIndex(
      {dir.Write("letters.txt", crc + ";" + size + ";" + NativeToCp1251("имя с буквами") + "\r\n" +
                                    Line(1, 1, "digits"))});
  // Folding covers Latin letters and the CP1251 Cyrillic ones, Ё included, so this text compares
  // equal to the stored key although its bytes differ.
  const std::string other_case = "ABCDEFGHIJK" + NativeToCp1251("ёлка-SIZE");
  EXPECT_TRUE(index.HasSize(NativeToCp1251("ёлка-SIZE")));
  const auto r = index.FindKey(other_case);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(index.KeyTextAt(r.position), crc + size);
  // Exact equality for the walk: the found entry differs in case, so nothing is returned.
  EXPECT_TRUE(index.SameKeyPositions(other_case, r.position).empty());
  EXPECT_EQ(index.SameKeyPositions(crc + size, r.position), std::vector<std::size_t>{r.position});
  // One character short: a text that is only the beginning of a stored key is no match.
  EXPECT_FALSE(index.FindKey(NativeToCp1251("abcdefghijkЁЛКА-siz")).found);
}

TEST(IdentIndex, TextsBetweenBelowAndAboveAreNotFound) {
  TempDir dir;
  const std::string one = dir.Write("one.txt", Line(500, 5000, "only"));
  const std::string three =
      dir.Write("three.txt", Line(300, 3000, "c") + Line(100, 1000, "a") + Line(200, 2000, "b"));
  {
    const IdentIndex index = LoadIdentIndex({one});
    const auto r = index.FindKey(Key(500, 5000));
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.position, 0u);
    EXPECT_EQ(index.NameAtKey(0), "only");
    EXPECT_TRUE(index.HasSize(SizeText(5000)));
    const std::string key = Key(500, 5000);
    // The misses sit as close as possible to the one stored key: CRC or size off by one either
    // way, and the text one character shorter or longer.
    for (const std::string& miss : {Key(499, 5000), Key(501, 5000), Key(500, 4999), Key(500, 5001),
                                    key.substr(0, 22), key + "0", std::string()}) {
      EXPECT_FALSE(index.FindKey(miss).found) << miss;
    }
    for (const std::string& miss : {SizeText(4999), SizeText(5001), SizeText(5000).substr(1),
                                    SizeText(5000) + "0", std::string()}) {
      EXPECT_FALSE(index.HasSize(miss)) << miss;
    }
  }
  {
    const IdentIndex index = LoadIdentIndex({three});
    // These fall below the first key, into the two gaps and above the last key; the final one has
    // a stored CRC with a size that does not belong to it.
    for (const std::string& miss :
         {Key(50, 1000), Key(150, 1000), Key(250, 2000), Key(350, 3000), Key(100, 1001)}) {
      EXPECT_FALSE(index.FindKey(miss).found) << miss;
    }
    for (const std::uint64_t size : {999u, 1500u, 2500u, 3001u}) {
      EXPECT_FALSE(index.HasSize(SizeText(size))) << size;
    }
    for (const std::uint32_t n : {100u, 200u, 300u}) {
      EXPECT_TRUE(index.FindKey(Key(n, n * 10)).found) << n;
      EXPECT_TRUE(index.HasSize(SizeText(n * 10))) << n;
    }
  }
}

TEST(IdentIndex, FileThatCannotBeOpenedIsAnErrorNamingIt) {
  TempDir dir;
  const std::string good = dir.Write("good.txt", Line(1, 1, "good record"));
  const std::string folder = dir.MakeDir("folder.txt");
  // An empty path, a missing file and a folder must all give the same kind of error. The good file
  // comes first, so a file that loads before the bad one does not hide the failure.
  for (const std::string& bad : {std::string(), dir / "missing.txt", folder}) {
    SCOPED_TRACE(bad);
    try {
      (void)LoadIdentIndex({good, bad});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(kCannotOpen), std::string::npos) << text;
      // The quotes are part of the search because the empty path alone would be found in any
      // message.
      EXPECT_NE(text.find("\"" + bad + "\""), std::string::npos) << text;
    }
  }
}

TEST(IdentIndex, HostileContentLoadsPerTheCuttingRule) {
  TempDir dir;
  // Texts of several MiB have to be kept whole, so a limit on the length of a line or a name would
  // break the counts and names expected below.
  const std::string long_name(5 * 1024 * 1024, 'N');
  const std::string long_junk(3 * 1024 * 1024, 'J');
  // None of these bytes is NUL, CR or LF, so they do not end the line, and the name has to come
  // back byte for byte.
  const std::string odd_bytes = "\x98\xFF\xC0\xAF\xED\xA0\x80\x01\x7F";
  std::string junk;
  std::size_t kept_junk = 0;
  // Four kinds of line take turns, 250,000 of each, and only those of case 1 become records. They
  // have no separator, so they all share the empty key.
  for (int i = 0; i < 1000000; ++i) {
    switch (i % 4) {
      case 0:
        junk += "x\r\n";
        break;  // short: skipped
      case 1:
        junk += "junk line without any separator " + std::to_string(i) + "\n";
        ++kept_junk;
        break;
      case 2:
        // The text is long enough for a record, so the slashes alone keep it out. Its lone CR
        // stays a line end of its own, as the next line starts with a blank and not with LF.
        junk += "//04235570299;000003018508;commented out\r";
        break;  // comment
      default:
        junk += "   \t   \r\n";
        break;  // blank
    }
  }
  // A NUL ends the text of its own file only. The second line of nul.txt stops at "af", which
  // still leaves 27 characters and so a record, while the rest of that file, Key(3, 3) included,
  // is dropped. The next file is read as usual. The NUL is added as a separate string because a
  // plain literal would stop at it.
  const std::vector<std::string> paths = {
      dir.Write("nul.txt", Line(1, 1, "before NUL") + std::string("00000000002;000000000002;af") +
                               std::string(1, '\0') + "ter NUL\r\n" + Line(3, 3, "after NUL")),
      dir.Write("long.txt", Line(4, 4, long_name) + long_junk + "\r\n"),
      dir.Write("bytes.txt", Line(5, 5, odd_bytes + "\xE0\xE1" + odd_bytes)),
      dir.Write("junk.txt", junk + Line(6, 6, "after the junk")),
      dir.Write("noend.txt", "00000000007;000000000007;no line end"),
  };
  const IdentIndex index = LoadIdentIndex(paths);
  // 2 before the NUL, the long name and the long junk line, the odd bytes, the kept junk,
  // the record after the junk, the last line.
  EXPECT_EQ(index.RecordCount(), 2 + 2 + 1 + kept_junk + 1 + 1);

  // Gives a marker text for an absent key, so that presence and absence can both be checked by
  // comparing strings.
  const auto name_of = [&](const std::string& key) -> std::string {
    const auto r = index.FindKey(key);
    if (!r.found) return "<not found>";
    return std::string(index.NameAtKey(r.position));
  };
  EXPECT_EQ(name_of(Key(1, 1)), "before NUL");
  EXPECT_EQ(name_of(Key(2, 2)), "af");
  EXPECT_EQ(name_of(Key(3, 3)), "<not found>");
  EXPECT_EQ(name_of(Key(4, 4)), long_name);
  EXPECT_EQ(name_of(Key(5, 5)), odd_bytes + "\xE0\xE1" + odd_bytes);
  const auto after_junk = index.FindKey(Key(6, 6));
  ASSERT_TRUE(after_junk.found);
  // Numbers start at 0, so the five records of the earlier files and the 250,000 kept junk lines
  // give this one number 250,005.
  EXPECT_EQ(index.RecordAtKey(after_junk.position), 2 + 2 + 1 + kept_junk);
  EXPECT_EQ(name_of(Key(7, 7)), "no line end");
  // The long junk line and the kept junk lines have empty keys; the walk finds them all.
  const auto empty = index.FindKey("");
  ASSERT_TRUE(empty.found);
  EXPECT_EQ(index.SameKeyPositions("", empty.position).size(), kept_junk + 1);
}

// The cutting rule wherever a line end or a ";" falls within the text: the lines below are
// shifted by a comment line of every length up to past 64 bytes, so each separator and each
// CR LF lands on every byte offset, including across one end of a block of the text.
TEST(IdentIndex, CuttingRuleHoldsAtEveryOffsetInTheText) {
  // The first two ";" end the CRC and the size, and the name takes the rest with any further
  // separators. With one separator, the text before it is the whole key and the text after it the
  // name. With none, the key is empty and the whole line is the name.
  const std::string body =
      "04235570299;000003018508;name;with;more;separators\r\n"
      "  0123456789;0123456789;abc  \r"    // 25 characters once trimmed: not a record
      "  0123456789;0123456789;abcd \t\n"  // 26: a record, fields cut from the untrimmed line
      "\r\r\n\n"
      "04235570299 and only one separator;tail\r\n"
      "no separators at all in this long line\n"
      "11111111111;222222222222;last, no line end";
  struct Expected {
    std::string key;
    std::string name;
  };
  const std::vector<Expected> expected = {
      {"04235570299000003018508", "name;with;more;separators"},
      {"  01234567890123456789", "abcd \t"},
      {"04235570299 and only one separator", "tail"},
      {"", "no separators at all in this long line"},
      {"11111111111222222222222", "last, no line end"},
  };
  TempDir dir;
  // The comment takes 2 to 72 bytes and its CR LF two more, so the body starts at each offset from
  // 4 to 74.
  for (std::size_t shift = 0; shift <= 70; ++shift) {
    SCOPED_TRACE("comment line of " + std::to_string(shift) + " bytes");
    // Short comment lines are not records either.
    const std::string comment = "//" + std::string(shift, ';');
    const IdentIndex index = LoadIdentIndex({dir.Write("shifted.txt", comment + "\r\n" + body)});
    ASSERT_EQ(index.RecordCount(), expected.size());
    // Positions follow the sorted keys while the expected list follows the file, so each result is
    // put back at its record number. The count checked above keeps these numbers within the
    // vector.
    std::vector<Expected> got(expected.size());
    for (std::size_t p = 0; p < index.RecordCount(); ++p) {
      got[index.RecordAtKey(p)] = {index.KeyTextAt(p), std::string(index.NameAtKey(p))};
    }
    for (std::size_t r = 0; r < expected.size(); ++r) {
      EXPECT_EQ(got[r].key, expected[r].key) << "record " << r;
      EXPECT_EQ(got[r].name, expected[r].name) << "record " << r;
    }
  }
}

// The index's search (a bisection, then a walk over the equal keys) written over a plain
// sorted list of texts: since the position depends on the sorted texts only, the index must
// answer with the same positions.
struct Reference {
  // Folds three groups of bytes: A to Z and 0xC0 to 0xDF go up by 32, and 0xA8 becomes 0xB8; other
  // bytes stay. The byte is read once into b, so a folded byte is not folded again. The unsigned
  // cast is needed where char is signed, as bytes from 0x80 up would be negative and miss the
  // ranges.
  static std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 'A' && b <= 'Z') c = static_cast<char>(b + 32);
      if (b >= 0xC0 && b <= 0xDF) c = static_cast<char>(b + 32);
      if (b == 0xA8) c = static_cast<char>(0xB8);
    }
    return folded;
  }
  // The whole texts are compared after folding, so a text that begins another sorts before it:
  // "ab" comes before "ABC".
  static int Compare(std::string_view x, std::string_view y) {
    const std::string fx = Folded(x), fy = Folded(y);
    const int c = std::string_view(fx).compare(fy);  // char_traits<char> compares as unsigned
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // The bounds are signed because hi can drop to -1, at once for an empty list or after a miss
  // below the first entry. Without a match the returned position is only where the search ended,
  // and callers look at it only when found is set.
  static IdentIndex::FindResult Bisect(const std::vector<std::string>& sorted,
                                       std::string_view sought) {
    long lo = 0, hi = static_cast<long>(sorted.size()) - 1;
    bool found = false;
    while (lo <= hi) {
      const long mid = (lo + hi) / 2;
      const int c = Compare(sorted[mid], sought);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        // With hi just lowered to mid - 1, setting lo to mid ends the loop and keeps the position
        // of the hit. Without it the search would go on into the lower half and report another
        // position.
        if (c == 0) found = true, lo = mid;
      }
    }
    return {found, static_cast<std::size_t>(lo)};
  }
};

// Describes one kind of random data; the length bounds are inclusive. With digits alone, two texts
// that compare equal are also the same bytes, which allows a stricter check of the walk.
struct RandomShape {
  const char* name;
  std::string alphabet;
  std::size_t crc_min, crc_max, size_min, size_max;
  bool digits_only() const { return alphabet.find_first_not_of("0123456789") == std::string::npos; }
};

// Builds random records, loads them from files and compares each answer with the plain search. The
// trace names the seed and shape, which is enough to repeat a failing run. A failed ASSERT leaves
// only this call, so the remaining seeds and shapes still run.
void CheckAgainstReference(std::uint64_t seed, const RandomShape& shape) {
  SCOPED_TRACE(testing::Message() << "seed " << seed << " " << shape.name);
  std::mt19937_64 rng(seed);
  const bool digits_only = shape.digits_only();
  const std::string& alphabet = shape.alphabet;
  const auto random_text = [&](std::size_t min_length, std::size_t max_length) {
    std::string text;
    // The + 1 makes the upper bound reachable: for 2 to 3 the length is 2 + rng() % 2.
    const std::size_t length = min_length + rng() % (max_length - min_length + 1);
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
    return text;
  };

  struct Rec {
    std::string crc, size, name;
  };
  std::vector<Rec> recs;
  const std::size_t count = 1 + rng() % 400;
  for (std::size_t i = 0; i < count; ++i) {
    if (!recs.empty() && rng() % 4 == 0) {
      // Appending an element of the same vector is well defined even when the storage grows. The
      // new name then tells the copy apart from the record it came from.
      recs.push_back(recs[rng() % recs.size()]);  // a duplicate key
      recs.back().name = "duplicate, record number " + std::to_string(i) + " of the database";
    } else {
      // The name alone has at least 31 characters, so a record with empty CRC and size fields
      // still reaches the minimum length. The braces also fix the order of the random draws.
      recs.push_back({random_text(shape.crc_min, shape.crc_max),
                      random_text(shape.size_min, shape.size_max),
                      "record number " + std::to_string(i) + " of the database"});
    }
  }
  // Spread over up to three files with mixed line ends.
  TempDir dir;
  std::vector<std::string> files(1 + rng() % 3);
  const char* ends[] = {"\r\n", "\n", "\r"};
  for (std::size_t i = 0; i < recs.size(); ++i) {
    // Files are filled in record order, so record i keeps number i after loading. Ten records over
    // three files give 4, 3 and 3; with fewer records than files, some files stay empty.
    const std::size_t f = i * files.size() / recs.size();
    files[f] += recs[i].crc + ";" + recs[i].size + ";" + recs[i].name + ends[rng() % 3];
  }
  // Sometimes a file ends right after a record, without a line end.
  for (std::string& file : files) {
    // Each filled file ends in a line end here, so the first pop takes an LF or a lone CR, and the
    // second the CR left from a CR LF. Neither reaches into a name.
    if (!file.empty() && rng() % 2) file.pop_back();
    if (!file.empty() && file.back() == '\r') file.pop_back();
  }
  std::vector<std::string> paths;
  for (std::size_t f = 0; f < files.size(); ++f) {
    paths.push_back(dir.Write("db" + std::to_string(f) + ".txt", files[f]));
  }
  const IdentIndex index = LoadIdentIndex(paths);
  ASSERT_EQ(index.RecordCount(), recs.size());

  std::vector<std::string> keys, sizes;
  for (const Rec& r : recs) keys.push_back(r.crc + r.size), sizes.push_back(r.size);
  const auto less = [](const std::string& x, const std::string& y) {
    return Reference::Compare(x, y) < 0;
  };
  std::vector<std::string> sorted_keys = keys, sorted_sizes = sizes;
  std::sort(sorted_keys.begin(), sorted_keys.end(), less);
  std::sort(sorted_sizes.begin(), sorted_sizes.end(), less);

  // KeyList: every record once, sorted, each entry carrying its record's key.
  std::vector<bool> seen(recs.size());
  for (std::size_t p = 0; p < recs.size(); ++p) {
    const std::size_t r = index.RecordAtKey(p);
    ASSERT_LT(r, recs.size());
    EXPECT_FALSE(seen[r]);
    seen[r] = true;
    EXPECT_EQ(index.KeyTextAt(p), keys[r]);
    EXPECT_EQ(index.NameAtKey(p), recs[r].name);
    // Compared after folding and not byte for byte, because keys that differ only in case may
    // stand in either order in the two lists.
    EXPECT_EQ(Reference::Compare(index.KeyTextAt(p), sorted_keys[p]), 0) << p;
  }

  std::vector<std::string> size_queries = sizes;
  for (int i = 0; i < 100; ++i) {
    // The extra character gives some queries that are longer than any stored size.
    size_queries.push_back(random_text(shape.size_min, shape.size_max + 1));
  }
  for (const std::string& q : size_queries) {
    EXPECT_EQ(index.HasSize(q), Reference::Bisect(sorted_sizes, q).found) << q;
  }

  std::vector<std::string> queries = keys;
  for (int i = 0; i < 200; ++i) {
    queries.push_back(
        random_text(shape.crc_min + shape.size_min, shape.crc_max + shape.size_max + 1));
  }
  // Near misses: a present key with one byte changed, cut short or made longer.
  for (int i = 0; i < 100 && !keys.empty(); ++i) {
    std::string q = keys[rng() % keys.size()];
    switch (rng() % 3) {
      case 0:
        if (!q.empty()) q[rng() % q.size()] = alphabet[rng() % alphabet.size()];
        break;
      case 1:
        if (!q.empty()) q.pop_back();
        break;
      default:
        q.push_back(alphabet[rng() % alphabet.size()]);
    }
    queries.push_back(q);
  }
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    // Entries that compare equal fill the same positions however they are arranged among
    // themselves, so both searches see the same outcome at each probe and must stop at the same
    // place.
    const auto expected = Reference::Bisect(sorted_keys, q);
    const auto r = index.FindKey(q);
    ASSERT_EQ(r.found, expected.found);
    if (!r.found) continue;
    EXPECT_EQ(r.position, expected.position);
    const auto walk = index.SameKeyPositions(q, r.position);
    std::multiset<std::size_t> walked;
    for (const std::size_t p : walk) {
      EXPECT_EQ(index.KeyTextAt(p), q);
      walked.insert(index.RecordAtKey(p));
    }
    // With letters the walk may start at an entry that differs in case and return nothing, so only
    // its entries are checked there, not that it is complete.
    if (digits_only) {
      // Exact and index equality agree on digits: the walk finds every record of the key.
      std::multiset<std::size_t> holders;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == q) holders.insert(i);
      }
      EXPECT_EQ(walked, holders);
      ASSERT_FALSE(walk.empty());
      EXPECT_EQ(walk.front(), r.position);
    }
  }
}

TEST(IdentIndex, LookupsAgreeWithAPlainBisectionOverSortedTextsOnRandomData) {
  // None of the alphabets holds ";", "/", CR, LF or NUL, which would change how the lines are cut;
  // a new one has to keep to that. In the first shape, a key of six digits can be 3 + 3 or 4 + 2,
  // so records with different fields can share a key.
  const RandomShape kShapes[] = {
      {"short digit keys, many prefixes", "0123", 3, 4, 2, 3},
      {"keys of real length", "0123", 10, 11, 11, 12},
      {"letters, blanks and digits", "0123456789aA \xA8\xB8\xC0\xE0z", 0, 13, 0, 13},
      {"digits with rare letters", "00112233445566778899Aa", 8, 12, 8, 12},
  };
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    for (const RandomShape& shape : kShapes) CheckAgainstReference(seed * 7919, shape);
  }
}

}  // namespace
}  // namespace morvelin
