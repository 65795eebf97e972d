/*
 * Hands out the lines of a text one at a time as views, with rest_ shrinking past each line and
 * its end until it is empty.
 */
#include "core/Lines.h"

#include <cstring>

namespace morvelin {

LineSplitter::LineSplitter(std::string_view text) : rest_(text) {
  if (const auto nul = rest_.find('\0'); nul != std::string_view::npos)
    rest_ = rest_.substr(0, nul);
}

bool LineSplitter::Next(std::string_view& line) {
  if (rest_.empty()) return false;
  const char* begin = rest_.data();
  const std::size_t size = rest_.size();
  std::size_t end = 0;
  // memchr for both ends is faster than a byte loop on long database files.
  const void* lf = std::memchr(begin, '\n', size);
  const std::size_t lf_at = lf ? static_cast<const char*>(lf) - begin : size;
  // Searching only up to the LF keeps a CR of a later line out. For "a\r\nb" the LF is at 2 and
  // the CR at 1, so the line is "a" and 3 bytes are skipped.
  const void* cr = std::memchr(begin, '\r', lf_at);
  end = cr ? static_cast<const char*>(cr) - begin : lf_at;
  line = rest_.substr(0, end);
  std::size_t skip = end;
  if (end < size) {
    skip = end + 1;
    if (rest_[end] == '\r' && skip < size && rest_[skip] == '\n') ++skip;
  }
  rest_ = rest_.substr(skip);
  return true;
}

}  // namespace morvelin
