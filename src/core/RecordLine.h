#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvelin {

// Database texts here are 8-bit Windows-1251 bytes, kept and compared as they are.

// fill in front of text until it has width characters; a longer text is returned unchanged.
std::string PadLeft(char fill, std::string_view text, std::size_t width);

// Length as decimal, zero-padded to 12 (more digits from 10^12 bytes on; never cut).
std::string SizeText(std::uint64_t length);
// CRC as unsigned decimal, zero-padded to 11: always 11 characters, always a leading "0".
std::string CrcText(std::uint32_t crc);
// crc_text immediately followed by size_text.
std::string RecordKey(std::string_view crc_text, std::string_view size_text);

// The fixed header line every written database begins with, CR LF included (150 bytes,
// cp1251). It begins with "//", so readers skip it.
std::string_view DatabaseHeader();

// crc_text ";" size_text ";" name CR LF; name written unchanged.
std::string FormatRecordLine(std::string_view crc_text, std::string_view size_text,
                             std::string_view name);

// One record cut from a database line. The fields view the line passed to ParseRecordLine
// and live as long as it does; none is trimmed, validated or converted.
struct IdentRecord {
  std::string_view CrcField;
  std::string_view SizeField;
  std::string_view NameField;
};

// The reader's cutting rule. Skips (nullopt) a line with 25 characters or fewer once bytes
// <= 0x20 are trimmed from both ends, and a line whose own first two characters are "//".
// Otherwise fields are cut from the untrimmed line at its first two ";" (missing ";" give
// empty leading fields; further ";" belong to the name).
[[nodiscard]] std::optional<IdentRecord> ParseRecordLine(std::string_view line);

}  // namespace morvelin
