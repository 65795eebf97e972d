#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ByteRanges.h"

namespace morvelin {

class InputFile;

// What a file's first bytes say it is. Only the content counts: a zip named .cbz, .docx or
// nothing at all is a zip, and a text file named .zip is nothing.
enum class ArchiveKind {
  kNone,
  kZip,         // "PK\3\4" (or an empty zip's end record)
  kSevenZip,    // "7z\xBC\xAF\x27\x1C"
  kRar,         // "Rar!\x1A\x07"
  kTar,         // a ustar or GNU header, or an old tar header whose checksum holds
  kCompressed,  // gzip, bzip2, xz or zstd: a compressed tar, or one compressed file
};

// The bytes a look at a file's kind needs: a tar header is told at offset 257.
inline constexpr std::size_t kArchiveHeadLength = 512;

// The kind the first bytes of a file (up to kArchiveHeadLength of them; fewer for a short
// file) announce.
[[nodiscard]] ArchiveKind ArchiveKindOf(std::string_view head);

// One member as the archive's own directory or header tells it, before any of its content
// is read.
struct ArchiveEntry {
  std::string name;  // as stored: UTF-8 where the format says so, else its bytes
  bool regular = false;
  bool size_known = false;  // a lone compressed file has no stated size
  std::uint64_t size = 0;
  bool encrypted = false;
  bool has_mtime = false;
  std::int64_t mtime_sec = 0;
  long mtime_nsec = 0;
  bool whole_file = false;  // a lone compressed file, which has no member name of its own
};

// Sequential reading of an archive through libarchive: each member's header, then as much of
// its content as the caller wants; what the caller does not read is skipped (for a zip or a
// 7z without decompressing, for a compressed tar by decompressing, as a stream must). The
// file is read with pread on the open InputFile, never through its name again, and never
// written. Not copyable; one thread at a time.
class ArchiveReader {
 public:
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The whole archive, read as the kind its first bytes announce and nothing else: a
  // compressed file is a tar or one member of its own (a zip or a 7z inside it is that
  // member's content, never opened). kZip reads the zip by its central directory (for the
  // listing's oracle; identify reads zip members with OpenZipMember). nullptr, with the reason
  // in error, when libarchive cannot make sense of it.
  static std::unique_ptr<ArchiveReader> Open(const InputFile& file, ArchiveKind kind,
                                             std::string* error);
  // The same for bytes in memory, which must outlive the reader (the fuzz targets' oracle).
  static std::unique_ptr<ArchiveReader> OpenMemory(std::string_view bytes, ArchiveKind kind,
                                                   std::string* error);
  // The bytes [offset, offset + length) of file read as a zip holding one member: the local
  // header at offset and what follows it. For a member found in the zip's central directory.
  static std::unique_ptr<ArchiveReader> OpenZipMember(const InputFile& file, std::uint64_t offset,
                                                      std::uint64_t length, std::string* error);

  enum class Next { kEntry, kEnd, kError };
  // The next member's header; kError with the reason (a damaged archive, a read error).
  Next NextEntry(ArchiveEntry& entry, std::string* error);

  // Up to count bytes of the current member's content: the number read, 0 at its end, nullopt
  // with the reason when the content cannot be read (damaged, encrypted, a read error). A
  // content that does not match the CRC-32 the archive stores for it is read all the same:
  // the caller checks what it reads.
  std::optional<std::size_t> Read(void* buffer, std::size_t count, std::string* error);

  // Whether libarchive found the current member's content, read to its end, unlike the CRC-32
  // the archive stores for it (a 7z's, which it checks).
  bool ContentBeliesStoredCrc() const;

  // The bytes read from the file so far.
  std::uint64_t BytesRead() const;

  struct State;

 private:
  explicit ArchiveReader(std::unique_ptr<State> state);
  std::optional<std::size_t> ReadBlocks(void* buffer, std::size_t count, std::string* error);
  std::unique_ptr<State> state_;
};

// Reads up to kArchiveHeadLength bytes from the start of file for ArchiveKindOf; "" when the
// read fails.
std::string ArchiveHead(const InputFile& file);

// Whether the RAR5 file header of the member named name marks its data encrypted (holds an
// encryption record), looked for in the blocks from offset on (0: the archive's start, past
// its signature), passing over at most a few blocks that are not file headers (the main
// header, service headers). libarchive reads such a header but passes over that record, and
// gives the ciphertext as the member's content. false when the blocks there cannot be read or
// the file header found is not of name.
[[nodiscard]] bool Rar5MemberEncrypted(const RangeReader& read, std::uint64_t offset,
                                       std::string_view name);

}  // namespace morvelin
