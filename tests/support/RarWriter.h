#pragma once

// rar archives made in the tests, for want of a rar program on a Debian machine: written
// from the archive layouts their author publishes, RAR 5.0's and the older one of RAR 1.5 to
// 4.x, with every member stored (nothing else can be produced without the program). Header
// CRCs and data CRC-32s are right unless a member asks for a wrong one, so a reader that
// checks them reads these archives as it reads the real thing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvelin::test {

enum class RarVersion {
  kRar4,  // marker "Rar!\x1A\x07\x00", 16-bit header CRCs, MS-DOS times
  kRar5,  // marker "Rar!\x1A\x07\x01\x00", variable-length integers, 32-bit header CRCs
};

struct RarMember {
  std::string name;  // UTF-8, parts separated by '/' (written as the format wants it)
  std::string content;
  std::int64_t mtime = 1700000000;  // seconds since 1970; RAR4 keeps even seconds, local time
  bool folder = false;              // a folder entry: no content
  // RAR5 only: a service header (a comment's "CMT", say) instead of a file header, its content
  // the service's data; readers pass over it.
  bool service = false;
  // Marked as encrypted: RAR5 gets an AES-256 encryption record, RAR4 the password flag and a
  // salt. The data stands in for ciphertext as a reader meets it: the content scrambled and
  // padded to AES's 16-byte blocks, so longer than the unpacked size the header states
  // unless that is a multiple of 16.
  bool encrypted = false;
  std::optional<std::uint32_t> stated_crc;  // a data CRC-32 other than the content's
};

// The whole archive: marker, main header, one header (and its data) per member in order,
// end of archive.
std::string RarArchive(RarVersion version, const std::vector<RarMember>& members);

// Every file and folder below root (names relative to it, '/' between parts, in sorted
// order), each with its modification time: what `rar a -r` would be given.
std::vector<RarMember> RarMembersOf(const std::string& root);

}  // namespace morvelin::test
