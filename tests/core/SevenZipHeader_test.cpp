// The 7z header reader: what 7-Zip writes (solid and not, blocks of a few members, LZMA,
// LZMA2, copy, a chain of coders, a plain header, empty files and folders, names beyond
// ASCII, encrypted content), each listed as libarchive lists the same file and with the CRC-32
// of each member's own content; the headers it refuses (encrypted, damaged) and how; and the
// hostile headers of its own making that must be refused, not believed.
#include "core/SevenZipHeader.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ArchiveReader.h"
#include "platform/InputFile.h"
#include "support/ChildProcess.h"
#include "support/ReferenceCrc.h"
#include "support/SevenZipBytes.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::TempDir;

struct Listed {
  std::string name;
  bool regular;
  std::uint64_t size;
  bool operator==(const Listed&) const = default;
};
void PrintTo(const Listed& l, std::ostream* os) {
  *os << l.name << (l.regular ? " " : " (not a file) ") << l.size;
}

// Every entry, in order, as libarchive lists it.
std::vector<Listed> LibarchiveListing(const std::string& path) {
  std::vector<Listed> out;
  const InputFile file = InputFile::Open(path);
  std::string error;
  const auto reader = ArchiveReader::Open(file, ArchiveKind::kSevenZip, &error);
  EXPECT_TRUE(reader) << error;
  if (!reader) return out;
  ArchiveEntry entry;
  while (reader->NextEntry(entry, &error) == ArchiveReader::Next::kEntry)
    out.push_back({entry.name, entry.regular, entry.regular ? entry.size : 0});
  return out;
}

// The same from the reader: a folder as libarchive names one, with its "/".
std::vector<Listed> OurListing(const SevenZipListing& listing) {
  std::vector<Listed> out;
  for (const SevenZipMember& m : listing.members)
    out.push_back(
        {m.Directory() ? m.name + "/" : m.name, !m.Directory(), m.Directory() ? 0 : m.size});
  return out;
}

// The sources every archive is made of, below src/.
struct Source {
  const char* rel;
  std::string content;
};
std::vector<Source> Sources() {
  return {{"a.bin", test::RandomBytes(3000, 1)},
          {"b.txt", "hello\n"},
          {"c.bin", test::RandomBytes(70000, 2)},
          {"empty.txt", ""},
          {"d/e/f.txt", "deep\n"},
          {"Книги/ц.pdf", test::RandomBytes(500, 3)},
          {"\xF0\x9F\x98\x80.txt", "beyond the basic plane\n"}};
}

