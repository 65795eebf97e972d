/*
 * Checks against a table how SplitMasks cuts a mask list: each semicolon ends a piece, even an
 * empty one, and text after the last semicolon forms a piece only if there is some.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runs/export/Export.h"

namespace morvelin {
namespace {

TEST(SplitMasks, CutsAtEverySemicolonKeepingEmptyPiecesAndBlanks) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"empty text", "", {}},
      {"one mask", "*.*", {"*.*"}},
      {"two masks", "*.pdf;*.djvu", {"*.pdf", "*.djvu"}},
      {"one trailing ; adds nothing", "*.pdf;", {"*.pdf"}},
      {"two trailing ; add one empty", "*.pdf;;", {"*.pdf", ""}},
      {";; in the middle", "a;;b", {"a", "", "b"}},
      {"leading ;", ";a", {"", "a"}},
      {"only ;", ";", {""}},
      {"blanks stay", " *.pdf ; *.djvu\t", {" *.pdf ", " *.djvu\t"}},
      {"repeats stay", "*.*;*.*", {"*.*", "*.*"}},
      {"cyrillic", "Отчёт*.doc;*.тхт", {"Отчёт*.doc", "*.тхт"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so that a split which merely appended would fail, even for empty text,
    // where the list must end up empty.
    std::vector<std::string> list = {"left over from before"};
    SplitMasks(c.text, list);
    EXPECT_EQ(list, c.pieces);
  }
}

}  // namespace
}  // namespace morvelin
