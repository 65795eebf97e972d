// Identification inside archives: each kind the tools on the machine make (zip stored and
// deflated, zip64, 7z solid and not, tar and its compressions, lone compressed files), what
// is read of them (size first, the zip's CRC-32 before any content), the extraction (content,
// time, the archive untouched), and what hostile or broken archives get: a lying directory, a
// bomb, an encrypted member, a damaged archive, hostile names, a target taken.
#include "runs/identify/ArchiveMembers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/IdentIndex.h"
#include "core/MemberNames.h"
#include "platform/ExtractedFile.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/ChildProcess.h"
#include "support/RarWriter.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"
#include "support/SevenZipBytes.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::DbLine;
using test::PathExists;
using test::ReadFileBytes;
using test::RecordingHost;
using test::TempDir;

std::string SevenZip() { return std::system("command -v 7zz >/dev/null 2>&1") == 0 ? "7zz" : "7z"; }

struct Member {
  std::string rel, content;
};

struct Extracted {
  std::string archive, member, source, target, reason;
  PlaceOutcome outcome;
};

class Members : public IdentifyObserver {
 public:
  void Identified(std::size_t, const std::string& source, const std::string& target,
                  PlaceOutcome outcome, const std::string& reason) override {
    files.push_back({"", "", source, target, reason, outcome});
  }
  void IdentifiedMember(std::size_t, const std::string& archive, const std::string& member,
                        const std::string& source, const std::string& target, PlaceOutcome outcome,
                        const std::string& reason) override {
    members.push_back({archive, member, source, target, reason, outcome});
  }
  void ArchiveProblem() override { ++problems; }
  std::vector<Extracted> files, members;
  int problems = 0;
};

// A content with a fixed modification time, which the extraction must give back.
constexpr std::int64_t kMtime = 1700000000;

struct Fixture {
  TempDir dir;
  IdentifySettings settings;
  Fixture() {
    settings.input_folder = dir / "in";
    settings.destination_root = dir / "lib";
    settings.look_in_archives = true;
    dir.MakeDir("in");
    dir.MakeDir("src");
  }
  // Writes the members below src/, timed kMtime.
  void Sources(const std::vector<Member>& members) {
    for (const Member& m : members) {
      const std::string path = dir.Write("src/" + m.rel, m.content);
      const std::filesystem::file_time_type t = std::filesystem::file_time_type::clock::from_sys(
          std::chrono::sys_seconds{std::chrono::seconds{kMtime}});
      std::filesystem::last_write_time(path, t);
    }
  }
  void Database(const std::string& lines) {
    settings.database_files.push_back(dir.Write("db.txt", "// header\r\n" + lines));
  }
  Members Run(RecordingHost& host) {
    Members seen;
    IdentifyOptions options;
    options.observer = &seen;
    IdentifyFiles(settings, host, options);
    return seen;
  }
};

std::int64_t MtimeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

struct ArchiveState {
  std::string bytes;
  std::int64_t mtime_ns;
};
ArchiveState StateOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {ReadFileBytes(path), st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
}

// Files whose names begin with the hidden extraction prefix, anywhere below root.
std::vector<std::string> Leftovers(const std::string& root) {
  std::vector<std::string> found;
  if (!std::filesystem::exists(root)) return found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(kExtractPrefix, 0) == 0) found.push_back(e.path());
  return found;
}

std::string Rar5Of(const std::string& src) {
  return test::RarArchive(test::RarVersion::kRar5, test::RarMembersOf(src));
}
std::string Rar4Of(const std::string& src) {
  return test::RarArchive(test::RarVersion::kRar4, test::RarMembersOf(src));
}

