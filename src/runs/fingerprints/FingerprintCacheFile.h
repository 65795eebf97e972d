#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runs/fingerprints/FingerprintCache.h"

namespace morvelin {

// The saved form of a FingerprintCache. All integers little-endian:
//
//   offset size
//        0    8  "MVFPCACH"
//        8    4  format version (kFingerprintCacheVersion)
//       12    4  0 (reserved)
//       16    8  machine tag (MachineTag of the machine that wrote it)
//       24    8  number of entries
//       32    8  length of the body in bytes
//       40    4  CRC-32 of bytes 0 to 39 followed by the body
//       44       body: the entries in bytewise order of their paths, each
//                  varint  bytes its path shares with the previous path
//                  varint  length of the rest of the path, then those bytes
//                  varint  device, inode, size
//                  varint  mtime seconds (zigzag), mtime nanoseconds
//                  varint  ctime seconds (zigzag), ctime nanoseconds
//                  4 bytes the file's CRC-32
//
// Varints are LEB128 (7 bits a byte, low first, high bit set on all but the last byte).
// A file that differs in anything from this layout is not used at all: not in part, because
// an entry read wrong would put a wrong CRC-32 into a database.
inline constexpr std::uint32_t kFingerprintCacheVersion = 1;

// A digest of the machine's identity (64-bit FNV-1a, keyed by the program's name), so that a
// cache copied with a home folder to another machine, whose devices and inodes mean other
// files, is not used there, without the machine's identity being written anywhere.
[[nodiscard]] std::uint64_t MachineTag(std::string_view machine_identity);

// Compacts cache and returns its saved form.
[[nodiscard]] std::string EncodeFingerprintCache(FingerprintCache& cache,
                                                 std::uint64_t machine_tag);
// The cache that bytes hold; nullopt when they are damaged, cut short or longer, of another
// version, or of another machine.
[[nodiscard]] std::optional<FingerprintCache> DecodeFingerprintCache(std::string_view bytes,
                                                                     std::uint64_t machine_tag);

// The cache saved at path; an empty one when there is none or it cannot be used, and when
// it is not a regular file of this user in a folder of this user (MakePrivateFolder's rules),
// or is reached through a symbolic link at its name.
[[nodiscard]] FingerprintCache LoadFingerprintCache(const std::string& path,
                                                    std::uint64_t machine_tag);
// Replaces the file at path with cache's saved form (renamed into place: a reader finds the
// old cache or the new one, never half of one; after a crash the file may be torn, which its
// checksum shows; a symbolic link at path is replaced, not followed), making its folder when
// missing and holding the folder to MakePrivateFolder's rules (no link, the user's own, mode
// 0700). Throws Error when it cannot; nothing is written then.
void SaveFingerprintCache(const std::string& path, FingerprintCache& cache,
                          std::uint64_t machine_tag);

}  // namespace morvelin
