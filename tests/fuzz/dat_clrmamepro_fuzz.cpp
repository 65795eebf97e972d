// The ClrMamePro DAT reader. The first byte picks one of two oracles:
//   even: the rest is a plan of games and roms (DatOracle.h), written here in ClrMamePro's
//         syntax with the liberties real DATs take (bare or quoted values, fields the reader
//         passes over, nested blocks it skips, blanks and line ends of every kind, a
//         byte-order mark); the reader must find exactly the planned roms and count the rest;
//   odd:  the rest is read as it is; whatever the reader accepts holds only names a record
//         may hold, and reads back the same through the program's own ClrMamePro writer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "DatOracle.h"
#include "FuzzCheck.h"
#include "core/DatabaseFormat.h"

namespace {

using morvelin::fuzz::Bytes;

// Bare where the syntax allows it, else quoted.
std::string Value(std::string_view text, Bytes& in) {
  const bool bare_ok = !text.empty() && text.find_first_of(" \t\r\n()\"") == std::string_view::npos;
  if (bare_ok && (in.Next() & 1)) return std::string(text);
  return "\"" + std::string(text) + "\"";
}

std::string Blank(unsigned spacing) {
  static const char* const kBlanks[] = {" ", "\t", "\n\t", "  \n  "};
  return kBlanks[spacing & 3];
}

std::string WriteClrMamePro(const morvelin::fuzz::Plan& plan, Bytes& in) {
  const std::string b = Blank(plan.spacing);
  std::string text = plan.bom ? std::string(morvelin::kUtf8Bom) : "";
  if (plan.header)
    text += "clrmamepro (" + b + "name \"Set & (more)\"" + b + "version 1" + b + ")\n";
  for (const auto& game : plan.games) {
    text += std::string(game.machine ? "machine" : "game") + b + "(" + b + "name" + b +
            Value(game.name, in) + b;
    if (in.Next() & 1) text += "description " + Value(game.name, in) + b;
    if (in.Next() & 1) text += "sample ( name x )" + b + "year 1999" + b;
    for (const auto& rom : game.roms) {
      text += "rom" + b + "(" + b + "name" + b + Value(rom.name, in) + b + "size" + b +
              std::to_string(rom.size) + b;
      if (rom.crc) text += "crc" + b + morvelin::fuzz::HexOf(rom) + b;
      if (!rom.crc) text += "flags nodump" + b;
      if (in.Next() & 1) text += "md5 00112233 sha1 44556677" + b;
      text += ")" + b;
    }
    text += ")\n\n";
  }
  return morvelin::fuzz::WithLineEnds(text, plan.crlf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = [](std::string_view text, std::optional<morvelin::TextEncoding> encoding,
                       const morvelin::OnDatRom& on_rom) {
    return morvelin::ReadClrMamePro(text, encoding, on_rom);
  };
  return morvelin::fuzz::RunDatTarget(data, size, read, morvelin::OutputFormat::kClrMamePro,
                                      morvelin::DatabaseFormat::kClrMamePro, /*quote_free=*/true,
                                      WriteClrMamePro, "Set & (more)");
}
