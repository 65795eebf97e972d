#pragma once

#include <string_view>

namespace morvelin {

// Splits 8-bit text into lines the way the settings, mask-list and older-database-list files
// are read: the text ends at its first NUL byte; a line ends at CR LF, at a lone CR or at a
// LF; the last line needs no line end; a text that ends with a line end gives no empty line
// after it; two line ends in a row give an empty line. Lines are views into text, without
// their line ends. The database reader (ForEachRecord, core/RecordLine.h) finds its lines by
// the same rule in its own single pass over the text.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text);
  // The next line, or false when the text is used up.
  bool Next(std::string_view& line);

 private:
  std::string_view rest_;
};

}  // namespace morvelin
