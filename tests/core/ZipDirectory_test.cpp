// The zip central directory reader: what Info-ZIP's zip writes (stored, deflated, zip64,
// behind a stub), a member over 4 GiB in a sparse zip64 of our own, and the zips it refuses,
// each against libarchive's listing of the same file.
#include "core/ZipDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/ArchiveReader.h"
#include "platform/InputFile.h"
#include "support/ChildProcess.h"
#include "support/ReferenceCrc.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// Regular members by name, with their lengths, as libarchive lists them.
std::map<std::string, std::uint64_t> LibarchiveListing(const std::string& path) {
  std::map<std::string, std::uint64_t> out;
  const InputFile file = InputFile::Open(path);
  std::string error;
  const auto reader = ArchiveReader::Open(file, ArchiveKind::kZip, &error);
  EXPECT_TRUE(reader) << error;
  // The EXPECT_TRUE above records the failure but does not stop the function, so this return keeps
  // the loop from using a null reader.
  if (!reader) return out;
  ArchiveEntry entry;
  while (reader->NextEntry(entry, &error) == ArchiveReader::Next::kEntry)
    if (entry.regular) out[entry.name] = entry.size;
  return out;
}

// Applies the same filter and key as LibarchiveListing, so the two maps compare directly. A map
// sorts by name, so the order of the members is not compared.
std::map<std::string, std::uint64_t> OurListing(const std::vector<ZipMember>& members) {
  std::map<std::string, std::uint64_t> out;
  for (const ZipMember& m : members)
    if (m.RegularFile()) out[m.name] = m.size;
  return out;
}

TEST(ZipDirectory, WhatZipWritesIsListedAsLibarchiveListsItWithEachStoredCrc) {
  struct Case {
    const char* name;
    const char* command;
  };
  // The commands run inside src and write to its parent, so the archive does not pick itself up.
  // The stub is put in front by cat, which leaves the stored offsets 23 bytes short. In the last
  // case the false signature sits in the comment, after the real end record, where a search from
  // the end of the file meets it first.
  const Case kCases[] = {
      {
          "deflated",
          "zip -q -r ../z.zip .",
      },
      {
          "stored",
          "zip -q -0 -r ../z.zip .",
      },
      {
          "zip64 forced",
          "zip -q -fz -r ../z.zip .",
      },
      {
          "streamed",
          "zip -q -r - . > ../z.zip",
      },
      {
          "behind a stub",
          "zip -q -r ../x.zip . && printf 'MZ stub of 23 bytes....' > ../z.zip && cat ../x.zip >> "
          "../z.zip",
      },
      {
          "comment holding an end signature",
          "zip -q -r ../z.zip . && printf 'PK\\005\\006 not the end' | zip -q -z ../z.zip",
      },
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string a = test::RandomBytes(5000, 1), b = "Книги";
    dir.Write("src/Книги/a.pdf", a);
    dir.Write("src/b.txt", b);
    test::ShellIn(dir / "src", c.command);
    std::string error;
    const auto members = ReadZipDirectory(InputFile::Open(dir / "z.zip"), &error);
    ASSERT_TRUE(members) << error;
    EXPECT_EQ(OurListing(*members), LibarchiveListing(dir / "z.zip"));
    std::map<std::string, std::uint32_t> crcs;
    for (const ZipMember& m : *members) crcs[m.name] = m.crc;
    EXPECT_EQ(crcs["Книги/a.pdf"], test::ReferenceCrc32(a));
    EXPECT_EQ(crcs["b.txt"], test::ReferenceCrc32(b));
    EXPECT_EQ(crcs.count("Книги/"), 1u);  // the folder's entry, which is no regular file
    // Each local header lies where the directory says.
    const std::string bytes = ReadFileBytes(dir / "z.zip");
    // Behind the stub the first local header lies at 23 although the directory stores 0, so
    // local_offset has to be a position in the file and not the stored number.
    for (const ZipMember& m : *members) EXPECT_EQ(bytes.substr(m.local_offset, 4), "PK\x03\x04");
  }
}

