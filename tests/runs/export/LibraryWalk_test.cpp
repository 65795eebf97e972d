#include "runs/export/LibraryWalk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvelin {
namespace {

// Every level of a record name either comes out exactly (in cp1251, levels joined by "\") or
// refuses the name, naming the outermost level that cannot be held and why.
TEST(LibraryRecordName, IsExactOrRefusedNamingTheOutermostLevel) {
  const std::string root = "/lib";
  // Each case is tried with both spellings of the root, and a fresh RefusedName is made for each
  // try.
  const struct Case {
    const char* label;
    std::string folder;  // below the root, native
    // An engaged empty string means the file lies directly in the root and has an empty name;
    // nullopt means the name is refused. The two must not be confused.
    std::optional<std::string> name;
    // Runs from below the root through the bad level and stops there: "ok/Ελληνικά/deeper" is
    // refused at "ok/Ελληνικά".
    std::string refused_level;  // below the root, when refused
    std::string why;
  } cases[] = {
      {"directly in the root", "", "", "", ""},
      {"ASCII levels", "Books/Deep", "Books\\Deep", "", ""},
      {"Cyrillic", "Книги/Кнут", "\xCA\xED\xE8\xE3\xE8\\\xCA\xED\xF3\xF2", "", ""},
      {"signs and blanks kept", " a;b ~ ", " a;b ~ ", "", ""},
      {"the code page's undefined byte", "\xC2\x98", "\x98", "", ""},
      {"CR LF and a forged record",
       "Books\r\n04235570299;000003018508;Injected\\Evil",
       {},
       "Books\r\n04235570299;000003018508;Injected\\Evil",
       "a line break"},
      {"a lone LF", "a\nb/c", {}, "a\nb", "a line break"},
      {"a tab", "a\tb", {}, "a\tb", "a control character (0x09)"},
      {"0x01", "x/\x01", {}, "x/\x01", "a control character (0x01)"},
      {"DEL", "del\x7F", {}, "del\x7F", "a control character (0x7F)"},
      {"Chinese", "书籍", {}, "书籍", "a character Windows-1251 cannot encode (U+4E66)"},
      {"Greek below a good level",
       "ok/Ελληνικά/deeper",
       {},
       "ok/Ελληνικά",
       "a character Windows-1251 cannot encode (U+0395)"},
      {"the first bad level wins",
       "书/\n",
       {},
       "书",
       "a character Windows-1251 cannot encode (U+4E66)"},
      {"bytes that are not UTF-8 stand as 8-bit text", "\xCA\xED\xE8\xE3\xE8/caf\xE9",
       "\xCA\xED\xE8\xE3\xE8\\caf\xE9", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& given : {root, root + "/"}) {
      // With the root given as "/lib/", "Books/Deep" becomes "/lib//Books/Deep/file.pdf", yet the
      // expected name is still "Books\Deep": the doubled slash adds no empty level, and the file's
      // own name is left out.
      const std::string path = given + "/" + (c.folder.empty() ? "" : c.folder + "/") + "file.pdf";
      RefusedName refused;
      EXPECT_EQ(LibraryRecordName(path, given, &refused), c.name);
      // The yes-or-no check must agree with the full conversion on every case.
      EXPECT_EQ(LibraryNameHolds(path, given), c.name.has_value());
      if (c.name) continue;
      // The refused folder keeps the root as it was given, so "/lib/" yields "/lib//" before the
      // level.
      EXPECT_EQ(refused.folder, given + "/" + c.refused_level);
      EXPECT_EQ(refused.why, c.why);
    }
  }
}

}  // namespace
}  // namespace morvelin
