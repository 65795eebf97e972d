#pragma once

#include <string_view>

namespace morvelin {

class RunHost;
struct FoundFiles;

// A run's listing: begins RunPhase::kListing, then appends what ScanFiles finds directly in
// folder_text and, with subfolders, what ScanSubfolders finds below it. Before each of the
// scanner's texts the host is told how many files found holds (FilesFound). Throws Error as
// the scanner does. helpers: threads that list subfolders ahead of the walk (ScanSubfolders).
void ListFiles(std::string_view folder_text, std::string_view mask, bool subfolders,
               FoundFiles& found, RunHost& host, unsigned helpers = 0);

}  // namespace morvelin
