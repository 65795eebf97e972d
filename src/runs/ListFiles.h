#pragma once

#include <string_view>

namespace morvelin {

class RunHost;
struct FoundFiles;

// A run's listing: begins RunPhase::kListing, then appends what ScanFiles finds directly in
// folder_text and, with subfolders, what ScanSubfolders finds below it. Before each of the
// scanner's texts the host is told how many files found holds (FilesFound). Throws Error as
// the scanner does.
void ListFiles(std::string_view folder_text, std::string_view mask, bool subfolders,
               FoundFiles& found, RunHost& host);

}  // namespace morvelin