TEST(ZipDirectory, ADamagedZipIsRefusedAsAWhole) {
  TempDir dir;
  dir.Write("src/a.txt", test::RandomBytes(3000, 2));
  dir.Write("src/b.txt", test::RandomBytes(3000, 3));
  test::ShellIn(dir / "src", "zip -q -r ../z.zip .");
  const std::string zip = ReadFileBytes(dir / "z.zip");
  const std::size_t central = zip.find("PK\x01\x02"), end = zip.rfind("PK\x05\x06");
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string more = zip;
  // Offset 10 of the end record is the low byte of the total count; the count for this disk, at
  // offset 8, still says two.
  more[end + 10] = 3;  // three members announced, two there
  std::string bad_entry = zip;
  bad_entry[central + 1] = 'X';
  std::string far_offset = zip;
  // Offset 42 of a directory entry holds the local header's offset, low byte first. 0x70 in its
  // top byte makes it at least 0x70000000, about 1.75 GiB, in a file of a few kilobytes.
  far_offset[central + 42 + 3] = 0x70;  // the first local header beyond the directory
  // An end record without a comment is 22 bytes long, so cutting 30 removes it whole along with
  // the last 8 bytes of the directory.
  const Case kCases[] = {
      {"cut before its end record", zip.substr(0, zip.size() - 30)},
      {"no end record at all", zip.substr(0, central)},
      {"more members announced than there are", more},
      {"a directory entry without its signature", bad_entry},
      {"a local header offset past the directory", far_offset},
      {"nothing", ""},
  };
  for (const Case& c : kCases) {
    std::string error;
    EXPECT_FALSE(ParseZipDirectory(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// What the attributes mean depends on the system that made the entry. For system 3 (Unix) the
// upper 16 bits are the file mode, for system 0 (DOS) bit 0x10 marks a folder, and for system 11
// that bit is not taken as one. A name ending in "/" is a folder even when its mode says regular
// file.
TEST(ZipDirectory, OnlyFoldersAndLinksAreNoFilesAsLibarchiveReadsThem) {
  struct Case {
    const char* name;
    std::uint8_t system;
    std::uint32_t attributes;
    bool regular;
  };
  const Case kCases[] = {
      {"a.txt", 3, 0100644u << 16, true},
      {"no-type-bits", 3, 0644u << 16, true},  // some writers leave the type out
      {"fifo", 3, 0010644u << 16, true},       // its bytes are content like a file's
      {"link", 3, 0120777u << 16, false},
      {"dir", 3, 0040755u << 16, false},
      {"folder/", 3, 0100644u << 16, false},
      {"dos-dir", 0, 0x10, false},
      {"other-system-dir-bit", 11, 0x10, true},
      {"dos-file", 0, 0x20, true},
  };
  for (const Case& c : kCases) {
    ZipMember m;
    m.name = c.name;
    m.made_by_system = c.system;
    m.external_attributes = c.attributes;
    EXPECT_EQ(m.RegularFile(), c.regular) << c.name;
  }
}

// Writes the low byte first whatever the host's byte order, as zip requires. Put32 and Put64 build
// on this, so 0x04034b50 comes out as 50 4B 03 04, the "PK\x03\x04" of a local header.
void Put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}

// A zip64 holding one stored member of length bytes of zeros, written sparse: the file takes
// a few kilobytes of disk whatever its length.
void WriteSparseZip64(const std::string& path, std::uint64_t length, std::uint32_t crc) {
  const std::string name = "huge.bin";
  std::string local;
  Put32(local, 0x04034b50);
  Put16(local, 45);
  Put16(local, 0);
  Put16(local, 0);  // stored
  Put32(local, 0);
  Put32(local, crc);
  // All ones in a 32-bit size field means that the real value is in the zip64 extra field after
  // the name.
  Put32(local, 0xFFFFFFFF);
  Put32(local, 0xFFFFFFFF);
  Put16(local, static_cast<std::uint16_t>(name.size()));
  // The extra field's length: 2 bytes of id, 2 of data size and two 8-byte lengths make 20.
  Put16(local, 20);
  local += name;
  Put16(local, 1);
  Put16(local, 16);
  Put64(local, length);
  Put64(local, length);
  // The directory starts where the member's content ends: 30 bytes of fixed header, 8 of name and
  // 20 of extra field, then length bytes.
  const std::uint64_t central_at = local.size() + length;
  std::string tail;
  Put32(tail, 0x02014b50);
  Put16(tail, 0x0300 | 45);
  Put16(tail, 45);
  Put16(tail, 0);
  Put16(tail, 0);
  Put32(tail, 0);
  Put32(tail, crc);
  Put32(tail, 0xFFFFFFFF);
  Put32(tail, 0xFFFFFFFF);
  Put16(tail, static_cast<std::uint16_t>(name.size()));
  // Here the extra field is 4 + 24 bytes, because the local header's offset is moved into it as
  // well as the two lengths. Its values must follow in the order size, compressed size, offset.
  Put16(tail, 28);
  Put16(tail, 0);
  Put16(tail, 0);
  Put16(tail, 0);
  Put32(tail, 0100644u << 16);
  Put32(tail, 0xFFFFFFFF);
  tail += name;
  Put16(tail, 1);
  Put16(tail, 24);
  Put64(tail, length);
  Put64(tail, length);
  Put64(tail, 0);
  // Must be taken before the end records join the same string. It is 46 + 8 + 28 = 82 bytes.
  const std::uint64_t central_length = tail.size();
  const std::uint64_t end64_at = central_at + central_length;
  Put32(tail, 0x06064b50);
  // Counts the bytes of this record after this field: 2 + 2 + 4 + 4 and four 8-byte values make
  // 44.
  Put64(tail, 44);
  Put16(tail, 45);
  Put16(tail, 45);
  Put32(tail, 0);
  Put32(tail, 0);
  Put64(tail, 1);
  Put64(tail, 1);
  Put64(tail, central_length);
  Put64(tail, central_at);
  Put32(tail, 0x07064b50);
  Put32(tail, 0);
  // The locator gives the zip64 end record's position in the file, which is why end64_at was fixed
  // before that record was appended.
  Put64(tail, end64_at);
  Put32(tail, 1);
  Put32(tail, 0x06054b50);
  Put16(tail, 0);
  Put16(tail, 0);
  // All ones in the counts, and below in the directory's size and offset, refer the reader to the
  // zip64 end record.
  Put16(tail, 0xFFFF);
  Put16(tail, 0xFFFF);
  Put32(tail, 0xFFFFFFFF);
  Put32(tail, 0xFFFFFFFF);
  Put16(tail, 0);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, local.data(), local.size(), 0), static_cast<ssize_t>(local.size()));
  // Writing this far past the local header leaves a hole that reads as zeros, which is the
  // member's stored content.
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(central_at)),
            static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(::close(fd), 0);
}

TEST(ZipDirectory, AMemberOverFourGibibytesHasItsLengthFromTheZip64Fields) {
  TempDir dir;
  // The low 32 bits of this length are just 12345, so a length cut to 32 bits anywhere would show.
  const std::uint64_t length = (std::uint64_t{4} << 30) + 12345;
  // The CRC-32 is made up and does not belong to the zeros; the test expects it back just as the
  // directory states it.
  WriteSparseZip64(dir / "huge.zip", length, 0x12345678);
  std::string error;
  const auto members = ReadZipDirectory(InputFile::Open(dir / "huge.zip"), &error);
  ASSERT_TRUE(members) << error;
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].size, length);
  EXPECT_EQ((*members)[0].compressed_size, length);
  EXPECT_EQ((*members)[0].crc, 0x12345678u);
  EXPECT_EQ((*members)[0].local_offset, 0u);
  EXPECT_EQ(OurListing(*members), LibarchiveListing(dir / "huge.zip"));
}

}  // namespace
}  // namespace morvelin
