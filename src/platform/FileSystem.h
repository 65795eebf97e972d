#pragma once

#include <string>

namespace morvelin {

// True only for an existing regular file (or a link to one); a folder does not count.
bool FileExists(const std::string& path);
// True only for an existing folder (or a link to one).
bool FolderExists(const std::string& path);

// Creates the folder and every missing parent, outermost first; a trailing "/" is ignored.
// May fail part-way; the outcome is not reported (callers test FolderExists afterwards).
void MakeFolders(const std::string& path);

enum class MoveResult { kMoved, kFailed };

// Moves one file to a new full path without ever overwriting and without ever losing it.
// Same file system: renameat2(RENAME_NOREPLACE). Across file systems: the content is copied
// into a temporary hidden file beside the target (created with O_EXCL), mode and times are
// kept, the copy and its folder are synced, the copy is linked to the target name without
// replacing anything, then the source is removed. On any failure the copy is removed and
// the source stays; if the source cannot be removed, the target is removed again, so the
// file exists exactly once, at its source. An existing target is always kFailed.
// Until the source is gone, the copy carries the extended attribute kMoveMarkAttribute,
// naming the source's full path and identity (device, inode, size, modification time), so
// that a move killed between the two steps can be finished later (FinishInterruptedMove).
// Where the target's file system refuses extended attributes the move goes on unmarked.
[[nodiscard]] MoveResult MoveFileNoReplace(const std::string& source, const std::string& target);

// The mark's value: "1 <st_dev> <st_ino> <st_size> <mtime seconds> <mtime nanoseconds>", the
// numbers in decimal, then LF and the source's full path to the end of the value (a relative
// path is taken against the working folder, not normalised).
inline constexpr const char* kMoveMarkAttribute = "user.morvelin.move";

// Whether target is the marked copy of a move from exactly this source that was killed
// before the source was removed: target is a regular file carrying the mark, the mark names
// this source's full path, the source is still the file that was copied (device, inode,
// size, modification time), the target belongs to the source's owner or to this process's user,
// and their contents are equal byte for byte. Changes nothing; any doubt gives false.
[[nodiscard]] bool CanFinishInterruptedMove(const std::string& source, const std::string& target);

// When CanFinishInterruptedMove holds, makes the target durable, removes the source, syncs
// its folder and removes the mark, and returns true: the file now exists once, at the
// target. Otherwise returns false and changes nothing.
[[nodiscard]] bool FinishInterruptedMove(const std::string& source, const std::string& target);

// Deletes a file (not a folder). Returns whether it worked.
[[nodiscard]] bool RemoveFile(const std::string& path);

// True when both paths name the same existing file (same device and inode), or, when
// either does not exist, when the texts are equal.
bool SameFile(const std::string& a, const std::string& b);

// The absolute path of the running executable (links resolved).
std::string OwnExecutablePath();

}  // namespace morvelin
