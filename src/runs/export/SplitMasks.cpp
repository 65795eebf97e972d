/*
 * Cuts a semicolon-separated mask list into its pieces, blanks kept.
 */
#include "runs/export/Export.h"

namespace morvelin {

void SplitMasks(std::string_view text, std::vector<std::string>& list) {
  list.clear();
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    if (semi == std::string_view::npos) {
      list.emplace_back(rest);
      return;
    }
    list.emplace_back(rest.substr(0, semi));
    // "a;;b" gives an empty middle piece, but "a;" gives just "a".
    rest = rest.substr(semi + 1);
  }
}

}  // namespace morvelin
