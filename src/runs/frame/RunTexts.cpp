#include "runs/frame/RunTexts.h"

namespace morvelin {

// Texts are built by appending: g++ 12 at -O3 reports a false -Wrestrict overlap for
// "literal" + std::string.
FileStatusText::FileStatusText(std::string_view prefix, std::size_t total) : prefix_(prefix) {
  of_total_.push_back('/');
  of_total_.append(std::to_string(total)).append(" Работа с файлом ");
}

std::string_view FileStatusText::For(std::size_t index, std::string_view path) {
  // std::to_string of a counter stays in the small-string buffer and is faster here than a
  // general to_chars (measured with callgrind, one text per file of a run).
  text_.assign(prefix_).append(std::to_string(index + 1)).append(of_total_).append(path);
  return text_;
}

std::string ExportStatusPrefix(std::string_view mask) {
  std::string prefix = "Ext- ";
  prefix.append(mask).push_back(' ');
  return prefix;
}

}  // namespace morvelin
