#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DatabaseFormat.h"
#include "core/TextEncodings.h"

namespace morvelin {

struct IdentRecord;

// How a record's NameField is written: the 8-bit Windows-1251 bytes of the program's own
// databases, or UTF-8 (a UTF-8 database, a DAT, or a database read in another encoding,
// which is decoded). Either way the name is what the database says, byte for byte or
// character for character; nothing is ever replaced.
enum class NameEncoding : std::uint8_t { kCp1251, kUtf8 };

// One database file as the index read it.
struct LoadedDatabase {
  std::string path;
  DatabaseFormat format = DatabaseFormat::kNative;
  NameEncoding names = NameEncoding::kCp1251;
  std::optional<TextEncoding> forced;  // the encoding it was read in when one was forced
  std::size_t first_record = 0;        // its records are first_record .. first_record + records - 1
  std::size_t records = 0;
  // DATs: roms left out because they carry no CRC-32, or belong to a game whose name has a
  // ".." level (placed nowhere, as a record of the program's own databases with such a name
  // is placed nowhere); and the DAT's header.
  std::size_t without_crc = 0;
  std::size_t parent_pieces = 0;
  DatHeader header;
};

// Text of a database whose fault ends the loading: "Ошибка в базе \"<path>\": line N: why".
inline constexpr const char* kMalformedDatabase = "Ошибка в базе";

// The in-memory index of one or more identification database files. Loaded once, then only
// read. The files' text is held once; the lists view into it.
//
// Index order (sorting and searching): case-insensitive over cp1251 bytes (FoldCp1251); for
// digit-only texts this is plain character order, a prefix sorting first. The equal-key walk
// compares exactly, byte for byte.
class IdentIndex {
 public:
  IdentIndex() = default;
  IdentIndex(IdentIndex&&) noexcept = default;
  IdentIndex& operator=(IdentIndex&&) noexcept = default;

  struct FindResult {
    bool found = false;
    std::size_t position = 0;  // meaningful only when found
  };

  // Some SizeList entry compares equal to size_text under the index order.
  [[nodiscard]] bool HasSize(std::string_view size_text) const;
  // Bisection over KeyList that stops at the first probe comparing equal.
  [[nodiscard]] FindResult FindKey(std::string_view key) const;
  // KeyList positions whose key equals key exactly: position, the equal ones after it in
  // ascending order, then those before it in descending order.
  [[nodiscard]] std::vector<std::size_t> SameKeyPositions(std::string_view key,
                                                          std::size_t position) const;
  // Another KeyList entry beside position has key too: SameKeyPositions would name more than
  // one, told without gathering them.
  [[nodiscard]] bool KeyShared(std::string_view key, std::size_t position) const;
  // NameField of the record attached to KeyList entry position.
  [[nodiscard]] std::string_view NameAtKey(std::size_t position) const;

  std::size_t RecordCount() const;
  // Key text (CrcField followed by SizeField) of KeyList entry position, and its record number.
  std::string KeyTextAt(std::size_t position) const;
  std::size_t RecordAtKey(std::size_t position) const;
  // The fields of record number record (from 0, in file order), viewing the index's text.
  // Requires: record < RecordCount().
  IdentRecord RecordAt(std::size_t record) const;

  // The database files in the order read, with their formats.
  const std::vector<LoadedDatabase>& Databases() const { return databases_; }
  // The database record number record comes from. Requires: record < RecordCount().
  const LoadedDatabase& DatabaseOf(std::size_t record) const;
  NameEncoding NameEncodingOf(std::size_t record) const { return DatabaseOf(record).names; }
  // The record's NameField as native (UTF-8) text.
  std::string NativeName(std::size_t record) const;
  // The file name a DAT gives the record's rom (UTF-8); "" for a record of a native database.
  std::string_view RomName(std::size_t record) const;

 private:
  friend IdentIndex LoadIdentIndex(const std::vector<std::string>& paths,
                                   std::optional<TextEncoding> encoding);
  // The layout below is the implementation's own (IdentIndex.cpp) and may change freely.

  // CrcField and SizeField of one record, viewing texts_.
  struct Record {
    const char* crc;
    const char* size;
    std::uint32_t crc_length;
    std::uint32_t size_length;
  };
  // One entry of SizeList or KeyList. prefix codes the first folded bytes of the text so that
  // comparing two codes orders the texts wherever the codes differ; only entries with equal
  // codes are compared by their texts.
  struct Entry {
    std::uint64_t prefix;
    std::uint32_t record;
    std::uint32_t tag;  // text length (capped) and whether prefix holds digits only
  };

  std::vector<std::string> texts_;       // each file's content, read once
  std::vector<std::string_view> names_;  // NameList, in record order
  std::vector<Record> records_;          // in record order
  std::vector<Entry> sizes_;             // SizeList, sorted
  std::vector<Entry> keys_;              // KeyList, sorted
  // Where each stretch of prefix codes begins in a sorted list: the entries whose codes lie
  // below a stretch compare below every text whose code lies in it, those above it above.
  // A search compares only the entries of the sought code's stretch, a few, and knows the
  // answer of every other probe without reading its entry, so it probes as a bisection over
  // the whole list does and stops where that stops.
  struct Stretches {
    std::uint64_t low = 0;              // the first entry's code
    int shift = 0;                      // code - low, shifted right by it, is the stretch
    std::vector<std::uint32_t> starts;  // starts[k]: the first entry of stretch k or above
  };
  Stretches size_stretches_, key_stretches_;
  std::vector<LoadedDatabase> databases_;
  // The DATs' records, as their readers gave them; a rom's name follows its SizeField.
  std::deque<std::string> dat_text_;
};

// Builds an index from the files in order; each path used as it stands. Records are numbered
// from 0 across all files. Each file's format is told by its content (DetectDatabaseFormat):
// a native database gives its records by the cutting rule, in Windows-1251 (or UTF-8 behind a
// byte-order mark); a DAT gives one record per rom with a CRC-32: CrcText and SizeText of its
// crc and size, its game's name as NameField (both "\" and "/" separate levels there, as in
// every NameField), its own name beside it (RomName). encoding, when given, is the text
// encoding of every file (a native one is then decoded from it). Throws Error (kCannotOpen +
// path + reason) for a file that cannot be opened (missing, a folder, held open for writing,
// no access, an empty path), and Error (kMalformedDatabase + path + "line N: why") for a DAT
// that is malformed or hostile: nothing of it is used.
[[nodiscard]] IdentIndex LoadIdentIndex(const std::vector<std::string>& paths,
                                        std::optional<TextEncoding> encoding = std::nullopt);

}  // namespace morvelin
