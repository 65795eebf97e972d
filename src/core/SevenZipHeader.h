#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteRanges.h"

namespace morvelin {

class InputFile;

// One file of a 7z's header: what identify needs to know of a member before decompressing
// any of it, its length and the CRC-32 the header stores for it.
struct SevenZipMember {
  static constexpr std::uint64_t kNoFolder = std::numeric_limits<std::uint64_t>::max();

  std::string name;  // UTF-8, from the header's UTF-16 (a lone surrogate becomes U+FFFD)
  std::uint64_t size = 0;
  bool has_crc = false;  // the header stores the CRC-32 of the member's content
  std::uint32_t crc = 0;
  // No content in any block: a folder, an empty file (empty_file) or, in an archive made to
  // update another, a deletion mark (anti).
  bool empty_stream = false;
  bool empty_file = false;
  bool anti = false;
  bool has_attributes = false;
  std::uint32_t attributes = 0;  // Windows attributes; with 0x8000, a Unix mode above bit 16
  // The block (folder, in the format's words) holding its content, from 0 in header order;
  // kNoFolder for an empty stream. Members of one block are decompressed one after another,
  // from the block's start: a solid block.
  std::uint64_t folder = kNoFolder;

  // A folder as 7-Zip tells one: an empty stream that is not an empty file, or the folder
  // attribute, or a Unix mode saying so.
  bool Directory() const;
};

struct SevenZipListing {
  std::vector<SevenZipMember> members;  // in the header's order, which is the archive's
  std::uint64_t folders = 0;            // blocks of packed content
};

// Why a header could not be read. Unsupported: a header this reader does not decode (packed
// with a coder other than copy, LZMA or LZMA2, as an encrypted header is; names kept outside
// the header; a header larger than kMaxSevenZipHeader): not a damaged archive, only one to be
// read another way. Otherwise the archive is damaged (a CRC that does not hold, a count or a
// size that does not fit, bytes past the end).
struct SevenZipError {
  bool unsupported = false;
  std::string reason;
};

// The largest header, packed or decoded, this reader takes: some 500,000 members of a typical
// name's length. Its length comes from the file, which may lie.
inline constexpr std::uint64_t kMaxSevenZipHeader = std::uint64_t{64} << 20;
// The most members a header may list here.
inline constexpr std::uint64_t kMaxSevenZipMembers = std::uint64_t{1} << 20;

// The header of a 7z of file_length bytes, read through read: the signature header at the
// start, the next header it points to, and, where that is an encoded header, the header it
// packs, decoded (copy, LZMA or LZMA2). Every CRC the headers keep of themselves is checked.
// Each member's size comes from the block's sizes, its CRC-32 from the block's digests.
// nullopt, with the reason in error, when the header cannot be read; every count, size and
// nesting is checked against the bytes there are, so that no input makes this loop, allocate
// beyond a few times the header's size, or read past what it was given.
[[nodiscard]] std::optional<SevenZipListing> ReadSevenZipHeader(std::uint64_t file_length,
                                                                const RangeReader& read,
                                                                SevenZipError* error);
// The same for an open file.
[[nodiscard]] std::optional<SevenZipListing> ReadSevenZipHeader(const InputFile& file,
                                                                SevenZipError* error);
// The same for bytes in memory (the fuzz target's).
[[nodiscard]] std::optional<SevenZipListing> ParseSevenZipHeader(std::string_view bytes,
                                                                 SevenZipError* error);

}  // namespace morvelin
