#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/DatabaseFormat.h"

namespace morvelin {

// The formats a database is written in.
enum class OutputFormat {
  kNative,      // CRC;SIZE;NAME lines in Windows-1251 behind DatabaseHeader: the program's own
  kUtf8,        // the same lines in UTF-8, behind a byte-order mark
  kLogiqx,      // a Logiqx XML DAT: a <game> per record name, a <rom> per file
  kClrMamePro,  // the same in ClrMamePro's syntax
  kSfv,         // "relative/path CRC" lines behind a comment header
};

// "native", "utf8", "logiqx", "clrmamepro", "sfv"; nullopt for any other name.
std::optional<OutputFormat> OutputFormatByName(std::string_view name);
std::string_view OutputFormatName(OutputFormat format);
// The formats a record name is written in Windows-1251 (kNative) rather than UTF-8.
bool WritesCp1251(OutputFormat format);

// One record to write. crc_field and size_field as a native database holds them (CrcText and
// SizeText for a file that was read); name is the record name, levels joined by "\", in
// Windows-1251 for kNative and UTF-8 for the others; file is the file's own name (UTF-8), or
// "" where there is none (a record of a native database).
struct OutRecord {
  std::string_view crc_field;
  std::string_view size_field;
  std::string_view name;
  std::string_view file;
};

// Writes one database through write, which gets the bytes in order. The header is written
// when the writer is made; the lines of kNative, kUtf8 and kSfv as records are added; a DAT's
// games once every record is in (Finish), each game where its first record came, so that the
// roms of one name stand together whatever order they came in.
//
// A record is written exactly or not at all: Refusal says, in English, why a record cannot
// stand in the format as it is ("" when it can); Add takes a record Refusal passed, and
// refuses it too when it clashes with one already added (a DAT game with two roms of one name
// and different content). A record that only repeats one already in a DAT game adds nothing.
class DatabaseWriter {
 public:
  virtual ~DatabaseWriter() = default;
  // Why the record's name or file name cannot be written in this format; needs no CRC.
  [[nodiscard]] virtual std::string Refusal(const OutRecord& record) const = 0;
  // "" when the record is written (or already there), else why it was not.
  virtual std::string Add(const OutRecord& record) = 0;
  // Writes what is still held; called once, after the last Add.
  virtual void Finish() {}
};

using WriteBytes = std::function<void(std::string_view)>;

// header: the DAT header (kLogiqx, kClrMamePro; a field left empty takes a plain default) or
// the SFV comment (its name and date).
std::unique_ptr<DatabaseWriter> MakeDatabaseWriter(OutputFormat format, const DatHeader& header,
                                                   WriteBytes write);

// The rom name a DAT gives a record that has no file name (a record of a native database):
// its CRC-32 in 8 lower-case hex digits, "-", its size in decimal; unique within a game for
// records that differ.
std::string SyntheticRomName(std::uint32_t crc, std::uint64_t size);

// The CRC-32 and size of a native record, when its fields are exactly CrcText and SizeText
// of some value (no other field can match a file, nor be written in a DAT).
std::optional<std::uint32_t> CrcOfField(std::string_view crc_field);
std::optional<std::uint64_t> SizeOfField(std::string_view size_field);

}  // namespace morvelin
