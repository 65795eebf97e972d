#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileStamp.h"

namespace morvelin {

// One entry of a folder listing, as the scanner needs it.
struct FolderEntry {
  std::string name;
  bool is_folder = false;  // a folder, or a link that leads to one
  bool is_hidden = false;  // the name begins with "."
  // Neither a regular file nor a folder (FIFO, socket, device, dangling link): never listed.
  bool is_system = false;
  std::uint64_t length = 0;  // for files: the length of the file (of its target, for links)
  // For files: the state the stat that gave the length saw (of the target, for links).
  FileStamp stamp;
};

// Which folder a path leads to: the device and inode of the folder itself, as fstat of the
// opened folder (or stat of its path) gives them. A listing's own inode numbers do not name
// folders: btrfs lists a subvolume under its subvolume id and every subvolume's root is
// inode 256 on a device of its own; overlayfs lists lower-layer numbers that another
// folder of the mount can carry.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FolderId&) const = default;
};

// Lists the entries of one folder in the order the file system yields them, "." and ".."
// left out. Symbolic links are followed. Holds one descriptor until the object goes. Paths
// of any length are reached (PathAt), so no depth of folders limits a walk.
//
// Running out of descriptors or memory (EMFILE, ENFILE, ENOMEM) throws Error naming the
// folder or entry and the system's reason: carrying on would drop a folder or a file without
// a word. Every other failure is a value, as documented per call.
class FolderListing {
 public:
  // Opens the folder at path (a trailing "/" is allowed). Returns nullptr when it cannot be
  // listed (missing, not a folder, no access); error_number, when given, then gets the
  // system's reason (errno), and 0 on success.
  static std::unique_ptr<FolderListing> Open(const std::string& path, int* error_number = nullptr);
  virtual ~FolderListing() = default;

  // The folder that was opened (a link in path is followed to it).
  virtual FolderId Identity() const = 0;

  // Fills entry with the next entry. want_length: whether files need their length now
  // (which costs a stat). Returns false at the end; a read error other than the ones above
  // ends the listing like its end does, and Error() says so.
  virtual bool Next(FolderEntry& entry, bool want_length) = 0;

  // Fills in entry.length for the file that the last Next returned without it, so that a
  // caller pays the stat only for the files it keeps. entry is the one Next filled. Returns
  // false when it is no longer a regular file that can be read (gone meanwhile, or it could
  // not be looked at: then Error() says why).
  virtual bool TakeLength(FolderEntry& entry) = 0;

  // Why the folder was not read whole: the errno of the read that ended the listing early,
  // or of the first entry that could not be looked at for another reason than being gone
  // (no search permission on the folder, an I/O error, a chain of links too long to
  // follow); 0 while nothing was missed. An entry that is gone meanwhile, a dangling link
  // or a hidden entry misses nothing.
  virtual int Error() const = 0;
};

// The identity of the folder at path (links followed); false when it is not one.
bool FolderIdentity(const std::string& path, FolderId& identity);

}  // namespace morvelin
