#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Extraction.h"

namespace morvelin {

class IdentIndex;

// A member of an archive that the index has a record for: what the archive states of it.
struct FoundMember {
  std::size_t number = 0;  // its place among the archive's entries, from 1
  std::string name;        // as stored (a lone compressed file: WholeFileMemberName)
  MemberFacts facts;       // size and CRC-32 as matched, and the archive's mtime
};

// Told what a look into one archive finds, member by member, in the archive's order.
class MemberVisitor {
 public:
  virtual ~MemberVisitor() = default;
  // A member whose (size, CRC-32) key the index holds, found at key position position.
  // content gives the member's bytes, once, during this call only.
  virtual void Matched(const FoundMember& member, std::size_t position, MemberContent& content) = 0;
  // Before the first Matched of a zip, every member it is going to be told of, in order:
  // their journal intents can share one sync. A member so told may still not be matched (its
  // local header says it is encrypted, or the archive turns out damaged).
  virtual void Ahead(const FoundMember& /*member*/, std::size_t /*position*/) {}
  // Something in the archive keeps members from being looked at: message names the archive
  // or the member, reason says why (English).
  virtual void Problem(std::string_view message, std::string_view reason) = 0;
};

// What one look cost.
struct ArchiveLook {
  bool archive = false;          // the file's first bytes named an archive kind
  std::size_t entries = 0;       // entries listed
  std::size_t decompressed = 0;  // members whose content was read to learn their CRC-32
};

// Looks into the file at path when its first bytes say it is an archive (ArchiveKindOf), and
// tells visitor of every regular member whose length a record has and then whose (length,
// CRC-32) key one has, never touching the archive itself:
// - a zip: its central directory gives every member's length and CRC-32, so only members
//   whose key is recorded are read at all (through libarchive, from their local header);
// - a tar (plain or compressed), a 7z, a rar: libarchive's one pass over the archive gives
//   each member's length from its header; only members whose length is recorded are
//   decompressed, each once, to learn their CRC-32 (so a solid 7z block is decompressed once);
//   a member so read waits in memory, or beyond 16 MiB in a file without a name, until it is
//   placed;
// - a lone compressed file is one member, whose length is known only once decompressed: it is
//   read at most to the largest length a record has.
// An encrypted member whose key (or, where no CRC-32 is stored, whose length) is recorded is
// one Problem; a damaged archive is one Problem, and what was found before the damage stays
// found. Archives inside archives are members like any other, never opened. A file that
// cannot be opened is one Problem.
ArchiveLook LookIntoArchive(const std::string& path, const IdentIndex& index,
                            MemberVisitor& visitor);

// The messages of a look into archives; the archive's or the member's name follows.
// A damaged archive, or a file that cannot be opened to be looked into.
inline constexpr std::string_view kArchiveNotReadMessage =
    "Архив не прочитан, файлы в нём не просмотрены!(Error) ";
inline constexpr std::string_view kMemberEncryptedMessage =
    "Файл в архиве зашифрован, пропущен!(Error) ";
inline constexpr std::string_view kMemberFailedMessage =
    "Ошибка извлечения файла из архива!(Error) ";

}  // namespace morvelin
