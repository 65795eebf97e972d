/*
 * Turns a file or bytes in memory into a callable that yields exactly the range asked for, or
 * false.
 */
#include "platform/ByteRanges.h"

#include <optional>

#include "platform/InputFile.h"

namespace morvelin {

RangeReader RangesOf(const InputFile& file) {
  const std::uint64_t length = file.Length();
  return [&file, length](std::uint64_t offset, std::size_t count, std::string& out) {
    // Subtracting cannot wrap as offset + count could: length 100, offset 90, count 20 gives 20 >
    // 10, refused.
    if (offset > length || count > length - offset) return false;
    out.resize(count);
    std::size_t have = 0;
    while (have < count) {
      const std::optional<std::size_t> n =
          file.ReadAt(out.data() + have, count - have, offset + have);
      // Without the zero test a file that shrank would loop forever; out is left partly filled.
      if (!n || *n == 0) return false;
      have += *n;
    }
    return true;
  };
}

RangeReader RangesOf(std::string_view bytes) {
  return [bytes](std::uint64_t offset, std::size_t count, std::string& out) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    // Unchecked, substr would quietly shorten a count past the end.
    out.assign(bytes.substr(static_cast<std::size_t>(offset), count));
    return true;
  };
}

}  // namespace morvelin