// Each kind of archive, made from src/ by the tools (or, for rar, which no tool here
// writes, by the tests' own writer), into in/.
struct Kind {
  const char* name;
  const char* file;
  const char* command;  // %s: the 7z program
  bool lone;            // one compressed file: the member is the file itself
  std::string (*make)(const std::string& src) = nullptr;  // instead of command
};
const Kind kKinds[] = {
    {"zip deflated", "pack.cbz", "zip -q -r ../in/pack.cbz .", false},
    {"zip stored", "pack.zip", "zip -q -0 -r ../in/pack.zip .", false},
    {"zip64 forced", "pack.zip", "zip -q -fz -r ../in/pack.zip .", false},
    {"7z solid", "pack.7z", "%s a -bd -ms=on ../in/pack.7z .", false},
    {"7z not solid", "pack.7z", "%s a -bd -ms=off ../in/pack.7z .", false},
    {"tar", "pack.tar", "tar cf ../in/pack.tar .", false},
    {"tar.gz", "pack.tgz", "tar czf ../in/pack.tgz .", false},
    {"tar.bz2", "pack.tar.bz2", "tar cjf ../in/pack.tar.bz2 .", false},
    {"tar.xz", "pack.tar.xz", "tar cJf ../in/pack.tar.xz .", false},
    {"tar.zst", "pack.tar.zst", "tar --zstd -cf ../in/pack.tar.zst .", false},
    // Written to a pipe: sizes and CRC-32 in data descriptors after each member.
    {"zip streamed, no name", "pack", "zip -q -r - . > ../in/pack", false},
    {"lone gz", "a.pdf.gz", "gzip -c Книги/a.pdf > ../in/a.pdf.gz", true},
    {"lone bz2", "a.pdf.bz2", "bzip2 -c Книги/a.pdf > ../in/a.pdf.bz2", true},
    {"lone xz", "a.pdf.xz", "xz -c Книги/a.pdf > ../in/a.pdf.xz", true},
    {"lone zst", "a.pdf.zst", "zstd -q -c Книги/a.pdf > ../in/a.pdf.zst", true},
    {"rar5 stored", "pack.rar", nullptr, false, Rar5Of},
    // A comic book's name: a rar all the same.
    {"rar4 stored", "pack.cbr", nullptr, false, Rar4Of},
};

std::string Command(const Kind& k) {
  std::string c = k.command;
  if (const std::size_t at = c.find("%s"); at != std::string::npos) c.replace(at, 2, SevenZip());
  return c;
}

void MakeArchive(const Fixture& f, const Kind& k) {
  if (k.make != nullptr) {
    f.dir.Write(std::string("in/") + k.file, k.make(f.dir / "src"));
  } else {
    test::ShellIn(f.dir / "src", Command(k));
  }
}

// "Книги\A" in Windows-1251.
const std::string kBooksA = "\xCA\xED\xE8\xE3\xE8\\A";

TEST(ArchiveMembers, EachKindGivesItsRecordedMembersAndLeavesTheArchiveAsItWas) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Fixture f;
    const std::string a = test::RandomBytes(3000, 1), b = test::RandomBytes(777, 2);
    // The same length as a's record, another content: read (tar, 7z) or not even that (zip),
    // never placed.
    const std::string same_size = test::RandomBytes(3000, 3);
    f.Sources({{"Книги/a.pdf", a},
               {"deep/er/b.txt", b},
               {"c.bin", same_size},
               {"unknown.bin", "no record"}});
    MakeArchive(f, k);
    f.Database(DbLine(a, kBooksA) + DbLine(b, "Bee"));
    const std::string archive = f.dir / (std::string("in/") + k.file);
    const ArchiveState before = StateOf(archive);

    RecordingHost host;
    const Members seen = f.Run(host);

    ASSERT_TRUE(PathExists(f.dir / "lib/Книги/A/a.pdf")) << testing::PrintToString(host.Messages());
    EXPECT_EQ(ReadFileBytes(f.dir / "lib/Книги/A/a.pdf"), a);
    // xz, zstd and bzip2 keep no time of the file they compressed.
    if (!k.lone || std::string(k.name) == "lone gz") {
      EXPECT_EQ(MtimeOf(f.dir / "lib/Книги/A/a.pdf"), kMtime);
    }
    ASSERT_EQ(seen.members.size(), k.lone ? 1u : 2u);
    EXPECT_EQ(seen.members[0].outcome, PlaceOutcome::kMoved);
    EXPECT_EQ(seen.members[0].archive, archive);
    if (!k.lone) {
      EXPECT_EQ(ReadFileBytes(f.dir / "lib/Bee/b.txt"), b);
      for (const Extracted& e : seen.members) {
        EXPECT_EQ(e.source, MemberDisplayName(archive, e.member));
        EXPECT_NE(e.member.find(e.target.substr(e.target.rfind('/') + 1)), std::string::npos);
      }
    }
    EXPECT_TRUE(host.Messages().empty()) << host.Messages().front();
    EXPECT_EQ(seen.problems, 0);
    EXPECT_TRUE(Leftovers(f.dir / "lib").empty());
    const ArchiveState after = StateOf(archive);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.mtime_ns, before.mtime_ns);
  }
}

// A member a DAT records lands under the DAT's game name as it stands, a name Windows-1251
// has no letters for included.
TEST(ArchiveMembers, AMemberADatRecordsLandsUnderItsGameName) {
  Fixture f;
  const std::string a = test::RandomBytes(3000, 1);
  f.Sources({{"a.pdf", a}});
  test::ShellIn(f.dir / "src", Command(kKinds[0]));
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", test::ReferenceCrc32(a));
  f.settings.database_files.push_back(f.dir.Write(
      "set.dat",
      std::string("<datafile><game name=\"书籍\\Кнут\"><rom name=\"a.pdf\" size=\"3000\" crc=\"") +
          crc + "\"/></game></datafile>"));
  RecordingHost host;
  const Members seen = f.Run(host);
  ASSERT_EQ(seen.members.size(), 1u);
  EXPECT_EQ(seen.members[0].outcome, PlaceOutcome::kMoved);
  EXPECT_EQ(ReadFileBytes(f.dir / "lib/书籍/Кнут/a.pdf"), a);
}

