#include "runs/LibraryWalk.h"

#include <algorithm>

#include "core/Cp1251.h"
#include "core/Scanner.h"
#include "core/Text.h"
#include "runs/ListFiles.h"

namespace morvelin {

std::string ListLibrary(const std::string& root, std::string_view mask_entry, FoundFiles& found,
                        RunHost& host, unsigned listing_threads) {
  std::string mask(TrimBlanks(mask_entry));
  std::string folder_text;
  folder_text.reserve(root.size() + 1);
  folder_text.append(root).push_back('/');
  ListFiles(folder_text, mask, /*subfolders=*/true, found, host, listing_threads);
  return mask;
}

// The cut is by length on purpose: every found path begins with exactly that folder text,
// also when the root already ends with "/".
std::string LibraryRecordName(std::string_view path, std::string_view root) {
  const auto last = path.rfind('/');
  std::string_view folder =
      last == std::string_view::npos ? std::string_view{} : path.substr(0, last + 1);
  folder.remove_prefix(std::min(folder.size(), root.size() + 1));
  if (!folder.empty()) folder.remove_suffix(1);
  std::string name = NativeToCp1251(folder);
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

}  // namespace morvelin
