// The Logiqx XML DAT reader, on expat.
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/DatabaseFormat.h"

namespace morvelin {

namespace {

// The header's texts that are kept, by element name.
std::string* HeaderField(DatHeader& header, std::string_view element) {
  if (element == "name") return &header.name;
  if (element == "description") return &header.description;
  if (element == "version") return &header.version;
  if (element == "date") return &header.date;
  if (element == "author") return &header.author;
  if (element == "homepage") return &header.homepage;
  return nullptr;
}

const char* Attribute(const XML_Char** attributes, std::string_view name) {
  for (const XML_Char** a = attributes; *a != nullptr; a += 2)
    if (name == a[0]) return a[1];
  return nullptr;
}

class LogiqxParse {
 public:
  LogiqxParse(std::optional<TextEncoding> encoding, const OnDatRom& on_rom)
      : on_rom_(on_rom),
        parser_(
            XML_ParserCreate(encoding ? std::string(EncodingName(*encoding)).c_str() : nullptr)) {}
  ~LogiqxParse() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  LogiqxParse(const LogiqxParse&) = delete;
  LogiqxParse& operator=(const LogiqxParse&) = delete;

  DatRead Run(std::string_view text) {
    if (parser_ == nullptr) return Fail(0, "the XML parser could not be made");
    if (!CheckTagDistances(text) || !CheckReferences(text)) return result_;
    XML_SetUserData(parser_, this);
    // No DTD, internal or external, and no parameter entity is ever read: nothing is
    // fetched, whatever the DOCTYPE names.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetEntityDeclHandler(parser_, &LogiqxParse::OnEntityDecl);
    XML_SetSkippedEntityHandler(parser_, &LogiqxParse::OnSkippedEntity);
    XML_SetUnknownEncodingHandler(parser_, &LogiqxParse::OnUnknownEncoding, nullptr);
    XML_SetElementHandler(parser_, &LogiqxParse::OnStart, &LogiqxParse::OnEnd);
    // Text is read only inside the header's fields (Start sets the handler there): told of
    // every blank between two tags, the parser would spend a good part of its time on them.
    // Fed in pieces: expat copies what it is given into a buffer of its own, which would
    // hold a second copy of the whole DAT. No token spans more than two pieces (no value
    // is longer than kMaxDatValue, CheckTagDistances), so none is parsed again and again.
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    std::size_t done = 0;
    do {
      const std::size_t piece = std::min(text.size() - done, kPiece);
      const bool last = done + piece == text.size();
      if (XML_Parse(parser_, text.data() + done, static_cast<int>(piece), last) ==
          XML_STATUS_ERROR) {
        if (result_.ok)
          Fail(XML_GetCurrentLineNumber(parser_), XML_ErrorString(XML_GetErrorCode(parser_)));
        return result_;
      }
      done += piece;
    } while (done < text.size());
    if (!saw_root_) return Fail(XML_GetCurrentLineNumber(parser_), "no <datafile> element");
    return result_;
  }

 private:
  DatRead Fail(std::size_t line, std::string reason) {
    if (result_.ok) {
      result_.ok = false;
      result_.line = line;
      result_.reason = std::move(reason);
    }
    return result_;
  }

  void Stop(std::string reason) {
    Fail(XML_GetCurrentLineNumber(parser_), std::move(reason));
    XML_StopParser(parser_, XML_FALSE);
  }