// Counts what a look reads, without placing anything.
class Looker final : public MemberVisitor {
 public:
  void Matched(const FoundMember& m, std::size_t, MemberContent&) override {
    matched.push_back(m.name);
  }
  void Problem(std::string_view message, std::string_view reason) override {
    problems.push_back(std::string(message) + ": " + std::string(reason));
  }
  std::vector<std::string> matched, problems;
};

// A 7z's header packed again by bzip2, which libarchive decodes and the header reader does
// not: the look falls back to libarchive's pass alone.
void RepackHeaderWithBzip2(const std::string& dir, const std::string& archive) {
  const std::string plain = ReadFileBytes(archive);
  test::WriteFile(dir + "/header", test::SevenZipNextHeader(plain));
  test::ShellIn(dir, "bzip2 -c header > header.bz2");
  test::WriteFile(archive, test::SevenZipRepacked(plain, test::Bytes({0x04, 0x02, 0x02}), "",
                                                  ReadFileBytes(dir + "/header.bz2")));
}

TEST(ArchiveMembers, ZipAndSevenZipReadNoContentWithoutTheirKeyAndTarOnlyForItsLength) {
  struct Case {
    const char* name;
    const char* command;
    bool bzip2_header;
    std::size_t decompressed;  // of the member whose length alone is recorded
    std::string (*make)(const std::string& src) = nullptr;  // instead of command
  };
  const Case kCases[] = {
      {"zip: the stored CRC-32 settles it", "zip -q -r ../in/x.zip .", false, 0},
      {"tar.gz: read for its length", "tar czf ../in/x.zip .", false, 1},
      {"7z: the stored CRC-32 settles it", "7zz a -bd -t7z ../in/x.zip .", false, 0},
      {"7z, a header the reader refuses: read for its length",
       "7zz a -bd -t7z -mhc=off ../in/x.zip .", true, 1},
      // libarchive gives no rar member's stored CRC-32.
      {"rar5: read for its length", "", false, 1, Rar5Of},
      {"rar4: read for its length", "", false, 1, Rar4Of},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.command).rfind("7zz", 0) == 0 && SevenZip() != "7zz") continue;
    Fixture f;
    f.Sources({{"m.bin", test::RandomBytes(4096, 7)}, {"n.bin", test::RandomBytes(100, 8)}});
    if (c.make != nullptr) {
      f.dir.Write("in/x.zip", c.make(f.dir / "src"));
    } else {
      test::ShellIn(f.dir / "src", c.command);
    }
    if (c.bzip2_header) RepackHeaderWithBzip2(f.dir.Path(), f.dir / "in/x.zip");
    // Another content of m's length.
    f.Database(DbLine(test::RandomBytes(4096, 9), "Other"));
    const IdentIndex index = LoadIdentIndex(f.settings.database_files);
    Looker looker;
    const ArchiveLook look = LookIntoArchive(f.dir / "in/x.zip", index, looker);
    EXPECT_TRUE(look.archive);
    EXPECT_EQ(look.decompressed, c.decompressed);
    EXPECT_TRUE(looker.matched.empty());
    EXPECT_TRUE(looker.problems.empty());
  }
}

// Whatever the blocks, only the members whose stored key is recorded are decompressed, each
// once, in the archive's order; a member of a recorded length whose key is not is not.
TEST(ArchiveMembers, ASevenZipDecompressesOnlyTheMembersWhoseStoredKeyIsRecorded) {
  struct Case {
    const char* name;
    const char* switches;
    bool bzip2_header;
    std::size_t decompressed;
  };
  const Case kCases[] = {
      {"solid", "-ms=on", false, 2},
      {"not solid", "-ms=off", false, 2},
      {"blocks of two", "-ms=2f", false, 2},
      {"LZMA", "-m0=lzma", false, 2},
      {"copy", "-m0=copy", false, 2},
      // The same through libarchive alone: every member of a recorded length is.
      {"a header the reader refuses", "-mhc=off", true, 4},
  };
  const std::string a = test::RandomBytes(4096, 70), b = test::RandomBytes(4096, 71),
                    c = test::RandomBytes(100, 72), d = test::RandomBytes(100, 73);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    // 7-Zip orders a block's members by extension, then name: 1-a, 2-b, 3-c, 4-d, 5-e.
    f.Sources({{"1-a.bin", a},
               {"2-b.bin", b},
               {"3-c.bin", c},
               {"4-d.bin", d},
               {"5-e.bin", test::RandomBytes(5000, 74)}});
    test::ShellIn(f.dir / "src", std::string("7zz a -bd -bso0 ") + k.switches + " ../in/x.7z .");
    if (k.bzip2_header) RepackHeaderWithBzip2(f.dir.Path(), f.dir / "in/x.7z");
    // a and c recorded; b and d only of a recorded length (another content's).
    f.Database(DbLine(a, "A") + DbLine(c, "C") + DbLine(test::RandomBytes(4096, 75), "Other") +
               DbLine(test::RandomBytes(100, 76), "Other"));
    const IdentIndex index = LoadIdentIndex(f.settings.database_files);
    Looker looker;
    const ArchiveLook look = LookIntoArchive(f.dir / "in/x.7z", index, looker);
    EXPECT_EQ(look.decompressed, k.decompressed);
    EXPECT_EQ(looker.matched, (std::vector<std::string>{"1-a.bin", "3-c.bin"}));
    EXPECT_TRUE(looker.problems.empty()) << looker.problems.front();
  }
}

