#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/FoundFiles.h"
#include "core/StatusSink.h"

namespace morvelin {

// Where a walk's progress texts go, and the folders it could not read: a walk leaves no
// folder out without saying so.
class WalkSink : public StatusSink {
 public:
  // folder_text (as the walk formed it, ending with "/") could not be opened, or not read
  // through: what it holds, or the rest of it, is not in the listing. error_number is the
  // system's reason (errno). Told once per folder and walk, right after the folder's "dir"
  // text (for a folder opened but not read whole, after its files).
  virtual void FolderUnreadable(std::string_view folder_text, int error_number) = 0;
};

// Appends every ordinary file directly in the folder whose name matches mask. folder_text
// ends with "/" and every path found is folder_text followed by the name, nothing normalised.
// Hidden entries (name begins with "."), system entries and folders are passed over. Shows
// "Scan =<count>  <path>" per file. A folder that cannot be listed adds nothing and is told
// to status.FolderUnreadable (also one that does not exist: a root typed wrong is not an
// empty library). Lengths come from the listing; no file is opened. Throws Error when the
// process is out of descriptors or memory (the folder would otherwise look empty).
void ScanFiles(std::string_view folder_text, std::string_view mask, FoundFiles& found,
               WalkSink& status);

// For every subfolder below folder_text at any depth (hidden, system and dot-named folders
// not entered), shows "dir <folder text of the parent>" and appends what ScanFiles finds in
// it, depth first in listing order. Never lists the files of folder_text itself. Follows
// links to folders but never enters a folder twice in one walk (the first way in wins), so
// link cycles end and every file is listed once; a folder is known by the device and inode
// of the folder opened. Each folder that cannot be opened or read through is told to
// status.FolderUnreadable, once, as ScanFiles tells it; one reached again by another way is
// passed over as any folder entered before. Folders are opened by their full path at any
// length (PathAt), so depth limits nothing. Throws Error as ScanFiles does.
//
// helpers: threads that list folders ahead of the walk (FolderPrefetch), which on a tree of
// many folders lets the listing go at the speed of several. What is found, shown and thrown,
// and in which order, is the same with any number; with none the walk holds one descriptor
// at a time whatever the depth, with some, one more per helper.
void ScanSubfolders(std::string_view folder_text, std::string_view mask, FoundFiles& found,
                    WalkSink& status, unsigned helpers = 0);

}  // namespace morvelin
