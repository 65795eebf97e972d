#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/FileIdentity.h"

namespace morvelin {

// The four placement modes, in the order of the window's radio group.
enum PlacementMode : int {
  kIntoFolders = 0,  // root/name/file name (each "\" of the name a folder level)
  kRename = 1,       // root/flat name + extension
  kPrefixName = 2,   // root/flat name + "_=" + base name + extension
  kSuffixName = 3,   // root/base name + "_=" + flat name + extension
};

// The target path for a file, or "" when none can be formed: a mode other than 0-3, a name
// with a piece ".." between "\" and "/", or a target whose last piece is ".." (no file may
// leave the root), or one holding a NUL; in modes 1-3 also a name holding "/", which would
// make a folder below the root where the file lands in the root itself. root and source are
// native paths used as they stand; name is the record's NameField, turned into native text
// (Cp1251ToNative, unless name_is_utf8 says it is native text already) with each "\"
// becoming "/". The file name is the part of source after
// its last "/"; the extension its last "." onwards. A target whose last piece is empty or "."
// (mode 1 with a name being ".", and no extension) names a folder at or below the root; it
// is returned as formed, and PlaceFile refuses it.
[[nodiscard]] std::string PlacementTarget(std::string_view root, int mode, std::string_view name,
                                          std::string_view source, bool name_is_utf8 = false);

enum class PlaceOutcome {
  kMoved,      // the file is at the target
  kExists,     // the target is an existing file: the file stays
  kFailed,     // the move was refused: the file stays
  kNoFolder,   // the target's folder could not be made: the file stays
  kWouldMove,  // dry run: every check passed, nothing was moved or made
  kNoTarget,   // no target could be formed (PlacementTarget gave ""); PlaceFile never gives it
};

// What the placements of one run share: the destination folders it has moved into. The
// first move into a folder first removes the hidden copies that killed moves left there
// (RemoveLeftoverCopies); the folder is not listed again in the same run. A folder a move of
// the run has reached is not looked at again either: the next move into it is tried at once,
// and a move that finds the folder gone, the target taken or is refused looks closer, as the
// first did, and gets the outcome the first would have got.
class PlacementRun {
 public:
  // True the first time folder is given, false after.
  bool FirstMoveInto(const std::string& folder) { return moved_into_.insert(folder).second; }

  // Whether a move of this run last reached folder (the target's folder, with its trailing
  // "/").
  bool KnowsFolder(const std::string& folder) const { return known_.contains(folder); }
  void FoundFolder(const std::string& folder) { known_.insert(folder); }
  void LostFolder(const std::string& folder) { known_.erase(folder); }

  // The folders PlaceFile made for this run since the last call, outermost first.
  std::vector<std::string> TakeCreatedFolders() { return std::exchange(created_, {}); }
  std::vector<std::string>* CreatedFolders() { return &created_; }

 private:
  std::unordered_set<std::string> moved_into_;
  std::unordered_set<std::string> known_;
  std::vector<std::string> created_;
};

// Refuses a target that names a folder (last piece empty or "."), kFailed in a dry run too,
// without making any folder. Otherwise makes the target's folder with all missing parents,
// refuses an existing target, then moves the file without overwriting (MoveFileNoReplace).
// An existing target that is this source's own complete copy from an interrupted move
// (FinishInterruptedMove) is not refused: the move is finished, kMoved. Any other existing file
// there is kExists, also one carrying a mark whose source is gone: the complete result of an
// earlier move, whose mark is cleared. fingerprinted, when given, is the source's identity
// when it was read: a source that is no longer that file, unchanged, is not moved, kFailed.
// run, when given, is the run this placement belongs to (PlacementRun); into a folder a move
// of it reached, the move is tried first and the looks above are taken only when it finds no
// way or is refused, so the outcome is the same either way.
// dry_run makes no folder, moves and clears nothing, and foresees what the run would meet:
// kNoFolder where the folder could not be made (something other than a folder in the way,
// a level that cannot be written: CanMakeFolders), kExists for an existing target, kFailed
// where the existing folder cannot be written into, else kWouldMove (also where a run would
// finish an interrupted move). What it cannot foresee: a full disk, a name the file system
// refuses, a source that cannot be removed, and anything that changes after it looked.
// reason, when given, gets why for kFailed and kNoFolder (English: the system's strerror
// text, kNotTheFileReadReason where no call refused; kNoFolder: kNoFolderReasonPrefix + the
// strerror text), and "" for every other outcome.
// seen: the caller looked at source by its name just now and found the file fingerprinted
// (as a run does at a file's turn, nothing waited for since). A move tried at once, into a
// folder a move of run reached, takes that look for its own (TryMoveFileNoReplace's
// expected_seen); the careful way, which looks at folders and the target first, looks at the
// source again.
// Requires: target non-empty.
[[nodiscard]] PlaceOutcome PlaceFile(const std::string& source, const std::string& target,
                                     bool dry_run = false,
                                     const std::optional<FileIdentity>& fingerprinted = {},
                                     PlacementRun* run = nullptr, std::string* reason = nullptr,
                                     bool seen = false);

inline constexpr const char* kNoFolderReasonPrefix = "the folder could not be made: ";
// kNoFolderReasonPrefix + the system's text for error_number.
std::string NoFolderReason(int error_number);

// The folder a file is about to be placed into, made when it is missing (the folders made go
// to run's list) and, at the run's first move into it, cleared of what killed moves left: that
// may hold the target's name. False when it could not be made; error_number then says why.
bool ReadyTargetFolder(const std::string& folder, PlacementRun* run, int* error_number);
// A refused move's reason when the source is there but no longer the regular file that was
// read (replaced, written to, or no regular file any more).
inline constexpr const char* kNotTheFileReadReason = "the file is no longer the one that was read";

// The word a report and a journal write for an outcome: "moved", "exists", "failed",
// "would-move", "no-target". A folder that could not be made is "failed" too: the move was
// not made, and the reason (kNoFolderReasonPrefix) says why.
std::string_view OutcomeWord(PlaceOutcome outcome);

// The message the run shows for an outcome, or "" when none is shown:
// kExists "Ошибка! файл уже существует !(Error) " + target,
// kFailed "Ошибка переноса файла!(Error) " + source.
std::string PlaceMessage(PlaceOutcome outcome, std::string_view source, std::string_view target);

}  // namespace morvelin