// A header whose stored CRC-32 is recorded over a content that is another: the member is
// decompressed for it, found wrong and not placed, with one message, as a zip's would be; the
// archive's other members are looked at all the same.
TEST(ArchiveMembers, ASevenZipMemberThatBeliesItsHeaderIsNotPlaced) {
  for (const char* switches : {"-ms=on", "-ms=off"}) {
    SCOPED_TRACE(switches);
    Fixture f;
    const std::string next = test::RandomBytes(3000, 80);
    f.Sources({{"m.pdf", "hello"}, {"n.pdf", next}});
    test::ShellIn(f.dir / "src",
                  std::string("7zz a -bd -bso0 -mhc=off ") + switches + " ../in/x.7z m.pdf n.pdf");
    const std::string archive = f.dir / "in/x.7z";
    test::WriteFile(
        archive, test::SevenZipWithCrcChanged(ReadFileBytes(archive), test::ReferenceCrc32("hello"),
                                              test::ReferenceCrc32("world")));
    f.Database(DbLine("world", "Rec") + DbLine(next, "Next"));
    RecordingHost host;
    const Members seen = f.Run(host);
    ASSERT_EQ(seen.members.size(), 2u) << testing::PrintToString(host.Messages());
    EXPECT_EQ(seen.members[0].outcome, PlaceOutcome::kFailed);
    EXPECT_EQ(seen.members[0].reason, kCrcMismatchReason);
    EXPECT_EQ(host.Messages(), std::vector<std::string>{std::string(kMemberFailedMessage) +
                                                        MemberDisplayName(archive, "m.pdf")});
    EXPECT_FALSE(PathExists(f.dir / "lib/Rec/m.pdf"));
    EXPECT_EQ(seen.members[1].outcome, PlaceOutcome::kMoved);
    EXPECT_EQ(ReadFileBytes(f.dir / "lib/Next/n.pdf"), next);
    EXPECT_TRUE(Leftovers(f.dir / "lib").empty());
  }
}

TEST(ArchiveMembers, ANameIsNoArchiveAndContentIs) {
  Fixture f;
  f.dir.Write("in/fake.zip", "this is text, not a zip");
  f.Sources({{"m.bin", "member content"}});
  test::ShellIn(f.dir / "src", "zip -q ../in/real.txt m.bin");
  f.Database(DbLine("member content", "M"));
  const IdentIndex index = LoadIdentIndex(f.settings.database_files);
  Looker looker;
  EXPECT_FALSE(LookIntoArchive(f.dir / "in/fake.zip", index, looker).archive);
  EXPECT_TRUE(LookIntoArchive(f.dir / "in/real.txt", index, looker).archive);
  EXPECT_EQ(looker.matched, std::vector<std::string>{"m.bin"});
}