  // An entity that is none of XML's five and no character reference: expat, which reads no
  // external DTD, drops such a reference from an attribute value without a word (where it
  // says nothing of a skipped one), and the name would be read altered. Comments and
  // CDATA sections may hold any "&".
  bool CheckReferences(std::string_view text) {
    const char* const base = text.data();
    const char* const end = base + text.size();
    const auto line_at = [&](const char* p) {
      return 1 + static_cast<std::size_t>(std::count(base, p, '\n'));
    };
    // A DAT declares no entity: one that does is refused here, before the parser would
    // expand it.
    for (std::size_t at = text.find("<!ENTITY"); at != std::string_view::npos;) {
      std::string_view decl = text.substr(at + 8);
      while (!decl.empty() && (decl.front() == ' ' || decl.front() == '%' || decl.front() == '\t' ||
                               decl.front() == '\n'))
        decl.remove_prefix(1);
      const std::string_view name =
          decl.substr(0, std::min(decl.find_first_of(" \t\r\n>"), std::size_t{64}));
      if (!InCommentOrCdata(text, at)) {
        Fail(line_at(base + at), EntityDeclared(name));
        return false;
      }
      at = text.find("<!ENTITY", at + 1);
    }
    for (const char* p = base; p < end;) {
      const void* next = std::memchr(p, '&', static_cast<std::size_t>(end - p));
      if (next == nullptr) break;
      const char* amp = static_cast<const char*>(next);
      p = amp + 1;
      const std::string_view rest(p, static_cast<std::size_t>(end - p));
      bool known = rest.starts_with('#');
      for (std::string_view e : {"amp;", "lt;", "gt;", "quot;", "apos;"})
        known = known || rest.starts_with(e);
      if (known || InCommentOrCdata(text, static_cast<std::size_t>(amp - base))) continue;
      const std::size_t semi = rest.find_first_of(";<> \t\r\n\"'");
      const std::string_view name = rest.substr(
          0, std::min(semi == std::string_view::npos ? rest.size() : semi, std::size_t{64}));
      Fail(line_at(amp), "the entity &" + std::string(name) +
                             "; that is none of XML's five, which would leave the text altered");
      return false;
    }
    return true;
  }

  // Whether text[at] lies inside a comment or a CDATA section, where any text may stand.
  // Asked only of what looks wrong, so the walk from the start is rare.
  static bool InCommentOrCdata(std::string_view text, std::size_t at) {
    for (std::size_t p = text.find("<!"); p != std::string_view::npos && p < at;
         p = text.find("<!", p + 1)) {
      std::string_view close;
      if (text.substr(p).starts_with("<!--")) close = "-->";
      if (text.substr(p).starts_with("<![CDATA[")) close = "]]>";
      if (close.empty()) continue;
      const std::size_t end = text.find(close, p);
      if (end == std::string_view::npos || end > at) return true;
      p = end;
    }
    return false;
  }

  // Every tag and every value lies between two "<" (a value cannot hold one), so a longer
  // stretch without one is a value longer than any DAT needs: refused before the parser
  // would copy it.
  bool CheckTagDistances(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const void* next = std::memchr(p, '<', static_cast<std::size_t>(end - p));
      const char* at = next ? static_cast<const char*>(next) : end;
      if (static_cast<std::size_t>(at - p) > kMaxDatValue + 256) {
        const auto line = 1 + static_cast<std::size_t>(std::count(text.data(), p, '\n'));
        Fail(line, "a value longer than " + std::to_string(kMaxDatValue) + " bytes");
        return false;
      }
      p = at + 1;
    }
    return true;
  }

  static std::string EntityDeclared(std::string_view name) {
    return "an entity declaration (" + std::string(name) +
           "), which a DAT never needs and this reader does not expand";
  }

  static LogiqxParse& Self(void* data) { return *static_cast<LogiqxParse*>(data); }

  static void XMLCALL OnEntityDecl(void* data, const XML_Char* name, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    Self(data).Stop(EntityDeclared(name));
  }

  static void XMLCALL OnSkippedEntity(void* data, const XML_Char* name, int) {
    Self(data).Stop(std::string("the entity &") + name +
                    "; that is none of XML's five, which would leave the text altered");
  }

