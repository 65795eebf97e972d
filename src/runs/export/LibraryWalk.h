#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runs/frame/ListFiles.h"

namespace morvelin {

class RunHost;
struct FoundFiles;

// The walk of a hand-sorted library that the exports and the audit share, so that the audit
// sees exactly the files, and gives them exactly the names, an export would write.

// Lists every file below root (the folder text root + "/") that matches the mask entry with
// the blanks around it trimmed, at any depth, through ListFiles (listing_threads: its
// helpers; told: the folders the run has told as unreadable; watch: told of each file as it
// is listed). Returns the trimmed mask.
std::string ListLibrary(const std::string& root, std::string_view mask_entry, FoundFiles& found,
                        RunHost& host, unsigned listing_threads = 0, ToldFolders* told = nullptr,
                        ListingWatch* watch = nullptr);

// The text a record name is written in: Windows-1251 (the native database) or UTF-8 (every
// other format).
enum class NameForm { kCp1251, kUtf8 };

// Why the files below a folder get no record name.
struct RefusedName {
  // Native: the found path up to the end of the outermost level whose name cannot be held.
  std::string folder;
  // In English: "a line break", "a control character (0x01)", "a character Windows-1251
  // cannot encode (U+4E66)".
  std::string why;
};

// The record name of a file found by ListLibrary under root: the folder part of its path with
// the folder text the scanner was given (root + one separator) cut off, without the separator
// that ends it, levels joined by "\", in cp1251 (form kCp1251) or UTF-8 (kUtf8). "" for a
// file directly in the root.
//
// A name is written exactly or not at all: nullopt when a level of it cannot stand in a
// cp1251 database as it is. A CR or LF would end the record line there (and what follows
// would read as another record), any other control character (0x01-0x1F, 0x7F) is no part
// of a name a reader keeps, and a character Windows-1251 lacks would become "?". Bytes that
// are not UTF-8 are taken as 8-bit text already and written as they stand. In UTF-8 only the
// control characters are refused, and bytes that are not UTF-8, which would read back as
// other characters or not at all. refused, when given, then names the outermost such level
// and why.
std::optional<std::string> LibraryRecordName(std::string_view path, std::string_view root,
                                             RefusedName* refused = nullptr,
                                             NameForm form = NameForm::kCp1251);
// Whether LibraryRecordName gives path a name, without making it.
bool LibraryNameHolds(std::string_view path, std::string_view root, RefusedName* refused = nullptr,
                      NameForm form = NameForm::kCp1251);

// Tells the host of a refused folder (RunEvents::NameRefused) the first time a run meets it:
// every file below it is refused for the same level. told: the folders told so far.
void TellRefusedOnce(const RefusedName& refused, ToldFolders& told, RunHost& host);

}  // namespace morvelin
