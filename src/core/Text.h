#pragma once

#include <string_view>

namespace morvelin {

// A blank is any byte from 0x00 to 0x20: the space and every control character below it (tab,
// CR, LF, NUL ...). 0x7F and the cp1251 no-break space 0xA0 are no blanks. The database reader
// trims lines of blanks for its 25-character rule (kMaxNonRecordLength, core/RecordLine.h).
constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// text without the blanks at either end; a view into text.
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace morvelin
