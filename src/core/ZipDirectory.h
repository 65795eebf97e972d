#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteRanges.h"

namespace morvelin {

class InputFile;

// One entry of a zip's central directory: what identify needs to know of a member before
// reading any of its content, its length and the CRC-32 the zip stores for it.
struct ZipMember {
  std::string name;  // the bytes as stored (UTF-8 when flag bit 11 is set)
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;  // of its local header in the file, a prepended stub counted
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t external_attributes = 0;
  std::uint8_t made_by_system = 0;  // the high byte of "version made by" (3: Unix)

  bool Encrypted() const { return (flags & 1u) != 0; }
  // Not a folder (a name ending in "/", a Unix mode saying so, or made on MS-DOS's file
  // system with the folder attribute) and not a link (a Unix mode saying so; its content is
  // its target's path).
  bool RegularFile() const;
};

// The central directory of a zip of file_length bytes, read through read: the end record
// (searched for in the last 64 KiB and 22 bytes), the zip64 end record where the end record
// points to one, then every directory entry, with its zip64 extra field for the values that
// do not fit in 32 bits. Offsets are corrected when the directory does not lie where the end
// record says but right before it (a stub prepended to the zip, as self-extracting archives
// have). nullopt, with the reason in error, when no end record is found or the directory is
// damaged (a wrong signature, an entry that runs past the directory, fewer entries than
// announced): such a zip is not trusted at all.
[[nodiscard]] std::optional<std::vector<ZipMember>> ReadZipDirectory(std::uint64_t file_length,
                                                                     const RangeReader& read,
                                                                     std::string* error);
// The same for an open file.
[[nodiscard]] std::optional<std::vector<ZipMember>> ReadZipDirectory(const InputFile& file,
                                                                     std::string* error);
// The same for bytes in memory (the fuzz target's).
[[nodiscard]] std::optional<std::vector<ZipMember>> ParseZipDirectory(std::string_view bytes,
                                                                      std::string* error);

// The bytes from a member's local header at most to the end of its data descriptor, as far
// as the central directory tells: the range ArchiveReader::OpenZipMember reads. The local
// header's own name and extra lengths (which may differ from the directory's) are read
// through read; nullopt when the local header is not there.
[[nodiscard]] std::optional<std::uint64_t> ZipMemberSpan(const ZipMember& member,
                                                         std::uint64_t file_length,
                                                         const RangeReader& read);

}  // namespace morvelin
