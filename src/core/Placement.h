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
// leave the root), or one holding a NUL. root and source are native paths used as they
// stand; name is the record's cp1251 NameField, turned into native text (Cp1251ToNative)
// with each "\" becoming "/". The file name is the part of source after its last "/"; the
// extension its last "." onwards. A target whose last piece is empty or "." (mode 1 with a
// name ending in "/" or being ".", and no extension) names a folder at or below the root;
// it is returned as formed, and PlaceFile refuses it.
[[nodiscard]] std::string PlacementTarget(std::string_view root, int mode, std::string_view name,
                                          std::string_view source);

enum class PlaceOutcome {
  kMoved,      // the file is at the target
  kExists,     // the target is an existing file: the file stays
  kFailed,     // the move was refused: the file stays
  kNoFolder,   // the target's folder could not be made: the file stays, nothing is said
  kWouldMove,  // dry run: every check passed, nothing was moved or made
  kNoTarget,   // no target could be formed (PlacementTarget gave ""); PlaceFile never gives it
};

// What the placements of one run share: the destination folders it has moved into. The
// first move into a folder first removes the hidden copies that killed moves left there
// (RemoveLeftoverCopies); the folder is not listed again in the same run. A folder the run has
// found or made is not looked at again either: the next move into it is tried at once, and
// only a move that finds the folder gone or the target taken looks closer, as the first did.
class PlacementRun {
 public:
  // True the first time folder is given, false after.
  bool FirstMoveInto(const std::string& folder) { return moved_into_.insert(folder).second; }

  // Whether this run last found folder (the target's folder, with its trailing "/") existing.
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
// earlier move, whose mark is cleared. dry_run makes no folder, moves and clears nothing; it
// reports kExists or kWouldMove (kNoFolder never), kWouldMove also where a run would finish such a
// move. fingerprinted, when given, is the source's identity when it was read: a source that is no
// longer that file, unchanged, is not moved, kFailed. run, when given, is the run this
// placement belongs to (PlacementRun); into a folder it knows, the move is tried first and the
// looks above are taken only when it finds no way, so the outcome is the same either way.
// reason, when given, gets why for kFailed and kNoFolder, in English: the system's text ("No
// space left on device"), for kNoFolder "the folder could not be made: " and that text; ""
// for the other outcomes.
// Requires: target non-empty.
[[nodiscard]] PlaceOutcome PlaceFile(const std::string& source, const std::string& target,
                                     bool dry_run = false,
                                     const std::optional<FileIdentity>& fingerprinted = {},
                                     PlacementRun* run = nullptr, std::string* reason = nullptr);

// The message the run shows for an outcome, or "" when none is shown:
// kExists "Ошибка! файл уже существует !(Error) " + target,
// kFailed "Ошибка переноса файла!(Error) " + source.
std::string PlaceMessage(PlaceOutcome outcome, std::string_view source, std::string_view target);

}  // namespace morvelin
