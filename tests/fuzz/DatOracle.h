#pragma once

// What both DAT fuzz targets share: the input read as a plan of games and roms, which the
// target writes out in its DAT's syntax with the liberties real DATs take (blanks, line
// ends, quoting, letter case of hex, a byte-order mark); the roms a reader must find in it;
// and the round trip of whatever a reader accepts from raw bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "FuzzCheck.h"
#include "core/DatabaseFormat.h"
#include "core/DatabaseWriter.h"
#include "core/RecordLine.h"

namespace morvelin::fuzz {

using FoundRom = std::tuple<std::string, std::string, std::uint64_t, std::uint32_t>;

struct PlannedRom {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;  // nullopt: the rom has no crc, a "nodump"
  bool upper_hex = false;
  bool short_hex = false;  // leading zeros dropped
};

struct PlannedGame {
  std::string name;
  bool machine = false;  // <machine> / machine ( in place of game
  std::vector<PlannedRom> roms;
};

struct Plan {
  std::vector<PlannedGame> games;
  bool bom = false;
  bool crlf = false;
  bool header = false;
  unsigned spacing = 0;  // which blanks stand between tokens
};

// Reads bytes one at a time; zeros once they are used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool Empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A name of 1 to 12 characters from an alphabet that holds what names bring: letters of two
// scripts, blanks, both separators, dots, and the characters each syntax must quote or escape.
inline std::string PlannedName(Bytes& in, bool quote_free) {
  static const char* const kPieces[] = {"a", "Z", "0", " ", ".", "\\", "/",  "Ж", "ё", "漢",
                                        "&", "<", ">", "'", "(", ")",  "\"", ";", "-", "_"};
  const std::size_t count = sizeof kPieces / sizeof kPieces[0];
  const std::size_t length = 1 + in.Next() % 12;
  std::string name;
  for (std::size_t i = 0; i < length; ++i) {
    std::string_view piece = kPieces[in.Next() % count];
    if (quote_free && piece == "\"") piece = "q";
    name += piece;
  }
  return name;
}

inline Plan MakePlan(Bytes& in, bool quote_free) {
  Plan plan;
  const std::uint8_t flags = in.Next();
  plan.bom = flags & 1;
  plan.crlf = flags & 2;
  plan.header = flags & 4;
  plan.spacing = (flags >> 3) & 3;
  const std::size_t games = in.Next() % 6;
  for (std::size_t g = 0; g < games; ++g) {
    PlannedGame game;
    game.name = PlannedName(in, quote_free);
    game.machine = in.Next() & 1;
    const std::size_t roms = in.Next() % 4;
    for (std::size_t r = 0; r < roms; ++r) {
      PlannedRom rom;
      rom.name = PlannedName(in, quote_free);
      const std::uint8_t kind = in.Next();
      for (int b = 0; b < 8; ++b) rom.size = (rom.size << 8) | in.Next();
      if (kind & 1) rom.size &= 0xFFFF;  // mostly small sizes, some huge
      if ((kind & 6) != 0) {
        std::uint32_t crc = 0;
        for (int b = 0; b < 4; ++b) crc = (crc << 8) | in.Next();
        rom.crc = crc;
      }
      rom.upper_hex = kind & 8;
      rom.short_hex = kind & 16;
      game.roms.push_back(rom);
    }
    plan.games.push_back(std::move(game));
  }
  return plan;
}

inline std::string HexOf(const PlannedRom& rom) {
  static const char* const kLower = "0123456789abcdef";
  static const char* const kUpper = "0123456789ABCDEF";
  std::string hex;
  for (int shift = 28; shift >= 0; shift -= 4)
    hex += (rom.upper_hex ? kUpper : kLower)[(*rom.crc >> shift) & 0xF];
  if (rom.short_hex) {
    const std::size_t first = hex.find_first_not_of('0');
    hex = first == std::string::npos ? "0" : hex.substr(first);
  }
  return hex;
}

// The roms a reader must give for the plan, and how many it must count as without a crc or
// under a game with a ".." level.
struct Expected {
  std::vector<FoundRom> roms;
  std::size_t without_crc = 0;
  std::size_t parent_pieces = 0;
};

inline Expected ExpectedOf(const Plan& plan) {
  Expected e;
  for (const PlannedGame& game : plan.games) {
    for (const PlannedRom& rom : game.roms) {
      if (!rom.crc) {
        ++e.without_crc;
      } else if (HasParentLevel(game.name)) {
        ++e.parent_pieces;
      } else {
        e.roms.emplace_back(game.name, rom.name, rom.size, *rom.crc);
      }
    }
  }
  return e;
}

inline std::string WithLineEnds(const std::string& text, bool crlf) {
  if (!crlf) return text;
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// What a reader gives for a text, or nothing when it refuses it.
template <class Reader>
std::optional<std::vector<FoundRom>> ReadAll(Reader&& read, std::string_view text,
                                             DatRead* result = nullptr) {
  std::vector<FoundRom> roms;
  const DatRead r = read(text, std::nullopt, [&](const DatRom& rom) {
    roms.emplace_back(std::string(rom.game), std::string(rom.rom), rom.size, rom.crc);
  });
  if (result) *result = r;
  if (!r.ok) return std::nullopt;
  FUZZ_CHECK(r.roms == roms.size());
  return roms;
}

inline std::vector<FoundRom> SortedUnique(std::vector<FoundRom> roms) {
  std::sort(roms.begin(), roms.end());
  roms.erase(std::unique(roms.begin(), roms.end()), roms.end());
  return roms;
}

// Whatever a reader accepts from raw bytes: every name is one a record may hold, no game leads
// out of its folder, and what the program's own writer makes of the roms it can hold reads
// back as the same roms.
template <class Reader>
void CheckRoundTrip(Reader&& read, std::string_view text, OutputFormat format) {
  const std::optional<std::vector<FoundRom>> found = ReadAll(read, text);
  if (!found) return;
  std::string written;
  const auto writer =
      MakeDatabaseWriter(format, DatHeader{}, [&](std::string_view b) { written.append(b); });
  std::vector<FoundRom> held;
  for (const auto& [game, rom, size, crc] : *found) {
    FUZZ_CHECK(!game.empty() && !rom.empty());
    FUZZ_CHECK(NameFault(game).empty() && NameFault(rom).empty());
    FUZZ_CHECK(!HasParentLevel(game));
    const std::string crc_text = CrcText(crc), size_text = SizeText(size);
    const OutRecord record{crc_text, size_text, game, rom};
    if (!writer->Refusal(record).empty()) continue;
    if (!writer->Add(record).empty()) continue;  // two roms of one name, other content
    held.emplace_back(game, rom, size, crc);
  }
  writer->Finish();
  const std::optional<std::vector<FoundRom>> back = ReadAll(read, written);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(SortedUnique(*back) == SortedUnique(held));
}

// What both DAT targets do with one input: its first byte picks the check. Odd: the rest is raw
// bytes, for CheckRoundTrip. Even: the rest plans a DAT, which write spells out in the format;
// the reader must tell the format (when detect_format holds) and give exactly the planned
// roms, the counts of roms left out, and the header's name header_name.
template <class Reader, class Write>
int RunDatTarget(const std::uint8_t* data, std::size_t size, Reader&& read, OutputFormat format,
                 DatabaseFormat detected, bool quote_free, Write&& write,
                 std::string_view header_name) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    CheckRoundTrip(read, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
                   format);
    return 0;
  }
  Bytes in(data + 1, size - 1);
  const Plan plan = MakePlan(in, quote_free);
  const std::string text = write(plan, in);
  // An empty ClrMamePro DAT holds no word to be told by; any Logiqx DAT opens with '<'.
  if (!plan.games.empty() || plan.header || detected == DatabaseFormat::kLogiqx)
    FUZZ_CHECK(DetectDatabaseFormat(text) == detected);
  DatRead result;
  const auto found = ReadAll(read, text, &result);
  if (!found) std::fprintf(stderr, "refused at line %zu: %s\n", result.line, result.reason.c_str());
  FUZZ_CHECK(found.has_value());
  const Expected expected = ExpectedOf(plan);
  FUZZ_CHECK(*found == expected.roms);
  FUZZ_CHECK(result.without_crc == expected.without_crc);
  FUZZ_CHECK(result.parent_pieces == expected.parent_pieces);
  if (plan.header) FUZZ_CHECK(result.header.name == header_name);
  return 0;
}

}  // namespace morvelin::fuzz
