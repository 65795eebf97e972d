/*
 * Puts the facts kept about a loaded database into English: the format text starts the longer read
 * text, and a separate test on the same fields decides whether they deserve mention.
 */
#include "runs/frame/DatabaseText.h"

#include "core/IdentIndex.h"

namespace morvelin {

std::string DatabaseFormatText(const LoadedDatabase& database) {
  std::string text(DatabaseFormatName(database.format));
  // A native database read in a forced encoding is neither of the two native names.
  if (database.forced && (database.format == DatabaseFormat::kNative ||
                          database.format == DatabaseFormat::kNativeUtf8)) {
    text = "native";
  }
  if (database.forced) text += " read as " + std::string(EncodingName(*database.forced));
  return text;
}

std::string DatabaseReadText(const LoadedDatabase& database) {
  std::string text = DatabaseFormatText(database);
  text +=
      ", " + std::to_string(database.records) + (database.records == 1 ? " record" : " records");
  // Only exactly 1 takes the singular, so 0 would read "0 roms"; the checks below keep zero counts
  // out of the text.
  const auto roms = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " rom" : " roms"); };
  if (database.without_crc > 0)
    text += "; " + roms(database.without_crc) + " without a crc left out";
  if (database.parent_pieces > 0)
    text +=
        "; " + roms(database.parent_pieces) + " of games whose name has a \"..\" level left out";
  return text;
}

bool DatabaseWorthTelling(const LoadedDatabase& database) {
  // kNativeUtf8 differs from kNative, so it is told even when unforced with nothing left out.
  return database.format != DatabaseFormat::kNative || database.forced ||
         database.without_crc > 0 || database.parent_pieces > 0;
}

}  // namespace morvelin
