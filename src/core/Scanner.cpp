#include "core/Scanner.h"

#include <charconv>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/FolderPrefetch.h"
#include "core/Mask.h"
#include "core/RecordLine.h"
#include "core/StatusSink.h"
#include "platform/FolderListing.h"

namespace morvelin {

namespace {

void AppendDecimal(std::string& text, std::size_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// Appends one file found and shows it. Whatever else the listing learns of a file is in entry.
void AddFound(std::string_view folder_text, const FolderEntry& entry, FoundFiles& found,
              WalkSink& status, std::string& status_text) {
  found.Add(folder_text, entry.name, entry.stamp);
  status_text.assign("Scan =");
  AppendDecimal(status_text, found.Count());
  status_text.append("  ").append(folder_text).append(entry.name);
  status.ShowStatus(status_text);
}

// Reads an open folder through once: appends the files whose names match mask (none for an
// empty mask) and, when subfolders is given, collects the names of the subfolders to walk,
// both in listing order.
void ReadFolder(FolderListing& listing, std::string_view folder_text, std::string_view mask,
                FoundFiles& found, WalkSink& status, std::vector<std::string>* subfolders) {
  std::string status_text;
  VisitFolder(
      listing, mask,
      [&](const FolderEntry& entry) { AddFound(folder_text, entry, found, status, status_text); },
      [&](const std::string& name) {
        if (subfolders != nullptr) subfolders->push_back(name);
      });
}

// What ReadFolder would have done with a folder a helper has read ahead.
void AddContents(const FolderContents& contents, std::string_view folder_text, FoundFiles& found,
                 WalkSink& status) {
  std::string status_text;
  for (const FolderEntry& entry : contents.files)
    AddFound(folder_text, entry, found, status, status_text);
}

// A folder of the walk whose subfolders are still to be entered. Only their names are kept:
// each folder is closed before the walk goes below it, so the walk holds one descriptor at a
// time however deep the tree.
struct Pending {
  std::string folder_text;              // ends with "/"
  std::vector<std::string> subfolders;  // in listing order
  std::size_t next = 0;
};

}  // namespace

void ScanFiles(std::string_view folder_text, std::string_view mask, FoundFiles& found,
               WalkSink& status) {
  if (mask.empty()) return;  // matches no name, so the folder need not be read
  int error = 0;
  const auto listing = FolderListing::Open(std::string(folder_text), &error);
  if (!listing) return status.FolderUnreadable(folder_text, error);
  ReadFolder(*listing, folder_text, mask, found, status, nullptr);
  if (listing->Error() != 0) status.FolderUnreadable(folder_text, listing->Error());
}

// entered holds the identities of every folder this walk has entered, its start included. A
// folder reached a second time (a link back up, a cycle of links, two siblings linking to
// each other) is not entered again, so each file is listed once: a run would otherwise meet a
// file it has just moved, and an export would record it twice.
void ScanSubfolders(std::string_view folder_text, std::string_view mask, FoundFiles& found,
                    WalkSink& status, unsigned helpers) {
  std::set<FolderId> entered;
  std::vector<Pending> pending(1);
  pending[0].folder_text.assign(folder_text);
  std::optional<FolderPrefetch> ahead;
  {
    int error = 0;
    const auto listing = FolderListing::Open(pending[0].folder_text, &error);
    if (!listing) return status.FolderUnreadable(folder_text, error);
    entered.insert(listing->Identity());
    // The start's own files are not this walk's to list.
    ReadFolder(*listing, folder_text, "", found, status, &pending[0].subfolders);
    if (listing->Error() != 0) status.FolderUnreadable(folder_text, listing->Error());
    if (helpers > 0 && !pending[0].subfolders.empty()) {
      ahead.emplace(mask, helpers);
      ahead->Offer(pending[0].folder_text, listing->Identity(), pending[0].subfolders);
    }
  }

  std::string dir_text;
  while (!pending.empty()) {
    Pending& parent = pending.back();
    if (parent.next == parent.subfolders.size()) {
      pending.pop_back();
      continue;
    }
    std::string subfolder_text = parent.folder_text;
    subfolder_text.append(parent.subfolders[parent.next++]).push_back('/');
    dir_text.assign("dir ").append(parent.folder_text);

    if (ahead) {
      if (std::optional<FolderContents> contents = ahead->Take(subfolder_text)) {
        if (contents->known && !entered.insert(contents->identity).second) continue;
        status.ShowStatus(dir_text);
        if (!contents->listed) {
          status.FolderUnreadable(subfolder_text, contents->error);
          continue;
        }
        AddContents(*contents, subfolder_text, found, status);
        if (contents->error != 0) status.FolderUnreadable(subfolder_text, contents->error);
        // parent is not used past this point: the push may move it.
        if (!contents->subfolders.empty())
          pending.push_back({std::move(subfolder_text), std::move(contents->subfolders), 0});
        continue;
      }
    }

    // Which folder a name leads to is known only once it is open; one entered before is
    // closed again unseen. A folder that cannot be listed is still shown as entered (once),
    // yields nothing and is told.
    int error = 0;
    const auto listing = FolderListing::Open(subfolder_text, &error);
    FolderId identity;
    bool known = true;
    if (listing) {
      identity = listing->Identity();
    } else {
      known = FolderIdentity(subfolder_text, identity);
    }
    if (known && !entered.insert(identity).second) continue;
    status.ShowStatus(dir_text);
    if (!listing) {
      status.FolderUnreadable(subfolder_text, error);
      continue;
    }

    Pending below{std::move(subfolder_text), {}, 0};
    ReadFolder(*listing, below.folder_text, mask, found, status, &below.subfolders);
    if (listing->Error() != 0) status.FolderUnreadable(below.folder_text, listing->Error());
    if (ahead) ahead->Offer(below.folder_text, identity, below.subfolders);
    // parent is not used past this point: the push may move it.
    if (!below.subfolders.empty()) pending.push_back(std::move(below));
  }
}

}  // namespace morvelin
