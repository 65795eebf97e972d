#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Extraction.h"
#include "core/ZipDirectory.h"
#include "platform/FileIdentity.h"

namespace morvelin {

class IdentIndex;
class InputFile;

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

// A member of a zip written ahead of its archive's turn, under a hidden name.
struct StagedMember {
  std::size_t number = 0;     // its place among the archive's entries, from 1
  std::string target;         // the target it was written for
  std::string temporary;      // its hidden file: in the target's folder or one above it
  MemberFacts facts;          // the directory's length and CRC-32, the local header's time
  ExtractionWritten written;  // a valid pending once written and checked (StageExtracted)
};

// A zip looked into ahead of its turn: what its directory said when it was read, and the
// members chosen to be written ahead, in the archive's order.
struct ZipStage {
  FileIdentity identity;  // the archive's when its directory was read
  std::vector<ZipMember> directory;
  std::vector<StagedMember> members;  // by number, ascending
  StagedMember* Find(std::size_t number);
};

// A member written ahead (ZipStage), as LookIntoArchive gives it at its turn: the visitor
// takes its file over (Member().written). Read reads it afresh from the archive, for a
// visitor that has to write it anew after all.
class StagedContent final : public MemberContent {
 public:
  StagedContent(StagedMember& member, const InputFile& file, const ZipMember& entry)
      : member_(member), file_(file), entry_(entry) {}
  ~StagedContent() override;
  StagedMember& Member() { return member_; }
  std::optional<std::size_t> Read(void* buffer, std::size_t count, std::string* reason) override;

 private:
  StagedMember& member_;
  const InputFile& file_;
  const ZipMember& entry_;
  std::unique_ptr<MemberContent> afresh_;
};

// The first half of a look into a zip, ahead of its turn: the file at path when it is a zip
// whose directory reads, with that directory, and each regular member not encrypted whose
// (length, CRC-32) key index holds, with its key position, in the archive's order. nullopt
// for any other file, or one that cannot be read: its turn looks into it as usual.
struct ZipHit {
  FoundMember member;
  std::size_t position = 0;
};
std::optional<ZipStage> ReadZipStage(const std::string& path, const IdentIndex& index,
                                     std::vector<ZipHit>& hits);

// Writes the stage's members (StageExtracted), reading them from the archive at path while it
// is still the file whose directory was read; a member whose local header says it is
// encrypted, or that cannot be read or written, is left unwritten (its turn reads it again
// and says why). Any thread; one stage at a time.
void WriteZipStage(const std::string& path, ZipStage& stage);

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
// - a 7z: its header (SevenZipHeader.h) gives every member's length and stored CRC-32, so
//   only members whose key is recorded are decompressed, through libarchive, one pass for the
//   members of each block that holds any, stopping after the last of them: a block is
//   decompressed at most once and at most up to there, a block holding none never, and an
//   archive none of whose keys is recorded not at all. A header the reader refuses
//   (encrypted, packed by a coder it does not decode) is read as a rar is:
// - a tar (plain or compressed), a rar (and a 7z so refused): libarchive's one pass over the
//   archive gives each member's length from its header; only members whose length is
//   recorded are decompressed, each once, to learn their CRC-32 (so a solid block is
//   decompressed once); a member so read waits in memory, or beyond 16 MiB in a file without
//   a name, until it is placed;
// - a lone compressed file is one member, whose length is known only once decompressed: it is
//   read at most to the largest length a record has.
// An encrypted member whose key (or, where no CRC-32 is stored, whose length) is recorded is
// one Problem; a member whose content is not what its stored CRC-32 says is offered as what
// it says, and the extraction finds it wrong; a damaged archive is one Problem, and what was
// found before the damage stays found. Archives inside archives are members like any other,
// never opened. A file that cannot be opened is one Problem.
// stage, when given, is the zip's look taken ahead (ReadZipStage): while the file is still the
// one it read, its directory stands for the file's, and each member it holds written is
// Matched with a StagedContent, without a byte of the archive read again; a file changed since
// has the stage's members dropped (their hidden files removed) before anything is told.
ArchiveLook LookIntoArchive(const std::string& path, const IdentIndex& index,
                            MemberVisitor& visitor, ZipStage* stage = nullptr);

// The messages of a look into archives; the archive's or the member's name follows.
// A damaged archive, or a file that cannot be opened to be looked into.
inline constexpr std::string_view kArchiveNotReadMessage =
    "Архив не прочитан, файлы в нём не просмотрены!(Error) ";
inline constexpr std::string_view kMemberEncryptedMessage =
    "Файл в архиве зашифрован, пропущен!(Error) ";
inline constexpr std::string_view kMemberFailedMessage =
    "Ошибка извлечения файла из архива!(Error) ";

}  // namespace morvelin
