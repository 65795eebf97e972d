#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileIdentity.h"

namespace morvelin {

// An open folder that the calls below work relative to, so that what they touch is the
// folder that was checked when it was opened, whatever a name along its path leads to
// later. A folder reached below another one is reached without following any symbolic
// link: a link planted at a level, or a folder replaced by one, is refused, never entered.
class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  // Opens the folder path names, following links as a plain open would: a folder the user
  // named. A path longer than PATH_MAX is opened a piece at a time. When it fails, Error()
  // says why (the errno of the call that failed).
  static HeldFolder Open(const std::string& path);

  bool Ok() const { return fd_ >= 0; }
  int Error() const { return error_; }
  // Why it is not Ok: a level is missing or no folder; a level below the root is a link.
  bool IsMissing() const;
  bool LinkInTheWay() const;
  // The folder's device and inode; zeros when not Ok.
  std::uint64_t Device() const { return device_; }
  std::uint64_t Inode() const { return inode_; }

  // The folder rel leads to below this one. rel is "/"-separated pieces; "" and "." pieces
  // stay where they are, an empty rel is this folder itself. Fails with ELOOP when a level is
  // a symbolic link, ENOTDIR when one is no folder, ENOENT when one is missing, EINVAL when
  // rel holds a ".." piece or a NUL, or begins with "/". Any depth: each call takes pieces
  // shorter than PATH_MAX.
  HeldFolder Below(std::string_view rel) const;
  // As Below, making each missing level (mode 0777 less the umask, as mkdir does). made,
  // when given, gets the rel of each level this call made appended, outermost first.
  HeldFolder MakeBelow(std::string_view rel, std::vector<std::string>* made = nullptr) const;
  // Another handle on the same folder.
  HeldFolder Duplicate() const;
  // Below and MakeBelow resolve a chunk in one call where the kernel has openat2, else one
  // level at a time (O_NOFOLLOW), with the same results. false makes every later call take
  // the level by level way (the tests reach it so on any kernel).
  static void UseOpenat2(bool use);

  // What name is in this folder, its last piece not followed.
  enum class Kind { kNothing, kFile, kFolder, kLink, kOther, kUnknown };
  struct Entry {
    Kind kind = Kind::kUnknown;
    FileIdentity identity;    // for kFile
    std::uint64_t links = 0;  // hard links of a kFile
    int error = 0;            // for kUnknown: why it could not be looked at
  };
  Entry Look(const std::string& name) const;

  // Makes the folder's entries durable. Returns whether the system says it did.
  bool Sync() const;
  // Syncs each folder, several at once: a device flushes its cache once for syncs that meet,
  // where one after the other each would wait for a flush of its own.
  static void SyncAll(const std::vector<HeldFolder>& folders);
  // Removes the folder name in this one when it is an empty folder: never a link, a file or
  // a folder holding anything.
  bool RemoveEmptyFolder(const std::string& name) const;
  // Removes name from this folder when it is a regular file with exactly the identity
  // expected (never a link or anything else), and syncs the folder. Returns whether it did.
  bool RemoveFileIf(const std::string& name, const FileIdentity& expected) const;
  // Removes name from this folder when it is a regular file that is the same file (device
  // and inode) as other_name in other, with the identity expected, so that the file stays
  // whole under other_name: one file under two names, left by a move between them stopped
  // after the link and before the unlink, is under one again. The folder is synced after.
  bool RemoveSecondName(const std::string& name, const HeldFolder& other,
                        const std::string& other_name, const FileIdentity& expected) const;

  // What MoveHere found.
  enum class Move {
    kMoved,       // the file has the new name in to
    kNotTheFile,  // name is no regular file with the identity expected: nothing was tried
    kTaken,       // something has the new name
    kOtherWay,    // this rename cannot do it (another file system, or no RENAME_NOREPLACE)
    kFailed,      // refused for another reason; nothing changed
  };
  // Gives the regular file name in this folder the name to_name in to, never replacing
  // anything: one rename, from folder to folder as they were opened. Passes the move's
  // rename step (Step::kMoveRenamed, with target_path) when it has tried the rename.
  // error_number, when given, gets the errno of a refusal.
  Move MoveTo(const std::string& name, const HeldFolder& to, const std::string& to_name,
              const FileIdentity& expected, const std::string& target_path,
              int* error_number = nullptr) const;

 private:
  HeldFolder(int fd, int error);
  static HeldFolder Failed(int error) { return HeldFolder(-1, error); }
  void Close() noexcept;

  int fd_ = -1;
  int error_ = 0;
  std::uint64_t device_ = 0, inode_ = 0;
};

// Whether rel is fit for HeldFolder::Below: not absolute, no ".." piece, no NUL.
bool IsPlainRelative(std::string_view rel);

}  // namespace morvelin
