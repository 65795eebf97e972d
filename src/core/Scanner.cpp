#include "core/Scanner.h"

#include <charconv>
#include <cstdint>
#include <set>
#include <utility>

#include "core/Mask.h"
#include "core/RecordLine.h"
#include "core/StatusSink.h"
#include "platform/FolderListing.h"

namespace morvelin {

namespace {

using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

void AppendDecimal(std::string& text, std::size_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// The loop of ScanFiles over a listing that is already open.
void AppendFiles(FolderListing& listing, std::string_view folder_text, std::string_view mask,
                 FoundFiles& found, StatusSink& status) {
  std::string status_text;
  FolderEntry entry;
  // Lengths are taken only for the files the mask keeps: one stat per file found.
  while (listing.Next(entry, /*want_length=*/false)) {
    if (entry.is_folder || entry.is_hidden || entry.is_system) continue;
    if (!MatchesMask(entry.name, mask)) continue;
    if (!listing.TakeLength(entry)) continue;  // gone or changed since it was listed

    std::string path;
    path.reserve(folder_text.size() + entry.name.size());
    path.append(folder_text).append(entry.name);
    found.Sizes.push_back(SizeText(entry.length));
    found.Paths.push_back(std::move(path));

    status_text.assign("Scan =");
    AppendDecimal(status_text, found.Paths.size());
    status_text.append("  ").append(found.Paths.back());
    status.ShowStatus(status_text);
  }
}

// The loop of ScanSubfolders over the open listing of folder_text. entered holds the
// identities of every folder this walk has entered, its start included. A folder reached a
// second time (a link back up, a cycle of links, two siblings linking to each other) is not
// entered again, so each file is listed once: a run would otherwise meet a file it has just
// moved, and an export would record it twice.
void WalkSubfolders(FolderListing& listing, const std::string& folder_text, std::string_view mask,
                    FoundFiles& found, StatusSink& status, std::set<Identity>& entered) {
  std::string dir_text;
  FolderEntry entry;
  while (listing.Next(entry, /*want_length=*/false)) {
    // A name beginning with "." is hidden here, so dot folders (.git and the like) go too.
    if (!entry.is_folder || entry.is_hidden || entry.is_system) continue;
    const Identity identity{entry.device, entry.inode};
    if (!entered.insert(identity).second) continue;

    dir_text.assign("dir ").append(folder_text);
    status.ShowStatus(dir_text);
    std::string subfolder_text = folder_text;
    subfolder_text.append(entry.name).push_back('/');
    // ScanFiles and then ScanSubfolders on the subfolder, from one reading of it: the files
    // pass reads it, the subfolder pass replays what was read. Its listing stays open while
    // the subfolders below are walked. A subfolder that cannot be listed yields nothing to
    // either pass.
    const auto sub = FolderListing::Open(subfolder_text, /*replayable=*/!mask.empty());
    if (!sub) continue;
    if (!mask.empty()) {
      AppendFiles(*sub, subfolder_text, mask, found, status);
      sub->Rewind();
    }
    WalkSubfolders(*sub, subfolder_text, mask, found, status, entered);
  }
}

}  // namespace

void ScanFiles(std::string_view folder_text, std::string_view mask, FoundFiles& found,
               StatusSink& status) {
  if (mask.empty()) return;  // matches no name, so the folder need not be read
  const auto listing = FolderListing::Open(std::string(folder_text));
  if (listing) AppendFiles(*listing, folder_text, mask, found, status);
}

void ScanSubfolders(std::string_view folder_text, std::string_view mask, FoundFiles& found,
                    StatusSink& status) {
  const std::string start(folder_text);
  // Open for the whole walk: the subfolders are walked while it is still being read.
  const auto listing = FolderListing::Open(start);
  if (!listing) return;
  std::set<Identity> entered;
  Identity identity;
  if (FolderIdentity(start, identity.first, identity.second)) entered.insert(identity);
  WalkSubfolders(*listing, start, mask, found, status, entered);
}

}  // namespace morvelin