  static int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    const std::optional<TextEncoding> encoding = EncodingByName(name);
    if (!encoding || *encoding == TextEncoding::kUtf8) return XML_STATUS_ERROR;
    for (int b = 0; b < 256; ++b)
      info->map[b] = static_cast<int>(SingleByteChar(*encoding, static_cast<unsigned char>(b)));
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Self(data).Start(name, attributes);
  }
  static void XMLCALL OnEnd(void* data, const XML_Char* name) { Self(data).End(name); }
  static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    Self(data).Text(std::string_view(text, static_cast<std::size_t>(length)));
  }

  void Start(std::string_view name, const XML_Char** attributes) {
    ++depth_;
    if (depth_ > kMaxDatDepth) return Stop("elements nested deeper than any DAT's");
    if (depth_ == 1) {
      if (name != "datafile") return Stop("<" + std::string(name) + "> where <datafile> belongs");
      saw_root_ = true;
      return;
    }
    if (depth_ == 2 && name == "header") {
      in_header_ = true;
      return;
    }
    if (in_header_ && depth_ == 3) {
      header_field_ = HeaderField(result_.header, name);
      if (header_field_ != nullptr) XML_SetCharacterDataHandler(parser_, &LogiqxParse::OnText);
      return;
    }
    if (depth_ == 2 && (name == "game" || name == "machine")) {
      in_game_ = true;
      const char* game = Attribute(attributes, "name");
      if (game == nullptr || *game == '\0')
        return Stop("a <" + std::string(name) + "> without a name");
      game_.assign(game);
      if (std::string fault = NameFault(game_); !fault.empty())
        return Stop("a game name with " + fault);
      game_has_parent_ = HasParentLevel(game_);
      return;
    }
    if (in_game_ && depth_ == 3 && name == "rom") Rom(attributes);
  }

  void Rom(const XML_Char** attributes) {
    // The three attributes in one pass: a rom's element is the most frequent of a DAT.
    const char* rom = nullptr;
    const char* size_text = nullptr;
    const char* crc_text = nullptr;
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      if (std::strcmp(a[0], "name") == 0 && rom == nullptr) rom = a[1];
      if (std::strcmp(a[0], "size") == 0 && size_text == nullptr) size_text = a[1];
      if (std::strcmp(a[0], "crc") == 0 && crc_text == nullptr) crc_text = a[1];
    }
    if (rom == nullptr || *rom == '\0') return Stop("a <rom> without a name");
    if (std::string fault = NameFault(rom); !fault.empty()) return Stop("a rom name with " + fault);
    if (size_text == nullptr) return Stop("a <rom> without a size");
    const std::optional<std::uint64_t> size = ParseDatSize(size_text);
    if (!size) return Stop("a rom size that is no decimal number (" + std::string(size_text) + ")");
    if (crc_text == nullptr || *crc_text == '\0') {
      ++result_.without_crc;
      return;
    }
    const std::optional<std::uint32_t> crc = ParseDatCrc(crc_text);
    if (!crc) return Stop("a crc that is not 1 to 8 hex digits (" + std::string(crc_text) + ")");
    if (game_has_parent_) {
      ++result_.parent_pieces;
      return;
    }
    ++result_.roms;
    on_rom_(DatRom{game_, rom, *size, *crc});
  }

  void End(std::string_view) {
    if (depth_ == 2) in_header_ = in_game_ = false;
    if (depth_ == 3 && header_field_ != nullptr) {
      header_field_ = nullptr;
      XML_SetCharacterDataHandler(parser_, nullptr);
    }
    --depth_;
  }

  void Text(std::string_view text) {
    if (header_field_ == nullptr) return;
    if (header_field_->size() + text.size() > kMaxDatValue) return Stop("a header text too long");
    header_field_->append(text);
  }

  const OnDatRom& on_rom_;
  XML_Parser parser_;
  DatRead result_;
  std::size_t depth_ = 0;
  bool saw_root_ = false;
  bool in_header_ = false;
  bool in_game_ = false;
  bool game_has_parent_ = false;
  std::string* header_field_ = nullptr;
  std::string game_;
};

}  // namespace

DatRead ReadLogiqx(std::string_view text, std::optional<TextEncoding> encoding,
                   const OnDatRom& on_rom) {
  LogiqxParse parse(encoding, on_rom);
  return parse.Run(text);
}

}  // namespace morvelin
