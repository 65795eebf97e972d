#include "runs/RunTexts.h"

#include <charconv>

namespace morvelin {

namespace {

void AppendDecimal(std::string& text, std::size_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

}  // namespace

// Texts are built by appending: g++ 12 at -O3 reports a false -Wrestrict overlap for
// "literal" + std::string.
FileStatusText::FileStatusText(std::string_view prefix, std::size_t total) : prefix_(prefix) {
  of_total_.push_back('/');
  AppendDecimal(of_total_, total);
  of_total_.append(" Работа с файлом ");
}

std::string_view FileStatusText::For(std::size_t index, std::string_view path) {
  text_.assign(prefix_);
  AppendDecimal(text_, index + 1);
  text_.append(of_total_).append(path);
  return text_;
}

std::string ExportStatusPrefix(std::string_view mask) {
  std::string prefix = "Ext- ";
  prefix.append(mask).push_back(' ');
  return prefix;
}

}  // namespace morvelin
