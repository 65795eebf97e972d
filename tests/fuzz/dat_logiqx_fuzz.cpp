// The Logiqx DAT reader. The first byte picks one of two oracles:
//   even: the rest is a plan of games and roms (DatOracle.h), written here as XML with the
//         liberties real DATs take (either quote, character and entity references, blanks
//         and line breaks inside tags, a DOCTYPE, a byte-order mark, CR LF); the reader must
//         find exactly the planned roms and count the rest;
//   odd:  the rest is read as it is; whatever the reader accepts holds only names a record
//         may hold, and reads back the same through the program's own Logiqx writer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "DatOracle.h"
#include "FuzzCheck.h"
#include "core/DatabaseFormat.h"

namespace {

using morvelin::fuzz::Bytes;

// An attribute value or text in one of the ways XML allows, within quote.
std::string Escaped(std::string_view text, char quote, Bytes& in) {
  std::string out;
  for (const char c : text) {
    const std::uint8_t pick = in.Next() % 3;
    switch (c) {
      case '&':
        out += pick == 0 ? "&amp;" : (pick == 1 ? "&#38;" : "&#x26;");
        break;
      case '<':
        out += pick == 0 ? "&lt;" : "&#60;";
        break;
      case '>':
        out += pick == 0 ? "&gt;" : ">";
        break;
      case '"':
        out += quote == '"' ? (pick == 0 ? "&quot;" : "&#34;") : "\"";
        break;
      case '\'':
        out += quote == '\'' ? (pick == 0 ? "&apos;" : "&#39;") : "'";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string Blank(unsigned spacing) {
  static const char* const kBlanks[] = {" ", "  ", "\n\t\t", "\t"};
  return kBlanks[spacing & 3];
}

std::string Attribute(std::string_view name, std::string_view value, Bytes& in, unsigned spacing) {
  const char quote = (in.Next() & 1) ? '\'' : '"';
  return Blank(spacing) + std::string(name) + (spacing == 1 ? " = " : "=") + quote +
         Escaped(value, quote, in) + quote;
}

std::string WriteLogiqx(const morvelin::fuzz::Plan& plan, Bytes& in) {
  std::string text = plan.bom ? std::string(morvelin::kUtf8Bom) : "";
  text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (plan.header) {
    text +=
        "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
        "\"http://www.logiqx.com/Dats/datafile.dtd\">\n<!-- a comment & more -->\n";
  }
  text += "<datafile>\n";
  if (plan.header)
    text += "\t<header><name>" + Escaped("Set & <more>", '"', in) + "</name></header>\n";
  for (const auto& game : plan.games) {
    const char* element = game.machine ? "machine" : "game";
    text += std::string("\t<") + element + Attribute("name", game.name, in, plan.spacing) +
            (in.Next() & 1 ? Attribute("cloneof", "x", in, 0) : "") + ">\n";
    text += "\t\t<description>" + Escaped(game.name, '"', in) + "</description>\n";
    for (const auto& rom : game.roms) {
      text += "\t\t<rom" + Attribute("name", rom.name, in, plan.spacing) +
              Attribute("size", std::to_string(rom.size), in, plan.spacing);
      if (rom.crc) text += Attribute("crc", morvelin::fuzz::HexOf(rom), in, plan.spacing);
      if (!rom.crc) text += Attribute("status", "nodump", in, plan.spacing);
      text += (in.Next() & 1) ? "/>\n" : "></rom>\n";
    }
    text += std::string("\t</") + element + ">\n";
  }
  text += "</datafile>\n";
  return morvelin::fuzz::WithLineEnds(text, plan.crlf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = [](std::string_view text, std::optional<morvelin::TextEncoding> encoding,
                       const morvelin::OnDatRom& on_rom) {
    return morvelin::ReadLogiqx(text, encoding, on_rom);
  };
  return morvelin::fuzz::RunDatTarget(data, size, read, morvelin::OutputFormat::kLogiqx,
                                      morvelin::DatabaseFormat::kLogiqx, /*quote_free=*/false,
                                      WriteLogiqx, "Set & <more>");
}
