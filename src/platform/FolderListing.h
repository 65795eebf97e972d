#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace morvelin {

// One entry of a folder listing, as the scanner needs it.
struct FolderEntry {
  std::string name;
  bool is_folder = false;  // a folder, or a link that leads to one
  bool is_hidden = false;  // the name begins with "."
  // Neither a regular file nor a folder (FIFO, socket, device, dangling link): never listed.
  bool is_system = false;
  std::uint64_t length = 0;  // for files: the length of the file (of its target, for links)
  // For folders: identity of the folder reached, so that a walk can refuse to enter a folder
  // that is already on its path (link cycles).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Lists the entries of one folder in the order the file system yields them, "." and ".."
// left out. Symbolic links are followed. The listing is closed when the object goes.
class FolderListing {
 public:
  // Opens the folder at path (a trailing "/" is allowed). Returns nullptr when it cannot
  // be listed (missing, not a folder, no access). replayable: the listing keeps what it has
  // given, so that Rewind can give it again without reading the folder a second time.
  static std::unique_ptr<FolderListing> Open(const std::string& path, bool replayable = false);
  virtual ~FolderListing() = default;

  // Fills entry with the next entry. want_length: whether files need their length (which
  // costs a stat); folder identity is always filled for folders. Returns false at the end.
  virtual bool Next(FolderEntry& entry, bool want_length) = 0;

  // Fills in entry.length for the file that the last Next returned without it, so that a
  // caller pays the stat only for the files it keeps. entry is the one Next filled. Returns
  // false when it is no longer a regular file that can be read (gone meanwhile).
  virtual bool TakeLength(FolderEntry& entry) = 0;

  // Starts again from the first entry: the entries given so far come back as they were
  // (lengths taken stay taken), then reading goes on where it stopped. Returns false, and
  // changes nothing, when the listing was not opened replayable.
  virtual bool Rewind() = 0;
};

// The identity (device, inode) of the folder at path; false when it is not one.
bool FolderIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode);

}  // namespace morvelin