// Overwrites four little-endian bytes at every place a zip's headers keep a field: the local
// header's (at local) and the central directory's (at central), for the first member.
void PatchZip(std::string& zip, std::size_t local, std::size_t central, std::uint32_t value) {
  const std::size_t l = zip.find("PK\x03\x04"), c = zip.find("PK\x01\x02");
  ASSERT_NE(l, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  for (const std::size_t at : {l + local, c + central})
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(ArchiveMembers, AMemberThatBelieNotItsDirectoryIsNotPlaced) {
  struct Case {
    const char* name;
    std::string content;
    // What the directory is made to say: the length and the CRC-32 of what is recorded.
    std::string recorded;
    const char* reason;
  };
  const std::string zeros(1 << 20, '\0');
  const Case kCases[] = {
      // The stored CRC-32 of another content of the same length.
      {"lying CRC-32", "hello", "world", kCrcMismatchReason},
      // A megabyte of zeros whose directory says 1000 bytes: stopped after 1000.
      {"bomb", zeros, std::string(1000, 'x'), kLongerThanStatedReason},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Sources({{"m.pdf", c.content}});
    test::ShellIn(f.dir / "src", "zip -q ../in/x.zip m.pdf");
    std::string zip = ReadFileBytes(f.dir / "in/x.zip");
    PatchZip(zip, 14, 16, test::ReferenceCrc32(c.recorded));
    PatchZip(zip, 22, 24, static_cast<std::uint32_t>(c.recorded.size()));
    f.dir.Write("in/x.zip", zip);
    f.Database(DbLine(c.recorded, "Rec"));
    RecordingHost host;
    const Members seen = f.Run(host);
    ASSERT_EQ(seen.members.size(), 1u);
    EXPECT_EQ(seen.members[0].outcome, PlaceOutcome::kFailed);
    EXPECT_EQ(seen.members[0].reason, c.reason);
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{std::string(kMemberFailedMessage) +
                                       MemberDisplayName(f.dir / "in/x.zip", "m.pdf")});
    EXPECT_FALSE(PathExists(f.dir / "lib/Rec/m.pdf"));
    EXPECT_TRUE(Leftovers(f.dir / "lib").empty());
  }
}

TEST(ArchiveMembers, EncryptedMembersAndDamagedArchivesAreOneMessageEachAndTheRunGoesOn) {
  Fixture f;
  // Large enough that the reader's buffers meet the damage after the first member, not in it.
  const std::string secret = test::RandomBytes(300000, 11), plain = test::RandomBytes(300001, 12);
  f.Sources({{"secret.pdf", secret}, {"plain.pdf", plain}});
  test::ShellIn(f.dir / "src", "zip -q -P pw ../in/locked.zip secret.pdf");
  test::ShellIn(f.dir / "src", SevenZip() + " a -bd -ppw ../in/locked.7z secret.pdf");
  // Cut short: the zip's directory is gone, the tar.gz ends inside its second member, the
  // 7z's header is gone (the header reader refuses it, and libarchive's word on it is the one
  // message).
  test::ShellIn(f.dir / "src", "zip -q ../in/cut.zip plain.pdf secret.pdf");
  test::ShellIn(f.dir / "src", "tar czf ../in/cut.tgz plain.pdf secret.pdf");
  test::ShellIn(f.dir / "src", SevenZip() + " a -bd -bso0 ../in/cut.7z plain.pdf secret.pdf");
  for (const char* cut : {"in/cut.zip", "in/cut.tgz", "in/cut.7z"}) {
    const std::string whole = ReadFileBytes(f.dir / cut);
    f.dir.Write(cut, whole.substr(0, whole.size() - 200));
  }
  // A plain file is still identified.
  f.dir.Write("in/plain.pdf", plain);
  f.Database(DbLine(secret, "S") + DbLine(plain, "P"));
  RecordingHost host;
  const Members seen = f.Run(host);

  std::vector<std::string> expected = {
      std::string(kArchiveNotReadMessage) + (f.dir / "in/cut.tgz"),
      std::string(kArchiveNotReadMessage) + (f.dir / "in/cut.zip"),
      std::string(kArchiveNotReadMessage) + (f.dir / "in/cut.7z"),
      std::string(kMemberEncryptedMessage) +
          MemberDisplayName(f.dir / "in/locked.7z", "secret.pdf"),
      std::string(kMemberEncryptedMessage) +
          MemberDisplayName(f.dir / "in/locked.zip", "secret.pdf"),
      "Ошибка! файл уже существует !(Error) " + (f.dir / "lib/P/plain.pdf"),
  };
  std::vector<std::string> messages = host.Messages();
  std::sort(messages.begin(), messages.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(seen.problems, 5);
  EXPECT_FALSE(PathExists(f.dir / "lib/S/secret.pdf"));
  // The tar.gz's first member came before the damage, and the plain file is identified too:
  // whichever of the two the listing gave first is placed, the other finds it there.
  ASSERT_TRUE(PathExists(f.dir / "lib/P/plain.pdf")) << testing::PrintToString(host.Messages());
  EXPECT_EQ(ReadFileBytes(f.dir / "lib/P/plain.pdf"), plain);
  ASSERT_EQ(seen.files.size(), 1u);
  ASSERT_EQ(seen.members.size(), 1u);
  EXPECT_EQ(seen.members[0].member, "plain.pdf");
  EXPECT_NE(seen.files[0].outcome, seen.members[0].outcome);
}

// A rar's members as libarchive gives them: a member marked encrypted, a header whose CRC
// fails, an archive cut short in a member's data. libarchive gives no rar member's stored
// CRC-32 and checks none of a stored member's, so a rar, like a tar, is read for each length
// a record has.
TEST(ArchiveMembers, ARarsEncryptedMemberAndItsDamageAreOneMessageEachAndTheRunGoesOn) {
  struct Case {
    const char* name;
    test::RarVersion version;
  };
  // RAR4 marks an encrypted member with a flag, which libarchive reads; RAR5 with a record
  // of its file header, which libarchive passes over, giving the ciphertext as the content
  // (here longer than the stated 3001 bytes by AES's padding).
  const Case kCases[] = {
      {"rar5", test::RarVersion::kRar5},
      {"rar4", test::RarVersion::kRar4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::string db;
    // Three members, each recorded under the archive's name, the second as asked.
    const auto write = [&](const std::string& archive, std::uint64_t seed, bool encrypted) {
      std::vector<test::RarMember> members(3);
      const char* names[] = {"first.pdf", "Книги/second.pdf", "last.pdf"};
      for (std::size_t i = 0; i < 3; ++i) {
        members[i].name = names[i];
        members[i].content = test::RandomBytes(3000 + i, seed + i);
        db += DbLine(members[i].content, archive);
      }
      members[1].encrypted = encrypted;
      f.dir.Write("in/" + archive + ".rar", test::RarArchive(c.version, members));
      return members;
    };
    write("locked", 70, true);
    // One bit of the second member's name flipped: its header's CRC fails.
    const std::vector<test::RarMember> crc = write("crc", 80, false);
    std::string bytes = ReadFileBytes(f.dir / "in/crc.rar");
    const std::size_t name_at = bytes.find("second.pdf");
    ASSERT_NE(name_at, std::string::npos);
    bytes[name_at] ^= 1;
    f.dir.Write("in/crc.rar", bytes);
    // Cut inside the second member's data.
    const std::vector<test::RarMember> cut = write("cut", 90, false);
    bytes = ReadFileBytes(f.dir / "in/cut.rar");
    const std::size_t data_at = bytes.find(cut[1].content);
    ASSERT_NE(data_at, std::string::npos);
    f.dir.Write("in/cut.rar", bytes.substr(0, data_at + 1000));
    // A plain file is still identified.
    const std::string plain = test::RandomBytes(500, 99);
    f.dir.Write("in/plain.pdf", plain);
    f.Database(db + DbLine(plain, "Plain"));

    RecordingHost host;
    const Members seen = f.Run(host);

    std::vector<std::string> expected = {
        std::string(kArchiveNotReadMessage) + (f.dir / "in/crc.rar"),
        std::string(kArchiveNotReadMessage) + (f.dir / "in/cut.rar"),
        std::string(kMemberEncryptedMessage) +
            MemberDisplayName(f.dir / "in/locked.rar", "Книги/second.pdf"),
    };
    std::vector<std::string> messages = host.Messages();
    std::sort(messages.begin(), messages.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(seen.problems, 3);
    // What came before the damage is found; nothing of a member after it, nor of the
    // encrypted one.
    for (const char* placed : {"lib/locked/first.pdf", "lib/locked/last.pdf", "lib/crc/first.pdf",
                               "lib/cut/first.pdf", "lib/Plain/plain.pdf"})
      EXPECT_TRUE(PathExists(f.dir / placed)) << placed;
    for (const char* absent : {"lib/locked/second.pdf", "lib/crc/second.pdf", "lib/crc/last.pdf",
                               "lib/cut/second.pdf", "lib/cut/last.pdf"})
      EXPECT_FALSE(PathExists(f.dir / absent)) << absent;
    EXPECT_EQ(ReadFileBytes(f.dir / "lib/crc/first.pdf"), crc[0].content);
    EXPECT_TRUE(Leftovers(f.dir / "lib").empty());
  }
}

// One ustar header and its content, padded; name up to 100 bytes.
std::string TarMember(const std::string& name, const std::string& content) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 7, "0000644");
  h.replace(108, 7, "0000000");
  h.replace(116, 7, "0000000");
  char size[16];
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(content.size()));
  h.replace(124, 11, size);
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(kMtime));
  h.replace(136, 11, size);
  h[156] = '0';
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (const char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(size, sizeof size, "%06o", sum);
  h.replace(148, 7, std::string(size, 6) + '\0');
  std::string padded = content;
  padded.resize((content.size() + 511) / 512 * 512, '\0');
  return h + padded;
}

// Archives written member by member, names as given: what no tool would store.
struct Writer {
  const char* name;
  const char* file;
  std::string (*make)(const std::vector<Member>& members);
  // The format's own separator is the backslash, which the reader gives as '/'.
  bool backslash_separates;
};
std::string TarOf(const std::vector<Member>& members) {
  std::string tar;
  for (const Member& m : members) tar += TarMember(m.rel, m.content);
  return tar + std::string(1024, '\0');
}
template <test::RarVersion version>
std::string RarOf(const std::vector<Member>& members) {
  std::vector<test::RarMember> rar;
  for (const Member& m : members) {
    test::RarMember r;
    r.name = m.rel;
    r.content = m.content;
    rar.push_back(std::move(r));
  }
  return test::RarArchive(version, rar);
}
const Writer kWriters[] = {
    {"tar", "h.tar", TarOf, false},
    {"rar5", "h.rar", RarOf<test::RarVersion::kRar5>, false},
    {"rar4", "h.rar", RarOf<test::RarVersion::kRar4>, true},
};

TEST(ArchiveMembers, HostileNamesGiveOnlyTheirLastPieceOrNoTarget) {
  struct Case {
    std::string name;
    const char* placed;  // below lib/Hostile/, nullptr: no target
  };
  const Case kCases[] = {
      {"../../../evil.pdf", "evil.pdf"},
      {"/etc/abs.pdf", "abs.pdf"},
      {"dir\\sub\\win.pdf", "win.pdf"},
      {"ctl\x01"
       "dir/x\x1b[2Jy/ok.pdf",
       "ok.pdf"},
      {"..", nullptr},
      {"a/..", nullptr},
      {"bad\nname.pdf", nullptr},
  };
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    Fixture f;
    std::vector<Member> members;
    std::string db;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      members.push_back({kCases[i].name, test::RandomBytes(100 + i, 20 + i)});
      db += DbLine(members.back().content, "Hostile");
    }
    f.dir.Write(std::string("in/") + w.file, w.make(members));
    f.Database(db);
    RecordingHost host;
    const Members seen = f.Run(host);
    ASSERT_EQ(seen.members.size(), std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      SCOPED_TRACE(kCases[i].name);
      std::string stored = kCases[i].name;
      if (w.backslash_separates) std::replace(stored.begin(), stored.end(), '\\', '/');
      EXPECT_EQ(seen.members[i].member, stored);
      if (kCases[i].placed == nullptr) {
        EXPECT_EQ(seen.members[i].outcome, PlaceOutcome::kNoTarget);
        EXPECT_EQ(seen.members[i].target, "");
      } else {
        EXPECT_EQ(seen.members[i].outcome, PlaceOutcome::kMoved);
        EXPECT_EQ(seen.members[i].target, f.dir / (std::string("lib/Hostile/") + kCases[i].placed));
      }
    }
    // Nothing anywhere else: the whole temporary folder holds in/, src/, db.txt and
    // lib/Hostile.
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(f.dir.Path()))
      if (e.is_regular_file() && e.path().string().find("/in/") == std::string::npos)
        all.push_back(e.path().string().substr(f.dir.Path().size()));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all,
              (std::vector<std::string>{"/db.txt", "/lib/Hostile/abs.pdf", "/lib/Hostile/evil.pdf",
                                        "/lib/Hostile/ok.pdf", "/lib/Hostile/win.pdf"}));
  }
}

