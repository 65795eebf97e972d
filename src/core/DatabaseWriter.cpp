/*
 * Turns records into the text of one of five output formats and hands the bytes to a callback.
 * MakeDatabaseWriter picks the writer; the native and SFV writers send their header from the
 * constructor and a line from each accepted Add, while the two DAT writers gather games in memory
 * and send everything from Finish. Callers are expected to ask Refusal before Add, because Add
 * checks the numbers and name clashes but not the characters of a name. The field parsers near the
 * top decide which CRC and size texts count as numbers, and the SFV and DAT writers rely on them.
 */
#include "core/DatabaseWriter.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "core/Cp1251.h"
#include "core/RecordLine.h"

namespace morvelin {

// The match is exact and case-sensitive: "utf8" is found, "UTF8" gives nullopt.
std::optional<OutputFormat> OutputFormatByName(std::string_view name) {
  if (name == "native") return OutputFormat::kNative;
  if (name == "utf8") return OutputFormat::kUtf8;
  if (name == "logiqx") return OutputFormat::kLogiqx;
  if (name == "clrmamepro") return OutputFormat::kClrMamePro;
  if (name == "sfv") return OutputFormat::kSfv;
  return std::nullopt;
}

std::string_view OutputFormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::kNative:
      return "native";
    case OutputFormat::kUtf8:
      return "utf8";
    case OutputFormat::kLogiqx:
      return "logiqx";
    case OutputFormat::kClrMamePro:
      return "clrmamepro";
    case OutputFormat::kSfv:
      return "sfv";
  }
  // Reached only by a value outside the enumerators, which is then named as native, the same
  // fallback MakeDatabaseWriter takes.
  return "native";
}

bool WritesCp1251(OutputFormat format) { return format == OutputFormat::kNative; }

// The longest result is 8 hex digits, a dash and 20 decimal digits, 29 characters and a NUL, so
// the buffer cannot cut it short. A CRC of 0x1A with size 5 gives "0000001a-5".
std::string SyntheticRomName(std::uint32_t crc, std::uint64_t size) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%llu", static_cast<unsigned>(crc),
                static_cast<unsigned long long>(size));
  return text;
}

