#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvelin {

struct IdentRecord;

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

 private:
  friend IdentIndex LoadIdentIndex(const std::vector<std::string>& paths);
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
};

// Builds an index from the files in order; each path used as it stands. Records are numbered
// from 0 across all files. Throws Error (kCannotOpen + path + reason) for a file that cannot
// be opened (missing, a folder, held open for writing, no access, an empty path).
[[nodiscard]] IdentIndex LoadIdentIndex(const std::vector<std::string>& paths);

}  // namespace morvelin
