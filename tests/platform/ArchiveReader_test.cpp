// What the archive reader tells of each member beyond libarchive's word: a RAR5 member whose
// file header holds an encryption record is encrypted, wherever it stands in the archive and
// whatever blocks come before it; nothing else is.
#include "platform/ArchiveReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RarWriter.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RarMember;
using test::RarVersion;

RarMember Of(const std::string& name, bool encrypted, bool service = false) {
  RarMember m;
  m.name = name;
  m.content = test::RandomBytes(100 + name.size(), name.size());
  m.encrypted = encrypted;
  m.service = service;
  return m;
}

struct Listed {
  std::string name;
  bool encrypted;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> ListOf(const std::string& bytes) {
  std::string error;
  const auto reader = ArchiveReader::OpenMemory(bytes, ArchiveKindOf(bytes), &error);
  EXPECT_TRUE(reader) << error;
  std::vector<Listed> listed;
  if (!reader) return listed;
  ArchiveEntry entry;
  while (reader->NextEntry(entry, &error) == ArchiveReader::Next::kEntry)
    if (entry.regular) listed.push_back({entry.name, entry.encrypted});
  return listed;
}

void PrintTo(const Listed& l, std::ostream* os) {
  *os << l.name << (l.encrypted ? " (encrypted)" : "");
}

TEST(ArchiveReader, ARar5MemberWithAnEncryptionRecordIsEncryptedWhereverItStands) {
  struct Case {
    const char* name;
    std::vector<RarMember> members;
    std::vector<Listed> listed;
  };
  RarMember folder = Of("dir", false);
  folder.folder = true;
  const Case kCases[] = {
      {"first, right after the main header",
       {Of("a.pdf", true), Of("b.pdf", false)},
       {{"a.pdf", true}, {"b.pdf", false}}},
      {"after another member's data",
       {Of("a.pdf", false), Of("b.pdf", true), Of("c.pdf", true)},
       {{"a.pdf", false}, {"b.pdf", true}, {"c.pdf", true}}},
      {"after a folder and a comment",
       {folder, Of("CMT", false, true), Of("dir/b.pdf", true), Of("c.pdf", false)},
       {{"dir/b.pdf", true}, {"c.pdf", false}}},
      {"none", {Of("a.pdf", false), Of("b.pdf", false)}, {{"a.pdf", false}, {"b.pdf", false}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListOf(test::RarArchive(RarVersion::kRar5, c.members)), c.listed);
  }
}

TEST(ArchiveReader, TheRar5EncryptionLookRefusesWhatItCannotReadOrDoesNotName) {
  const std::string archive =
      test::RarArchive(RarVersion::kRar5, {Of("a.pdf", true), Of("b.pdf", false)});
  const auto reader_of = [](const std::string& bytes) {
    return [bytes](std::uint64_t offset, std::size_t count, std::string& out) {
      if (offset > bytes.size() || count > bytes.size() - offset) return false;
      out = bytes.substr(offset, count);
      return true;
    };
  };
  EXPECT_TRUE(Rar5MemberEncrypted(reader_of(archive), 0, "a.pdf"));
  // Another name: the header found is not that member's.
  EXPECT_FALSE(Rar5MemberEncrypted(reader_of(archive), 0, "b.pdf"));
  // Cut inside the first file header, or before the signature ends.
  const std::size_t header = archive.find("a.pdf");
  for (const std::size_t cut : {header, std::size_t{6}}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(Rar5MemberEncrypted(reader_of(archive.substr(0, cut)), 0, "a.pdf"));
  }
  // RAR4's signature: not these blocks.
  const std::string rar4 = test::RarArchive(RarVersion::kRar4, {Of("a.pdf", true)});
  EXPECT_FALSE(Rar5MemberEncrypted(reader_of(rar4), 0, "a.pdf"));
  // Past the end.
  EXPECT_FALSE(Rar5MemberEncrypted(reader_of(archive), archive.size() + 1, "a.pdf"));
}

}  // namespace
}  // namespace morvelin