std::optional<std::uint32_t> CrcOfField(std::string_view crc_field) {
  if (crc_field.size() != 11) return std::nullopt;
  const std::optional<std::uint64_t> value = ParseDatSize(crc_field);
  // Eleven digits can state more than 32 bits hold, so the range is checked before the cast, which
  // would otherwise silently drop the high bits. The largest value let through is 4294967295.
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> SizeOfField(std::string_view size_field) {
  const std::optional<std::uint64_t> value = ParseDatSize(size_field);
  // The parsed value is written out again and compared with the field, so another spelling of the
  // same number, for instance with different padding, is refused.
  if (!value || SizeText(*value) != size_field) return std::nullopt;
  return value;
}

namespace {

std::string Hex8(std::uint32_t crc, bool upper) {
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%08X" : "%08x", static_cast<unsigned>(crc));
  return text;
}

// The fields of a record as numbers, or why it has none.
std::string NumbersFault(const OutRecord& r) {
  if (!CrcOfField(r.crc_field)) return "a CRC field that is not 11 digits of a CRC-32";
  if (!SizeOfField(r.size_field)) return "a size field that is not 12 digits of a length";
  return {};
}

// ------------------------------------------------------------------------------------------
// The native lines, in Windows-1251 or in UTF-8.

class NativeWriter final : public DatabaseWriter {
 public:
  // The parameter has been moved from by the time the body runs, so the header must go through the
  // member write_. In UTF-8 the byte-order mark has to be the first bytes sent.
  NativeWriter(bool utf8, WriteBytes write) : utf8_(utf8), write_(std::move(write)) {
    if (utf8_) {
      write_(kUtf8Bom);
      write_(Cp1251ToNative(DatabaseHeader()));
    } else {
      write_(DatabaseHeader());
    }
  }

  std::string Refusal(const OutRecord& r) const override {
    if (!utf8_) {
      // 8-bit bytes are what this format holds; only a line end or a NUL would break a line.
      for (const char c : r.name)
        if (c == '\r' || c == '\n' || c == '\0') return "a line break";
      return {};
    }
    return NameFault(r.name);
  }

  // The CRC and size are passed on as text without NumbersFault, so this Add refuses nothing; a
  // name must have passed Refusal beforehand.
  std::string Add(const OutRecord& r) override {
    write_(FormatRecordLine(r.crc_field, r.size_field, r.name));
    return {};
  }

 private:
  bool utf8_;
  WriteBytes write_;
};

// ------------------------------------------------------------------------------------------
// SFV: "relative/path CRC" lines.

class SfvWriter final : public DatabaseWriter {
 public:
  SfvWriter(const DatHeader& header, WriteBytes write) : write_(std::move(write)) {
    write_("; " + (header.name.empty() ? std::string("Morvelin") : header.name) + "\r\n");
    if (!header.date.empty()) write_("; " + header.date + "\r\n");
    write_("; relative path, CRC-32\r\n");
  }

  std::string Refusal(const OutRecord& r) const override {
    // Besides refusing the record, this keeps the path built below non-empty, which front() and
    // back() require.
    if (r.file.empty()) return "no file name, which an SFV line needs";
    for (std::string_view text : {r.name, r.file})
      if (std::string fault = NameFault(text); !fault.empty()) return fault;
    if (r.file.find('\\') != std::string_view::npos)
      return "a \\ in the file name, which SFV readers take for a folder";
    const std::string path = Path(r);
    if (path.front() == ';') return "a ; at the start, which makes an SFV line a comment";
    // Blanks inside the path do no harm, since the CRC stands after the last space of the line; a
    // trailing one would merge with that separator.
    if (path.back() == ' ') return "a blank at the end, which SFV readers drop";
    return {};
  }

  // Name "a\b" with file "c.bin" and CRC 0x1A becomes "a/b/c.bin 0000001A". A faulty size field
  // refuses the record too, although the line carries no size.
  std::string Add(const OutRecord& r) override {
    if (std::string fault = NumbersFault(r); !fault.empty()) return fault;
    write_(Path(r) + " " + Hex8(*CrcOfField(r.crc_field), true) + "\r\n");
    return {};
  }

 private:
  // Only the record name has its backslashes turned into slashes; the file name is appended
  // unchanged, so Refusal has to reject a backslash there.
  static std::string Path(const OutRecord& r) {
    std::string path;
    for (const char c : r.name) path.push_back(c == '\\' ? '/' : c);
    if (!path.empty()) path.push_back('/');
    path.append(r.file);
    return path;
  }

  WriteBytes write_;
};

// ------------------------------------------------------------------------------------------
// The two DATs: games kept until the end, each written once with all its roms.

struct DatGameRom {
  std::string name;
  std::uint64_t size;
  std::uint32_t crc;
};

struct DatGame {
  std::string name;
  std::vector<DatGameRom> roms;
  // Maps a rom name to its index in roms. Both must grow together, and an index stays right when
  // the vector reallocates, where a pointer would not.
  std::unordered_map<std::string, std::size_t> by_name;
};

class DatWriter : public DatabaseWriter {
 public:
  DatWriter(const DatHeader& header, WriteBytes write) : header_(header), write_(std::move(write)) {
    // The order matters: the description falls back on the name, so the name's own default must be
    // set first. The version may stay empty when there is no date, and Finish then leaves the
    // field out.
    if (header_.name.empty()) header_.name = "Morvelin";
    if (header_.description.empty()) header_.description = header_.name;
    if (header_.version.empty()) header_.version = header_.date;
  }

  std::string Refusal(const OutRecord& r) const override {
    if (r.name.empty()) return "no folder to name its game (a file directly in a library root)";
    if (std::string fault = NameFault(r.name); !fault.empty()) return fault;
    if (HasParentLevel(r.name)) return "a \"..\" level, which would lead out of any folder";
    if (std::string fault = NameFault(r.file); !fault.empty()) return fault;
    if (r.file.find('\\') != std::string_view::npos || r.file.find('/') != std::string_view::npos)
      return "a \\ in the file name, which DAT readers take for a folder";
    return QuoteFault(r);
  }

  // Names are copied into owned strings, because the record holds views and the games are kept
  // until Finish.
  std::string Add(const OutRecord& r) override {
    if (std::string fault = NumbersFault(r); !fault.empty()) return fault;
    const std::uint32_t crc = *CrcOfField(r.crc_field);
    const std::uint64_t size = *SizeOfField(r.size_field);
    std::string rom = r.file.empty() ? SyntheticRomName(crc, size) : std::string(r.file);
    // The size before the push is the index a new game will get; for a known name the stored index
    // is kept. With two games held, a third name maps to 2.
    auto [at, added] = game_at_.try_emplace(std::string(r.name), games_.size());
    if (added) games_.push_back(DatGame{std::string(r.name), {}, {}});
    DatGame& game = games_[at->second];
    // The key is copied, so rom can still be used in the message and moved into the list below. A
    // game just created has no roms, so its first one is always fresh and no game is left empty.
    auto [same, fresh] = game.by_name.try_emplace(rom, game.roms.size());
    if (!fresh) {
      const DatGameRom& there = game.roms[same->second];
      if (there.size == size && there.crc == crc) return {};
      return "another file of the name " + rom + " in the same game, with other content";
    }
    game.roms.push_back(DatGameRom{std::move(rom), size, crc});
    return {};
  }

 protected:
  // Hook for a syntax with stricter quoting, asked last by Refusal. The XML writer keeps this
  // default because it escapes its values.
  virtual std::string QuoteFault(const OutRecord&) const { return {}; }

  // The header's fields with their tags, in the order both syntaxes list them.
  template <typename Field>
  void EachHeaderField(Field&& field) const {
    field("name", header_.name);
    field("description", header_.description);
    field("version", header_.version);
    field("date", header_.date);
    field("author", header_.author);
    field("homepage", header_.homepage);
  }

  DatHeader header_;
  WriteBytes write_;
  std::vector<DatGame> games_;
  std::unordered_map<std::string, std::size_t> game_at_;
};

// Input characters are handled once each, so the ampersand that begins an entity is not escaped
// again. The escaped characters are all ASCII, so the bytes of a multi-byte UTF-8 character pass
// through intact.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

class LogiqxWriter final : public DatWriter {
 public:
  using DatWriter::DatWriter;

  void Finish() override {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
        "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
        "<datafile>\n"
        "\t<header>\n";
    // Appends to text through the reference capture, so text must not be sent before
    // EachHeaderField has run.
    const auto field = [&](const char* tag, const std::string& value) {
      if (value.empty()) return;
      text += std::string("\t\t<") + tag + ">" + XmlEscaped(value) + "</" + tag + ">\n";
    };
    EachHeaderField(field);
    text += "\t</header>\n";
    write_(text);
    for (const DatGame& game : games_) {
      const std::string name = XmlEscaped(game.name);
      // Assigning rather than appending drops what was already sent, so the buffer holds one game
      // at a time.
      text = "\t<game name=\"" + name + "\">\n\t\t<description>" + name + "</description>\n";
      for (const DatGameRom& rom : game.roms) {
        text += "\t\t<rom name=\"" + XmlEscaped(rom.name) + "\" size=\"" +
                std::to_string(rom.size) + "\" crc=\"" + Hex8(rom.crc, false) + "\"/>\n";
      }
      text += "\t</game>\n";
      write_(text);
    }
    write_("</datafile>\n");
  }
};

class ClrMameProWriter final : public DatWriter {
 public:
  // The base constructor has already filled in the defaults, so the replacement below covers them
  // as well.
  ClrMameProWriter(const DatHeader& header, WriteBytes write)
      : DatWriter(header, std::move(write)) {
    // A header text is this program's own, not a record's name: a quote, which the syntax
    // cannot hold, becomes an apostrophe there.
    for (std::string* field : {&header_.name, &header_.description, &header_.version, &header_.date,
                               &header_.author, &header_.homepage})
      for (char& c : *field)
        if (c == '"' || c == '\r' || c == '\n') c = c == '"' ? '\'' : ' ';
  }

  // Values go between quotes without escaping. That holds because the constructor cleaned the
  // header and QuoteFault refused names with a quote; a generated rom name has just hex digits, a
  // dash and decimal digits.
  void Finish() override {
    std::string text = "clrmamepro (\n";
    const auto field = [&](const char* key, const std::string& value) {
      if (!value.empty()) text += std::string("\t") + key + " \"" + value + "\"\n";
    };
    EachHeaderField(field);
    text += ")\n";
    write_(text);
    for (const DatGame& game : games_) {
      text = "\ngame (\n\tname \"" + game.name + "\"\n\tdescription \"" + game.name + "\"\n";
      for (const DatGameRom& rom : game.roms) {
        text += "\trom ( name \"" + rom.name + "\" size " + std::to_string(rom.size) + " crc " +
                Hex8(rom.crc, false) + " )\n";
      }
      text += ")\n";
      write_(text);
    }
  }

 protected:
  // Both texts are checked since both end up quoted: the record name as game name and description,
  // the file name as rom name.
  std::string QuoteFault(const OutRecord& r) const override {
    if (r.name.find('"') != std::string_view::npos || r.file.find('"') != std::string_view::npos)
      return "a \", which a ClrMamePro DAT cannot quote";
    return {};
  }
};

}  // namespace

// The native and UTF-8 writers take no header argument, so the caller's header has no effect on
// them.
std::unique_ptr<DatabaseWriter> MakeDatabaseWriter(OutputFormat format, const DatHeader& header,
                                                   WriteBytes write) {
  switch (format) {
    case OutputFormat::kNative:
      return std::make_unique<NativeWriter>(false, std::move(write));
    case OutputFormat::kUtf8:
      return std::make_unique<NativeWriter>(true, std::move(write));
    case OutputFormat::kLogiqx:
      return std::make_unique<LogiqxWriter>(header, std::move(write));
    case OutputFormat::kClrMamePro:
      return std::make_unique<ClrMameProWriter>(header, std::move(write));
    case OutputFormat::kSfv:
      return std::make_unique<SfvWriter>(header, std::move(write));
  }
  return std::make_unique<NativeWriter>(false, std::move(write));
}

}  // namespace morvelin
