#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileIdentity.h"

namespace morvelin {

// True only for an existing regular file (or a link to one); a folder does not count. Any
// path length (PathAt), as for every call below that takes a path.
bool FileExists(const std::string& path);
// True only for an existing folder (or a link to one).
bool FolderExists(const std::string& path);
// True when anything at all has the name: a file, a folder, a link (dangling too), a FIFO;
// also when the look fails for another reason than the name being free (ENOENT), whose
// errno error_number then gets (0 when something was seen there).
bool NameTaken(const std::string& path, int* error_number = nullptr);

// Creates the folder and every missing parent, outermost first; a trailing "/" is ignored.
// The folder itself is tried first and its parents only when it cannot be made for want of
// them, so a new folder in an existing one costs one call. May fail part-way. Returns whether
// the folder exists now, as a folder. created, when given, gets each folder this call made
// appended, outermost first (as the path names it, without a trailing "/"): what a later undo
// may remove once empty again. error_number, when given, gets the errno of the step that
// refused when it returns false (ENOTDIR when something other than a folder stands under the
// name of a level), 0 when it returns true.
bool MakeFolders(const std::string& path, std::vector<std::string>* created = nullptr,
                 int* error_number = nullptr);

// Whether MakeFolders(path) would leave the folder existing, as far as can be seen without
// making anything: every level that exists is a folder, and the deepest existing one may be
// written and searched when there are levels to make, whose names are not too long for its
// file system. When it returns false, error_number gets the errno MakeFolders would most
// likely meet (ENOTDIR, EACCES, EROFS, ENAMETOOLONG, ...).
bool CanMakeFolders(const std::string& path, int* error_number = nullptr);

// Whether this process may make and remove names in the existing folder (write and search
// permission, a file system mounted for writing); the errno that says why not when false.
bool CanWriteInto(const std::string& folder, int* error_number = nullptr);

enum class MoveResult { kMoved, kFailed };

// What one attempt at MoveFileNoReplace found, where the two-valued result hides why a move
// did not happen. kNotTheSource, kTargetTaken and kNoFolder leave everything as it was and
// pass no step: the caller looks closer and decides.
enum class MoveAttempt {
  kMoved,         // the file is at the target
  kFailed,        // the move was tried and refused or undone
  kNotTheSource,  // the source is no regular file, or not the one expected: nothing was tried
  kTargetTaken,   // something exists under the target's name
  kNoFolder,      // the target's folder is missing (or a part of its path is not a folder)
};

// MoveFileNoReplace, saying why a move on one file system found no way. Costs a look at the
// source and the rename on the usual path. Only a move that happened passes kMoveRenamed: the
// caller of a refused attempt looks closer and decides.
// error_number, when given, gets the errno of the step that refused (EEXIST for
// kTargetTaken, ENOENT or ENOTDIR for kNoFolder, the system's reason for kFailed; for
// kNotTheSource the errno of the look at the source, or 0 when the source is there but no
// longer a regular file or not the file expected), and 0 for kMoved.
// expected_seen: the caller looked at the source by its name just before, and found the file
// expected (a regular file, as it was read). That look stands for the move's own: the rename
// is tried at once, and only a way that needs more than the rename (a reservation, a copy
// across file systems) looks at the source again, refusing as above where it has changed.
// Ignored without expected.
[[nodiscard]] MoveAttempt TryMoveFileNoReplace(const std::string& source, const std::string& target,
                                               const std::optional<FileIdentity>& expected = {},
                                               int* error_number = nullptr,
                                               bool expected_seen = false);

// Moves one file to a new full path without ever overwriting and without ever losing it.
// Same file system: renameat2(RENAME_NOREPLACE). Where the file system lacks that (FUSE
// drivers, sshfs: EINVAL), the target's name is first taken by a reservation (created with
// O_EXCL, holding "morvelin reserved name", LF, and the mark's value), and the source is
// renamed over it once the name is seen to lead to that reservation still. Across file
// systems: the content is copied into a temporary hidden file beside the target (created
// with O_EXCL, named kMoveCopyPrefix + hex digits), mode and times are kept where the file
// system keeps them, the copy and its folder are synced, the copy is given the target name
// without replacing anything (as above), then the source is removed. On any failure the copy
// and any reservation are removed and the source stays; if the source cannot be removed, the
// target is removed again, so the file exists exactly once, at its source. An existing
// target is always kFailed; where letter case does not count, so is one differing in case.
// From its creation until the source is gone, the copy carries the extended attribute
// kMoveMarkAttribute, naming the source's full path and identity (device, inode, size,
// modification time), so that a move killed in between can be finished later
// (FinishInterruptedMove), or its hidden copy recognised and removed (RemoveLeftoverCopies).
// Where the target's file system keeps no extended attributes, or the mark is too long for
// one, a record (kMoveRecordPrefix + 16 hex digits of the target's name) holds the mark and
// the target's name instead: written before the copy exists (then named kMoveCopyPrefix +
// the same digits), removed after the source.
// While the copy is being made, the move holds a write lock on it (the share lock's marker
// byte), which tells a live move from a killed one.
// expected, when given, is the source as it was fingerprinted: a source whose identity is no
// longer that (another file under its name, or written to since) is not moved, kFailed.
// error_number, when given, gets the errno of the step that refused, as TryMoveFileNoReplace
// gives it (0 for a source that is not the file expected), and 0 for kMoved.
[[nodiscard]] MoveResult MoveFileNoReplace(const std::string& source, const std::string& target,
                                           const std::optional<FileIdentity>& expected = {},
                                           int* error_number = nullptr);

// The mark's value: "1 <st_dev> <st_ino> <st_size> <mtime seconds> <mtime nanoseconds>", the
// numbers in decimal, then LF and the source's full path to the end of the value (a relative
// path is taken against the working folder, not normalised).
inline constexpr const char* kMoveMarkAttribute = "user.morvelin.move";
// How the name of a move's hidden copy begins.
inline constexpr const char* kMoveCopyPrefix = ".morvelin-move-";
// How the name of a move's record begins: the mark kept beside the copy, in a file of its own,
// where the file system keeps no extended attributes.
inline constexpr const char* kMoveRecordPrefix = ".morvelin-mark-";

// Whether target is what a move from exactly this source, killed before the source was
// removed, left under the target's name, so that finishing that move loses nothing:
// - the marked copy: target is a regular file carrying the mark (or named by a record beside
//   it), the mark names this source's full path, the source is still the file that was
//   copied (device, inode, size, modification time; length and modification time where a
//   record speaks), the target belongs to the source's owner or to this process's user, and
//   their contents are equal byte for byte;
// - the source itself under a second name (a link and unlink stopped between): one regular
//   file, the same device and inode, with two links, and two entries (not one name written
//   two ways, nor one differing in letter case only in one folder);
// - the move's reservation: the target holds exactly a reservation naming this source, which
//   is still the file it names (length, modification time).
// Changes nothing; any doubt gives false.
[[nodiscard]] bool CanFinishInterruptedMove(const std::string& source, const std::string& target);

// When CanFinishInterruptedMove holds, finishes the move and returns true: the file now
// exists once, at the target. A copy is made durable, then the source removed, then the mark
// or record, then the source's folder synced; a second name loses the source's name once the
// target's folder is synced; a reservation is taken back and the move made again
// (MoveFileNoReplace). Otherwise returns false, and changes nothing but this: a mark on
// target naming a source that no longer exists is removed, as is a record beside it naming
// such a source, and a reservation naming such a source (it holds nothing but its text). The
// copy took the target's name only once it was whole and durable, so such a target is the
// moved file, complete; its move was killed after the source went and before the mark did,
// and nothing will ever need the mark again.
[[nodiscard]] bool FinishInterruptedMove(const std::string& source, const std::string& target);

// Removes from folder (not below it) the hidden copies that killed moves left before their
// copy took the target's name: each regular file named kMoveCopyPrefix…, carrying a mark
// that parses and names a source that exists and is still the file that was copied (device,
// inode, size, modification time; not the copy itself), belonging to that source's owner or
// to this process's user, held by no live move (its lock is free), and holding nothing its
// source does not (every byte of it is the source's byte at that place). Where the file
// system keeps no attributes, the records (kMoveRecordPrefix…) speak for the copies: a
// hidden copy a record names is removed on the same terms (the source's length and
// modification time standing for its identity, which such file systems do not keep), so is a
// reservation at the record's target, and the record once nothing it names is left to
// finish. Every other file stays, whatever its name. One listing of the folder, and a few
// calls per hidden copy found. Returns how many copies and reservations were removed.
std::size_t RemoveLeftoverCopies(const std::string& folder);

// The names of the regular files (or links to one) directly in folder whose names end in
// suffix and are longer than it, sorted by byte value; empty when the folder cannot be listed.
// Any path length.
std::vector<std::string> FileNamesIn(const std::string& folder, std::string_view suffix);

// Deletes a file (not a folder). Returns whether it worked.
[[nodiscard]] bool RemoveFile(const std::string& path);

// True when both paths name the same existing file (same device and inode), or, when
// either does not exist, when the texts are equal.
bool SameFile(const std::string& a, const std::string& b);

// The absolute path of the running executable (links resolved).
std::string OwnExecutablePath();

}  // namespace morvelin
