// How a member is named in messages, reports and journals, and which file name it is given.
#include "core/MemberNames.h"

#include <gtest/gtest.h>

namespace morvelin {
namespace {

TEST(MemberNames, TheDisplayNameReadsBackWhateverEitherSideHolds) {
  struct Case {
    const char* archive;
    const char* member;
    const char* shown;
  };
  // Only the member part is escaped: ":" and "\" get a backslash there, so the last bare "::" is
  // the separator. In "end:::\:start" that leaves "end:" as the archive.
  const Case kCases[] = {
      {"pack.zip", "Книги/a.pdf", "pack.zip::Книги/a.pdf"},
      {"a::b.zip", "x::y", "a::b.zip::x\\:\\:y"},
      {"end:", ":start", "end:::\\:start"},
      {"w.zip", "dir\\file:.txt", "w.zip::dir\\\\file\\:.txt"},
      {"e.zip", "", "e.zip::"},
      {"slash\\", "\\", "slash\\::\\\\"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(MemberDisplayName(c.archive, c.member), c.shown);
    const auto back = SplitMemberDisplayName(c.shown);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, c.archive);
    EXPECT_EQ(back->second, c.member);
  }
  // MemberDisplayName writes none of these: one has no "::", one a colon without its backslash,
  // one a backslash with nothing after it.
  for (const char* not_shown : {"plain/path.pdf", "a.zip::bare:colon", "a.zip::dangling\\"})
    EXPECT_FALSE(SplitMemberDisplayName(not_shown)) << not_shown;
}

TEST(MemberNames, OnlyTheLastPieceOfAMemberNameIsEverAFileName) {
  struct Case {
    const char* member;
    const char* file_name;
  };
  // Both "/" and "\" end a piece. A control byte counts only in the last piece, where it empties
  // the result, as "." and ".." do; "..." is an ordinary name.
  const Case kCases[] = {
      {"a.pdf", "a.pdf"},
      {"Книги/Справочник/a.pdf", "a.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/abs/olute.txt", "olute.txt"},
      {"C:\\Windows\\win.ini", "win.ini"},
      {"mixed/dir\\x.doc", "x.doc"},
      {"ctl\x01/ok.txt", "ok.txt"},
      {"..", ""},
      {"a/..", ""},
      {"a\\..", ""},
      {"a/.", ""},
      {"folder/", ""},
      {"", ""},
      {"line\nbreak.txt", ""},
      {"esc\x1b[2J.txt", ""},
      {"del\x7f.txt", ""},
      {"...", "..."},
  };
  for (const Case& c : kCases) EXPECT_EQ(MemberFileName(c.member), c.file_name) << c.member;
}

TEST(MemberNames, ALoneCompressedFileIsNamedByItsOwnNameLessTheSuffix) {
  EXPECT_EQ(WholeFileMemberName("/in/report.pdf.gz"), "report.pdf");
  EXPECT_EQ(WholeFileMemberName("in/data.XZ"), "data");
  // One suffix goes, so ".tar" stays.
  EXPECT_EQ(WholeFileMemberName("a.tar.zst"), "a.tar");
  EXPECT_EQ(WholeFileMemberName("b.bz2"), "b");
  EXPECT_EQ(WholeFileMemberName("noext"), "noext");
  // Cutting the suffix here would leave an empty name, so it is kept.
  EXPECT_EQ(WholeFileMemberName(".gz"), ".gz");
}

}  // namespace
}  // namespace morvelin
