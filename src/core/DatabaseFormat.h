#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/TextEncodings.h"

namespace morvelin {

// The formats a database is read in, told apart by its content, never by its file name.
enum class DatabaseFormat {
  kNative,      // CRC;SIZE;NAME lines in Windows-1251: the program's own, and every file that is
                // none of the others
  kNativeUtf8,  // the same lines in UTF-8, behind a byte-order mark
  kLogiqx,      // a Logiqx XML DAT: <datafile> with <game name> or <machine name> holding <rom>
  kClrMamePro,  // a ClrMamePro DAT: game ( name ... rom ( name ... size ... crc ... ) )
};

// The format's name as reports show it: "native Windows-1251", "native UTF-8",
// "Logiqx XML DAT", "ClrMamePro DAT".
std::string_view DatabaseFormatName(DatabaseFormat format);

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The format of a database text, from its first bytes: after an optional UTF-8 byte-order
// mark and blanks, "<" (an XML declaration, a DOCTYPE, a comment or the element itself) is a
// Logiqx DAT, and a word such as "clrmamepro", "game" or "machine" followed by "(" is a
// ClrMamePro DAT; otherwise a byte-order mark makes it native UTF-8, and anything else is
// native Windows-1251.
DatabaseFormat DetectDatabaseFormat(std::string_view text);

// The header of a DAT, UTF-8 (empty fields where the DAT has none).
struct DatHeader {
  std::string name, description, version, date, author, homepage;
};

// One rom of a DAT: the game (or machine) it belongs to, its own name (both UTF-8, as the DAT
// spells them), its size and CRC-32.
struct DatRom {
  std::string_view game;
  std::string_view rom;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// What reading a DAT found. ok false: the DAT is malformed or hostile; line (from 1) and
// reason (English) say where and why, and nothing it gave is to be used.
struct DatRead {
  bool ok = true;
  std::size_t line = 0;
  std::string reason;
  DatHeader header;
  std::size_t roms = 0;           // given to on_rom
  std::size_t without_crc = 0;    // roms with no CRC-32 (a "nodump"), left out
  std::size_t parent_pieces = 0;  // roms of a game whose name has a ".." level, left out
};

// Called for each usable rom, in the DAT's order. The views live until the call returns.
using OnDatRom = std::function<void(const DatRom&)>;

// The longest value (an attribute, a name, a header text) a DAT reader takes, and the
// deepest nesting: a DAT is plain and flat, so anything beyond these is refused as hostile
// before it can cost memory or time.
inline constexpr std::size_t kMaxDatValue = 1 << 20;
inline constexpr std::size_t kMaxDatDepth = 64;

// Reads a Logiqx XML DAT with expat: no entity is declared or expanded (a DAT declaring one is
// refused), no external entity or DTD is ever fetched or read (a DOCTYPE naming the Logiqx
// DTD by URL is read as usual). encoding, when given, overrides the XML declaration's.
DatRead ReadLogiqx(std::string_view text, std::optional<TextEncoding> encoding,
                   const OnDatRom& on_rom);

// Reads a ClrMamePro DAT: UTF-8 (a byte-order mark is skipped) unless encoding says
// otherwise; a text that is not UTF-8 then is refused rather than guessed at.
DatRead ReadClrMamePro(std::string_view text, std::optional<TextEncoding> encoding,
                       const OnDatRom& on_rom);

// Whether a game name has a level ".." (levels split at "\" and "/"): such a name would lead
// out of any folder it is placed in.
bool HasParentLevel(std::string_view name);

// What keeps a UTF-8 name from standing in a DAT or a native record as it is: "" when
// nothing does, else in English "a control character (0x0A)" (CR, LF and the other control
// characters end or break a line, and no reader keeps them), "bytes that are not UTF-8".
std::string NameFault(std::string_view name);

// Parses a DAT's size (decimal digits, at most 2^64 - 1) and CRC-32 (1 to 8 hex digits, either
// case, an optional "0x").
std::optional<std::uint64_t> ParseDatSize(std::string_view text);
std::optional<std::uint32_t> ParseDatCrc(std::string_view text);

}  // namespace morvelin
