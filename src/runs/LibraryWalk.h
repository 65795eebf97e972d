#pragma once

#include <string>
#include <string_view>

namespace morvelin {

class RunHost;
struct FoundFiles;

// The walk of a hand-sorted library that the exports and the audit share, so that the audit
// sees exactly the files, and gives them exactly the names, an export would write.

// Lists every file below root (the folder text root + "/") that matches the mask entry with
// the blanks around it trimmed, at any depth, through ListFiles (listing_threads: its
// helpers). Returns the trimmed mask.
std::string ListLibrary(const std::string& root, std::string_view mask_entry, FoundFiles& found,
                        RunHost& host, unsigned listing_threads = 0);

// The record name of a file found by ListLibrary under root: the folder part of its path with
// the folder text the scanner was given (root + one separator) cut off, without the separator
// that ends it, levels joined by "\" in cp1251. "" for a file directly in the root.
std::string LibraryRecordName(std::string_view path, std::string_view root);

}  // namespace morvelin