TEST(ArchiveMembers, ATargetTakenStaysAsItWasInEveryMode) {
  struct Case {
    int mode;
    const char* target;
  };
  const Case kCases[] = {{0, "lib/Книги/A/a.pdf"},
                         {1, "lib/Книги_A.pdf"},
                         {2, "lib/Книги_A_=a.pdf"},
                         {3, "lib/a_=Книги_A.pdf"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    for (const bool taken : {false, true}) {
      Fixture f;
      f.settings.placement_mode = c.mode;
      const std::string a = test::RandomBytes(999, 30);
      f.Sources({{"x/a.pdf", a}});
      test::ShellIn(f.dir / "src", "zip -q -r ../in/p.zip .");
      f.Database(DbLine(a, kBooksA));
      if (taken) f.dir.Write(c.target, "mine");
      RecordingHost host;
      const Members seen = f.Run(host);
      ASSERT_EQ(seen.members.size(), 1u);
      EXPECT_EQ(seen.members[0].target, f.dir / c.target);
      if (taken) {
        EXPECT_EQ(seen.members[0].outcome, PlaceOutcome::kExists);
        EXPECT_EQ(ReadFileBytes(f.dir / c.target), "mine");
        EXPECT_EQ(
            host.Messages(),
            std::vector<std::string>{"Ошибка! файл уже существует !(Error) " + (f.dir / c.target)});
      } else {
        EXPECT_EQ(seen.members[0].outcome, PlaceOutcome::kMoved);
        EXPECT_EQ(ReadFileBytes(f.dir / c.target), a);
      }
      EXPECT_TRUE(Leftovers(f.dir / "lib").empty());
    }
  }
}

TEST(ArchiveMembers, SeveralNamesAreOfferedForAMemberAndTheChoiceIsTaken) {
  Fixture f;
  f.settings.offer_several_names = true;
  const std::string a = test::RandomBytes(500, 40);
  f.Sources({{"a.pdf", a}});
  test::ShellIn(f.dir / "src", "zip -q ../in/p.zip a.pdf");
  f.Database(DbLine(a, "First") + DbLine(a, "Second"));
  RecordingHost host;
  host.ScriptChoice(1);
  const Members seen = f.Run(host);
  ASSERT_EQ(host.Showings().size(), 1u);
  EXPECT_EQ(host.Showings()[0].file_path, MemberDisplayName(f.dir / "in/p.zip", "a.pdf"));
  std::vector<std::string> names = host.Showings()[0].names;
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(ReadFileBytes(f.dir / ("lib/" + names[1] + "/a.pdf")), a);
  EXPECT_FALSE(PathExists(f.dir / ("lib/" + names[0])));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Second"}));
}

TEST(ArchiveMembers, TwoMembersOfOneArchiveBoundForOneTargetGiveItToTheFirst) {
  // Both are written before either takes its name: the second finds the name taken then.
  Fixture f;
  const std::string a = test::RandomBytes(600, 51);
  f.Sources({{"one/a.pdf", a}, {"two/a.pdf", a}});
  test::ShellIn(f.dir / "src", "zip -q -r ../in/p.zip .");
  f.Database(DbLine(a, "A"));
  RecordingHost host;
  const Members seen = f.Run(host);
  ASSERT_EQ(seen.members.size(), 2u);
  EXPECT_EQ(seen.members[0].outcome, PlaceOutcome::kMoved);
  EXPECT_EQ(seen.members[1].outcome, PlaceOutcome::kExists);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Ошибка! файл уже существует !(Error) " +
                                                      (f.dir / "lib/A/a.pdf")});
  EXPECT_EQ(ReadFileBytes(f.dir / "lib/A/a.pdf"), a);
  EXPECT_TRUE(Leftovers(f.dir / "lib").empty());
}

