#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace morvelin {

class RunHost;
struct FoundFiles;

// The folders a run has told its host it could not read (RunEvents::FolderUnreadable), so
// that each is told once however many of the run's listings reach it.
using ToldFolders = std::unordered_set<std::string>;

// Told of each file as a listing appends it, on the run's thread, while the listing goes on:
// a run can start on what it will need before the listing is done.
class ListingWatch {
 public:
  virtual ~ListingWatch() = default;
  // found holds index and every file before it; each index is told once, in order.
  virtual void FileListed(const FoundFiles& found, std::size_t index) = 0;
};

// A run's listing: begins RunPhase::kListing, then appends what ScanFiles finds directly in
// folder_text and, with subfolders, what ScanSubfolders finds below it. Before each of the
// scanner's texts the host is told how many files found holds (FilesFound). Each folder the
// scanner could not read is told to the host (FolderUnreadable, without the folder text's
// final "/") once: once per listing, and once per run when the run passes its told. Throws
// Error as the scanner does. helpers: threads that list subfolders ahead of the walk
// (ScanSubfolders). watch, when given, is told of every file appended, before the listing
// returns.
void ListFiles(std::string_view folder_text, std::string_view mask, bool subfolders,
               FoundFiles& found, RunHost& host, unsigned helpers = 0, ToldFolders* told = nullptr,
               ListingWatch* watch = nullptr);

}  // namespace morvelin