TEST(SevenZipHeader, WhatSevenZipWritesIsListedAsLibarchiveListsItWithEachStoredCrc) {
  struct Case {
    const char* name;
    const char* switches;
    // How the contents fall into blocks: one block, one block each, or two members a block.
    enum { kOneBlock, kBlockEach, kTwoABlock } blocks;
  };
  const Case kCases[] = {
      {"LZMA2 solid", "-ms=on", Case::kOneBlock},
      {"LZMA2 not solid", "-ms=off", Case::kBlockEach},
      {"blocks of two", "-ms=2f", Case::kTwoABlock},
      {"LZMA", "-m0=lzma", Case::kOneBlock},
      {"copy", "-m0=copy", Case::kBlockEach},
      {"a chain of two coders", "-m0=delta:4 -m1=lzma2", Case::kOneBlock},
      {"plain header", "-mhc=off", Case::kOneBlock},
      {"encrypted content, open header", "-ppw -mhe=off", Case::kOneBlock},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::map<std::string, std::string> content;
    for (const Source& s : Sources()) {
      dir.Write(std::string("src/") + s.rel, s.content);
      content[s.rel] = s.content;
    }
    test::ShellIn(dir / "src", std::string("7zz a -bd -bso0 ") + c.switches + " ../x.7z .");
    const std::string path = dir / "x.7z";

    SevenZipError error;
    const std::optional<SevenZipListing> listing = ParseSevenZipHeader(ReadFileBytes(path), &error);
    ASSERT_TRUE(listing) << error.reason;
    EXPECT_EQ(OurListing(*listing), LibarchiveListing(path));
    // The same through an open file.
    const std::optional<SevenZipListing> again = ReadSevenZipHeader(InputFile::Open(path), &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(OurListing(*again), OurListing(*listing));

    std::set<std::string> seen;
    std::map<std::uint64_t, int> per_folder;
    for (const SevenZipMember& m : listing->members) {
      SCOPED_TRACE(m.name);
      seen.insert(m.name);
      if (m.Directory()) {
        EXPECT_TRUE(m.empty_stream);
        EXPECT_EQ(m.folder, SevenZipMember::kNoFolder);
        continue;
      }
      ASSERT_TRUE(content.count(m.name));
      const std::string& bytes = content[m.name];
      EXPECT_EQ(m.size, bytes.size());
      EXPECT_FALSE(m.anti);
      if (bytes.empty()) {
        EXPECT_TRUE(m.empty_stream && m.empty_file);
        EXPECT_FALSE(m.has_crc);
        EXPECT_EQ(m.folder, SevenZipMember::kNoFolder);
        continue;
      }
      EXPECT_FALSE(m.empty_stream);
      EXPECT_TRUE(m.has_crc);
      EXPECT_EQ(m.crc, test::ReferenceCrc32(bytes));
      ASSERT_LT(m.folder, listing->folders);
      ++per_folder[m.folder];
    }
    EXPECT_EQ(seen,
              (std::set<std::string>{"a.bin", "b.txt", "c.bin", "empty.txt", "d", "d/e",
                                     "d/e/f.txt", "Книги", "Книги/ц.pdf", "\xF0\x9F\x98\x80.txt"}));
    // Six members with content.
    std::vector<int> counts;
    for (const auto& [folder, n] : per_folder) counts.push_back(n);
    switch (c.blocks) {
      case Case::kOneBlock:
        EXPECT_EQ(counts, std::vector<int>{6});
        break;
      case Case::kBlockEach:
        EXPECT_EQ(counts, std::vector<int>(6, 1));
        break;
      case Case::kTwoABlock:
        EXPECT_EQ(counts, std::vector<int>(3, 2));
        break;
    }
    EXPECT_EQ(listing->folders, per_folder.size());
  }
}

TEST(SevenZipHeader, AnEmptyArchiveListsNothing) {
  TempDir dir;
  dir.MakeDir("src");
  test::ShellIn(dir / "src", "7zz a -bd -bso0 ../x.7z .");
  SevenZipError error;
  const auto listing = ParseSevenZipHeader(ReadFileBytes(dir / "x.7z"), &error);
  ASSERT_TRUE(listing) << error.reason;
  EXPECT_EQ(OurListing(*listing), LibarchiveListing(dir / "x.7z"));
}

// A header that decodes to some hundreds of KiB (the names of 2,000 members), read whole.
TEST(SevenZipHeader, ALargeHeaderIsReadWhole) {
  TempDir dir;
  test::ShellIn(dir.Path(),
                "mkdir src && cd src && for i in $(seq 1000 2999); do "
                "echo $i > member-with-a-rather-long-name-number-$i.txt; done && "
                "7zz a -bd -bso0 ../x.7z .");
  SevenZipError error;
  const auto listing = ParseSevenZipHeader(ReadFileBytes(dir / "x.7z"), &error);
  ASSERT_TRUE(listing) << error.reason;
  EXPECT_EQ(listing->members.size(), 2000u);
  EXPECT_EQ(OurListing(*listing), LibarchiveListing(dir / "x.7z"));
}

// A property of the header: its id, its length (below 128), its bytes.
std::string Property(char id, const std::string& data) {
  return std::string(1, id) + static_cast<char>(data.size()) + data;
}
// An ASCII name as the header keeps it: UTF-16LE, ending with a zero.
std::string Name16(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += std::string(1, c) + '\0';
  return out + std::string(2, '\0');
}

TEST(SevenZipHeader, AHeaderPackedByCopyLzmaOrLzma2IsReadAndAnyOtherCoderIsRefused) {
  TempDir dir;
  for (const Source& s : Sources()) dir.Write(std::string("src/") + s.rel, s.content);
  test::ShellIn(dir / "src", "7zz a -bd -bso0 -mhc=off ../plain.7z .");
  const std::string plain = ReadFileBytes(dir / "plain.7z");
  const std::uint64_t at = test::Le64At(plain, 12), length = test::Le64At(plain, 20);
  dir.Write("header", plain.substr(32 + at, length));
  test::ShellIn(dir.Path(),
                "xz --format=raw --lzma2=dict=1MiB -c header > header.lzma2 && "
                "xz --format=raw --lzma1=dict=1MiB,lc=3,lp=0,pb=2 -c header > header.lzma && "
                "bzip2 -c header > header.bz2");
  const std::string lzma2 = ReadFileBytes(dir / "header.lzma2"),
                    lzma = ReadFileBytes(dir / "header.lzma"),
                    bzip2 = ReadFileBytes(dir / "header.bz2");
  // LZMA's properties: lc, lp and pb in one byte, then the dictionary's size; LZMA2's, the
  // dictionary's size in one byte.
  const std::string lzma_props = Bytes({(2 * 5 + 0) * 9 + 3, 0x00, 0x00, 0x10, 0x00});
  const std::string lzma2_props = Bytes({16});
  struct Case {
    const char* name;
    std::string coder, props, packed;
    bool read;
    bool unsupported;
  };
  const Case kCases[] = {
      {"copy", Bytes({0x00}), "", plain.substr(32 + at, length), true, false},
      {"LZMA2", Bytes({0x21}), lzma2_props, lzma2, true, false},
      {"LZMA with an end mark", Bytes({0x03, 0x01, 0x01}), lzma_props, lzma, true, false},
      {"LZMA2 with LZMA's properties", Bytes({0x21}), lzma_props, lzma2, false, true},
      {"LZMA2 cut short", Bytes({0x21}), lzma2_props, lzma2.substr(0, lzma2.size() / 2), false,
       false},
      {"deflate", Bytes({0x04, 0x01, 0x08}), "", lzma2, false, true},
      // Which libarchive reads: the look falls back to it.
      {"bzip2", Bytes({0x04, 0x02, 0x02}), "", bzip2, false, true},
      {"AES", Bytes({0x06, 0xF1, 0x07, 0x01}), Bytes({0x00}), lzma2, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string archive =
        dir.Write("x.7z", test::SevenZipRepacked(plain, c.coder, c.props, c.packed));
    SevenZipError error;
    const auto listing = ParseSevenZipHeader(ReadFileBytes(archive), &error);
    ASSERT_EQ(listing.has_value(), c.read) << error.reason;
    if (listing) {
      EXPECT_EQ(OurListing(*listing), LibarchiveListing(dir / "plain.7z"));
    } else {
      EXPECT_EQ(error.unsupported, c.unsupported) << error.reason;
    }
    if (std::string(c.name) == "bzip2") {
      EXPECT_EQ(LibarchiveListing(archive), LibarchiveListing(dir / "plain.7z"));
    }
  }
}

TEST(SevenZipHeader, HeadersItCannotReadAreRefusedAndSayWhetherTheArchiveIsDamaged) {
  TempDir dir;
  for (const Source& s : Sources()) dir.Write(std::string("src/") + s.rel, s.content);
  test::ShellIn(dir / "src",
                "7zz a -bd -bso0 ../open.7z . && 7zz a -bd -bso0 -ppw -mhe=on ../locked.7z .");
  const std::string open = ReadFileBytes(dir / "open.7z");

  std::string start_crc = open, header_crc = open, packed = open, cut = open;
  start_crc[9] ^= 1;
  header_crc[header_crc.size() - 3] ^= 1;
  // The packed header ends where the next header, which tells of it, begins.
  std::uint64_t next = 0;
  for (int i = 7; i >= 0; --i) next = next << 8 | static_cast<unsigned char>(open[12 + i]);
  packed[32 + next - 10] ^= 0x40;
  cut.resize(cut.size() - 1);

  const std::string folder_a = Property(0x11, std::string(1, '\0') + Name16("a"));
  const std::string kNoEnd = Bytes({0x01, 0x05, 0x01, 0x0E, 0x01, 0x80});
  const std::string max_number(9, '\xFF');
  struct Case {
    const char* name;
    std::string bytes;
    bool unsupported;
  };
  const Case kCases[] = {
      {"an encrypted header", ReadFileBytes(dir / "locked.7z"), true},
      {"the start header's CRC-32", start_crc, false},
      {"the next header's CRC-32", header_crc, false},
      {"the packed header's content", packed, false},
      {"cut short", cut, false},
      {"no signature", "7z but not", false},
      {"a next header past the end",
       test::SevenZipWithHeader(Bytes({0x01, 0x00}), "x").substr(0, 33), false},
      {"neither header nor encoded header", test::SevenZipWithHeader(Bytes({0x02, 0x00})), false},
      {"a header that does not end", test::SevenZipWithHeader(kNoEnd), false},
      {"names that do not fill their count",
       test::SevenZipWithHeader(Bytes({0x01, 0x05, 0x02}) + Property(0x0E, "\xC0") + folder_a +
                                Bytes({0, 0})),
       false},
      {"a count larger than the header", test::SevenZipWithHeader(Bytes({0x01, 0x05}) + max_number),
       false},
      {"more members than this reader takes",
       test::SevenZipWithHeader(Bytes({0x01, 0x05, 0xE0, 0x00, 0x00, 0x20}) +
                                std::string(3 << 20, '\0')),
       true},
      // One block copying one packed stream, said to hold 2^20 + 1 contents whose sizes all
      // follow.
      {"more contents than this reader takes",
       test::SevenZipWithHeader(
           Bytes({0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01, 0x00,
                  0x01, 0x01, 0x00, 0x0C, 0x05, 0x00, 0x08, 0x0D, 0xD0, 0x01, 0x00, 0x09}) +
           std::string(1 << 20, '\0')),
       true},
      // 2^17 + 1 blocks, each one copying coder.
      {"more blocks than this reader takes",
       test::SevenZipWithHeader(Bytes({0x01, 0x04, 0x07, 0x0B, 0xC2, 0x01, 0x00, 0x00}) +
                                [] {
                                  std::string blocks;
                                  for (int b = 0; b <= 1 << 17; ++b) blocks += Bytes({1, 1, 0});
                                  return blocks;
                                }()),
       true},
      {"members without names",
       test::SevenZipWithHeader(Bytes({0x01, 0x05, 0x01}) + Property(0x0E, "\x80") + Bytes({0, 0})),
       true},
      // Main streams: one block of LZMA of 5 bytes, but no packed stream for it to read.
      {"a block reading no packed stream",
       test::SevenZipWithHeader(Bytes({0x01, 0x04, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x03, 0x03, 0x01,
                                       0x01, 0x0C, 0x05, 0x00, 0x00, 0x00})),
       false},
      {"a block of 65 coders",
       test::SevenZipWithHeader(Bytes({0x01, 0x04, 0x07, 0x0B, 0x01, 0x00, 0x41}) +
                                std::string(200, '\x01')),
       true},
      // One packed stream, one block copying it, of three contents whose stated sizes
      // overflow.
      {"contents' sizes that overflow",
       test::SevenZipWithHeader(
           Bytes({0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01,
                  0x00, 0x01, 0x01, 0x00, 0x0C, 0x05, 0x00, 0x08, 0x0D, 0x03, 0x09}) +
           max_number + max_number + Bytes({0x00, 0x00, 0x00})),
       false},
      {"contents' sizes beyond their block",
       test::SevenZipWithHeader(
           Bytes({0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01, 0x00, 0x01,
                  0x01, 0x00, 0x0C, 0x05, 0x00, 0x08, 0x0D, 0x02, 0x09, 0x06, 0x00, 0x00, 0x00})),
       false},
      // The same block of one content, and two files with content to take it.
      {"more files with content than contents",
       test::SevenZipWithHeader(
           Bytes({0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01,
                  0x00, 0x01, 0x01, 0x00, 0x0C, 0x05, 0x00, 0x00, 0x05, 0x02}) +
           Property(0x11, std::string(1, '\0') + Name16("a") + Name16("b")) + Bytes({0x00, 0x00})),
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SevenZipError error;
    EXPECT_FALSE(ParseSevenZipHeader(c.bytes, &error));
    EXPECT_EQ(error.unsupported, c.unsupported) << error.reason;
    EXPECT_FALSE(error.reason.empty());
  }

  // Headers of its own making that are sound: one folder; one file of the block's 5 bytes
  // with the block's CRC-32.
  SevenZipError error;
  const auto one =
      ParseSevenZipHeader(test::SevenZipWithHeader(kNoEnd + folder_a + Bytes({0, 0})), &error);
  ASSERT_TRUE(one) << error.reason;
  ASSERT_EQ(one->members.size(), 1u);
  EXPECT_EQ(one->members[0].name, "a");
  EXPECT_TRUE(one->members[0].Directory());
  const auto file = ParseSevenZipHeader(
      test::SevenZipWithHeader(
          Bytes({0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01,
                 0x00, 0x0C, 0x05, 0x0A, 0x01, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x05, 0x01}) +
              Property(0x11, std::string(1, '\0') + Name16("a")) + Bytes({0x00, 0x00}),
          "hello"),
      &error);
  ASSERT_TRUE(file) << error.reason;
  ASSERT_EQ(file->members.size(), 1u);
  EXPECT_EQ(file->members[0].size, 5u);
  EXPECT_TRUE(file->members[0].has_crc);
  EXPECT_EQ(file->members[0].crc, 0x12345678u);
  EXPECT_EQ(file->members[0].folder, 0u);
}

}  // namespace
}  // namespace morvelin