TEST(ArchiveMembers, ADryRunReadsAndMakesNothingAndForeseesTheSecondMemberBoundThere) {
  Fixture f;
  const std::string a = test::RandomBytes(600, 50);
  f.Sources({{"one/a.pdf", a}, {"two/a.pdf", a}});
  test::ShellIn(f.dir / "src", "zip -q -r ../in/p.zip .");
  f.Database(DbLine(a, "A"));
  RecordingHost host;
  Members seen;
  IdentifyOptions options;
  options.observer = &seen;
  options.dry_run = true;
  IdentifyFiles(f.settings, host, options);
  ASSERT_EQ(seen.members.size(), 2u);
  EXPECT_EQ(seen.members[0].outcome, PlaceOutcome::kWouldMove);
  EXPECT_EQ(seen.members[1].outcome, PlaceOutcome::kExists);
  EXPECT_FALSE(PathExists(f.dir / "lib"));
}

TEST(ArchiveMembers, WithoutTheOptionAnArchiveIsAFileAsBefore) {
  Fixture f;
  f.settings.look_in_archives = false;
  const std::string a = test::RandomBytes(600, 60);
  f.Sources({{"a.pdf", a}});
  test::ShellIn(f.dir / "src", "zip -q ../in/p.zip a.pdf");
  // The archive itself is recorded: it moves as any file does.
  f.Database(DbLine(a, "A") + DbLine(ReadFileBytes(f.dir / "in/p.zip"), "Zips"));
  RecordingHost host;
  const Members seen = f.Run(host);
  EXPECT_TRUE(seen.members.empty());
  ASSERT_EQ(seen.files.size(), 1u);
  EXPECT_TRUE(PathExists(f.dir / "lib/Zips/p.zip"));
  EXPECT_FALSE(PathExists(f.dir / "lib/A"));
}

TEST(ArchiveMembers, ARecordedArchiveGivesItsMembersFirstThenMovesAsAFile) {
  Fixture f;
  const std::string a = test::RandomBytes(600, 61);
  f.Sources({{"a.pdf", a}});
  test::ShellIn(f.dir / "src", "zip -q ../in/p.zip a.pdf");
  f.Database(DbLine(a, "A") + DbLine(ReadFileBytes(f.dir / "in/p.zip"), "Zips"));
  RecordingHost host;
  const Members seen = f.Run(host);
  ASSERT_EQ(seen.members.size(), 1u);
  EXPECT_EQ(ReadFileBytes(f.dir / "lib/A/a.pdf"), a);
  EXPECT_TRUE(PathExists(f.dir / "lib/Zips/p.zip"));
}

}  // namespace
}  // namespace morvelin
