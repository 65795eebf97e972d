#include "core/Placement.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/Cp1251.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"

namespace morvelin {

namespace {

// Whether some piece of text between the separators is exactly "..".
bool HasParentPiece(std::string_view text, std::string_view separators) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(separators, start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::string Replaced(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

std::string_view LastPiece(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A path whose last piece is empty or "." names a folder (the root itself or one below it),
// never a file; nothing may be moved there.
bool NamesAFile(std::string_view path) {
  const std::string_view last = LastPiece(path);
  return !last.empty() && last != ".";
}

void Say(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
}

// The reason a refused move gives: the system's, or, where no call refused, what the look at
// the source found.
std::string MoveRefusal(int error_number) {
  if (error_number == 0) return kNotTheFileReadReason;
  return SystemReason(error_number);
}

}  // namespace

std::string NoFolderReason(int error_number) {
  return std::string(kNoFolderReasonPrefix) + SystemReason(error_number);
}

bool ReadyTargetFolder(const std::string& folder, PlacementRun* run, int* error_number) {
  const bool have_folder =
      FolderExists(folder) ||
      MakeFolders(folder, run != nullptr ? run->CreatedFolders() : nullptr, error_number);
  if (have_folder && run != nullptr && run->FirstMoveInto(folder))
    (void)RemoveLeftoverCopies(folder);
  return have_folder;
}

namespace {

// The first move into a folder, and any move whose quick try found no way: the folder is
// looked at (and made), then the target, then the move is made. refused, when given, is a
// quick try's refusal of this very move, made just before: nothing changed since, so where
// these looks lead to the move it would only be refused again, and that refusal is the
// outcome.
PlaceOutcome PlaceCarefully(const std::string& source, const std::string& target,
                            const std::string& folder,
                            const std::optional<FileIdentity>& fingerprinted, PlacementRun* run,
                            std::string* reason, std::optional<int> refused = std::nullopt) {
  int folder_error = 0;
  const bool have_folder = ReadyTargetFolder(folder, run, &folder_error);
  if (FileExists(target)) {
    if (FinishInterruptedMove(source, target)) return PlaceOutcome::kMoved;
    // What it cleared may have been all that held the name: a reservation of a move that can
    // no longer happen.
    if (FileExists(target)) return PlaceOutcome::kExists;
  }
  if (!have_folder) {
    Say(reason, NoFolderReason(folder_error));
    return PlaceOutcome::kNoFolder;
  }
  if (refused) {
    Say(reason, MoveRefusal(*refused));
    return PlaceOutcome::kFailed;
  }
  int move_error = 0;
  if (MoveFileNoReplace(source, target, fingerprinted, &move_error) != MoveResult::kMoved) {
    Say(reason, MoveRefusal(move_error));
    return PlaceOutcome::kFailed;
  }
  // Only a folder a move has reached is one the next move may go into at once.
  if (run != nullptr) run->FoundFolder(folder);
  return PlaceOutcome::kMoved;
}

// A folder a move of this run reached before: the move is tried at once, and the rename
// itself is the look at the target. Where it finds no way or is refused, nothing has changed
// and the careful way decides, in its order of looks, so that the outcome, its message and
// its reason are what a first move into the folder gets.
PlaceOutcome MoveIntoKnownFolder(const std::string& source, const std::string& target,
                                 const std::string& folder,
                                 const std::optional<FileIdentity>& fingerprinted,
                                 PlacementRun& run, std::string* reason, bool seen) {
  int error = 0;
  switch (TryMoveFileNoReplace(source, target, fingerprinted, &error, seen)) {
    case MoveAttempt::kMoved:
      return PlaceOutcome::kMoved;
    case MoveAttempt::kFailed:
      // The move was tried (across file systems perhaps a whole copy): not again.
      run.LostFolder(folder);
      return PlaceCarefully(source, target, folder, fingerprinted, &run, reason, error);
    case MoveAttempt::kNoFolder:
      run.LostFolder(folder);
      break;
    case MoveAttempt::kTargetTaken:
    case MoveAttempt::kNotTheSource:
      break;
  }
  return PlaceCarefully(source, target, folder, fingerprinted, &run, reason);
}

// What the real run would meet, foreseen without changing anything: a folder it could not
// make, an existing target, a folder it could not write into.
PlaceOutcome Foresee(const std::string& source, const std::string& target,
                     const std::string& folder, std::string* reason) {
  int error = 0;
  if (!FolderExists(folder)) {
    if (!CanMakeFolders(folder, &error)) {
      Say(reason, NoFolderReason(error));
      return PlaceOutcome::kNoFolder;
    }
    return PlaceOutcome::kWouldMove;
  }
  // An existing target may be this file's own copy from a move killed before the source was
  // removed; finishing that move is what a run does there, so a dry run says so too.
  if (FileExists(target))
    return CanFinishInterruptedMove(source, target) ? PlaceOutcome::kWouldMove
                                                    : PlaceOutcome::kExists;
  // A folder, a link or anything else under the target's name is no file to report as
  // existing: the move is refused as taken, as the real run's is.
  if (int look = 0; NameTaken(target, &look) && look == 0) {
    Say(reason, MoveRefusal(EEXIST));
    return PlaceOutcome::kFailed;
  }
  if (!CanWriteInto(folder, &error)) {
    Say(reason, MoveRefusal(error));
    return PlaceOutcome::kFailed;
  }
  return PlaceOutcome::kWouldMove;
}

}  // namespace

std::string PlacementTarget(std::string_view root, int mode, std::string_view name,
                            std::string_view source, bool name_is_utf8) {
  const auto native = [&](std::string text) { return name_is_utf8 ? text : Cp1251ToNative(text); };
  // Database names travel between systems, so both separators count when looking for a
  // way out of the root.
  if (HasParentPiece(name, "\\/")) return {};
  if (mode < kIntoFolders || mode > kSuffixName) return {};

  // Only "/" ends a folder in a native path; ":" is an ordinary name character here.
  const std::size_t slash = source.rfind('/');
  const std::string_view file_name =
      slash == std::string_view::npos ? source : source.substr(slash + 1);
  const std::size_t dot = file_name.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : file_name.substr(dot);
  const std::string_view base_name = file_name.substr(0, file_name.size() - extension.size());

  std::string target(root);
  target += '/';
  if (mode == kIntoFolders) {
    const std::string folders = native(Replaced(name, '\\', '/'));
    // Decoding maps ASCII to itself, so this cannot find what the first test missed; it
    // keeps the guarantee independent of the codec.
    if (HasParentPiece(folders, "/")) return {};
    target += folders;
    target += '/';
    target += file_name;
  } else {
    const std::string flat_name = native(Replaced(name, '\\', '_'));
    // In these modes the file lands in the root itself: a "/" would make a folder below it.
    if (flat_name.find('/') != std::string::npos) return {};
    if (mode == kRename) {
      target += flat_name;
      target += extension;
    } else if (mode == kPrefixName) {
      target += flat_name;
      target += "_=";
      target += base_name;
      target += extension;
    } else {
      target += base_name;
      target += "_=";
      target += flat_name;
      target += extension;
    }
  }
  // The system would cut a path at a NUL and act on a different one.
  if (target.find('\0') != std::string::npos) return {};
  // Mode 1 joins the name and the extension into the last piece, so "." and "." make ".."
  // there although neither held it: that too leads out of the root.
  if (LastPiece(target) == "..") return {};
  return target;
}

PlaceOutcome PlaceFile(const std::string& source, const std::string& target, bool dry_run,
                       const std::optional<FileIdentity>& fingerprinted, PlacementRun* run,
                       std::string* reason, bool seen) {
  Say(reason, {});
  // The root itself or a folder in it: an existing folder is never replaced by a file, and
  // no folder is made for a move that cannot happen.
  if (!NamesAFile(target)) {
    Say(reason, SystemReason(EISDIR));
    return PlaceOutcome::kFailed;
  }
  const std::string folder = target.substr(0, target.rfind('/') + 1);
  if (dry_run) return Foresee(source, target, folder, reason);
  if (run != nullptr && run->KnowsFolder(folder))
    return MoveIntoKnownFolder(source, target, folder, fingerprinted, *run, reason, seen);
  return PlaceCarefully(source, target, folder, fingerprinted, run, reason);
}

std::string_view OutcomeWord(PlaceOutcome outcome) {
  switch (outcome) {
    case PlaceOutcome::kMoved:
      return "moved";
    case PlaceOutcome::kExists:
      return "exists";
    case PlaceOutcome::kFailed:
    case PlaceOutcome::kNoFolder:
      return "failed";
    case PlaceOutcome::kWouldMove:
      return "would-move";
    case PlaceOutcome::kNoTarget:
      break;
  }
  return "no-target";
}

std::string PlaceMessage(PlaceOutcome outcome, std::string_view source, std::string_view target) {
  switch (outcome) {
    case PlaceOutcome::kExists:
      return "Ошибка! файл уже существует !(Error) " + std::string(target);
    case PlaceOutcome::kFailed:
      return "Ошибка переноса файла!(Error) " + std::string(source);
    case PlaceOutcome::kMoved:
    case PlaceOutcome::kNoFolder:
    case PlaceOutcome::kWouldMove:
    case PlaceOutcome::kNoTarget:
      break;
  }
  return {};
}

}  // namespace morvelin
