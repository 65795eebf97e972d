#include "runs/export/LibraryWalk.h"

#include <algorithm>
#include <cstdio>

#include "core/Cp1251.h"
#include "core/Scanner.h"
#include "core/Text.h"
#include "core/Utf8.h"
#include "runs/frame/LeftOut.h"
#include "runs/frame/RunHost.h"

namespace morvelin {

namespace {

// What in the character at folder[pos] keeps the name from a cp1251 database, or "" when
// nothing does; length gets the character's length in bytes.
std::string Unholdable(std::string_view folder, std::size_t pos, std::size_t& length,
                       NameForm form) {
  const Utf8Char c = Utf8CharAt(folder, pos);
  length = c.length == 0 ? 1 : c.length;
  // A byte that is not UTF-8 is already 8-bit text, most often a cp1251 name unpacked from
  // an archive without conversion: it is written as it stands, which is exactly its name.
  // A UTF-8 database cannot hold it as it stands.
  if (c.length == 0) return form == NameForm::kUtf8 ? "bytes that are not UTF-8" : "";
  char text[64];
  if (c.code == '\r' || c.code == '\n') return "a line break";
  if (c.code < 0x20 || c.code == 0x7F) {
    std::snprintf(text, sizeof text, "a control character (0x%02X)", static_cast<unsigned>(c.code));
    return text;
  }
  if (form == NameForm::kCp1251 && c.length > 1 && !Cp1251CanHold(folder.substr(pos, c.length))) {
    std::snprintf(text, sizeof text, "%s (U+%04X)", std::string(kCp1251CannotEncode).c_str(),
                  static_cast<unsigned>(c.code));
    return text;
  }
  return {};
}

// The folder part of path below root: the folder text the scanner was given cut off by its
// length (every found path begins with exactly that text, also when the root already ends
// with "/"), without the separator that ends it. cut gets the length cut off.
std::string_view RelativeFolder(std::string_view path, std::string_view root, std::size_t& cut) {
  const auto last = path.rfind('/');
  std::string_view folder =
      last == std::string_view::npos ? std::string_view{} : path.substr(0, last + 1);
  cut = std::min(folder.size(), root.size() + 1);
  folder.remove_prefix(cut);
  if (!folder.empty()) folder.remove_suffix(1);
  return folder;
}

}  // namespace

std::string ListLibrary(const std::string& root, std::string_view mask_entry, FoundFiles& found,
                        RunHost& host, unsigned listing_threads, ToldFolders* told,
                        ListingWatch* watch) {
  std::string mask(TrimBlanks(mask_entry));
  std::string folder_text;
  folder_text.reserve(root.size() + 1);
  folder_text.append(root).push_back('/');
  ListFiles(folder_text, mask, /*subfolders=*/true, found, host, listing_threads, told, watch);
  return mask;
}

bool LibraryNameHolds(std::string_view path, std::string_view root, RefusedName* refused,
                      NameForm form) {
  std::size_t cut = 0;
  const std::string_view folder = RelativeFolder(path, root, cut);
  for (std::size_t pos = 0, length = 0; pos < folder.size(); pos += length) {
    // Plain ASCII letters, digits and signs: the usual case, taken without decoding.
    const auto byte = static_cast<unsigned char>(folder[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      length = 1;
      continue;
    }
    std::string why = Unholdable(folder, pos, length, form);
    if (why.empty()) continue;
    if (refused != nullptr) {
      const std::size_t level_end = std::min(folder.find('/', pos), folder.size());
      refused->folder.assign(path.substr(0, cut + level_end));
      refused->why = std::move(why);
    }
    return false;
  }
  return true;
}

std::optional<std::string> LibraryRecordName(std::string_view path, std::string_view root,
                                             RefusedName* refused, NameForm form) {
  if (!LibraryNameHolds(path, root, refused, form)) return std::nullopt;
  std::size_t cut = 0;
  const std::string_view folder = RelativeFolder(path, root, cut);
  std::string name = form == NameForm::kCp1251 ? NativeToCp1251(folder) : std::string(folder);
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

void TellRefusedOnce(const RefusedName& refused, ToldFolders& told, RunHost& host) {
  if (told.insert(refused.folder).second) host.NameRefused(refused.folder, refused.why);
}

}  // namespace morvelin
