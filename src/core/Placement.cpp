#include "core/Placement.h"

#include <algorithm>
#include <cerrno>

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

// The first move into a folder, and any move whose quick try found no way: the folder is
// looked at (and made), then the target, then the move is made.
PlaceOutcome PlaceCarefully(const std::string& source, const std::string& target,
                            const std::string& folder,
                            const std::optional<FileIdentity>& fingerprinted, PlacementRun* run,
                            std::string& reason) {
  bool have_folder = FolderExists(folder);
  int folder_error = 0;
  if (!have_folder) {
    have_folder = MakeFolders(folder, run != nullptr ? run->CreatedFolders() : nullptr);
    folder_error = errno;
  }
  if (FileExists(target))
    return FinishInterruptedMove(source, target) ? PlaceOutcome::kMoved : PlaceOutcome::kExists;
  if (!have_folder) {
    reason = "the folder could not be made: " + SystemReason(folder_error);
    return PlaceOutcome::kNoFolder;
  }
  if (run != nullptr) {
    if (run->FirstMoveInto(folder)) (void)RemoveLeftoverCopies(folder);
    run->FoundFolder(folder);
  }
  if (MoveFileNoReplace(source, target, fingerprinted) == MoveResult::kMoved)
    return PlaceOutcome::kMoved;
  reason = SystemReason(errno);
  return PlaceOutcome::kFailed;
}

// A folder the run found before: the move is tried at once, and the rename itself is the look
// at the target. Where it finds the target taken, the folder gone (removed since, or
// replaced) or the source not the file read, nothing has changed and the careful way decides,
// in its order of looks, so that the outcome and its message are what they always were;
// nullopt says so.
std::optional<PlaceOutcome> MoveIntoKnownFolder(const std::string& source,
                                                const std::string& target,
                                                const std::string& folder,
                                                const std::optional<FileIdentity>& fingerprinted,
                                                PlacementRun& run, std::string& reason) {
  switch (TryMoveFileNoReplace(source, target, fingerprinted)) {
    case MoveAttempt::kMoved:
      return PlaceOutcome::kMoved;
    case MoveAttempt::kFailed:
      reason = SystemReason(errno);
      return PlaceOutcome::kFailed;
    case MoveAttempt::kNoFolder:
      run.LostFolder(folder);
      return std::nullopt;
    case MoveAttempt::kTargetTaken:
    case MoveAttempt::kNotTheSource:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::string PlacementTarget(std::string_view root, int mode, std::string_view name,
                            std::string_view source) {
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
    const std::string folders = Cp1251ToNative(Replaced(name, '\\', '/'));
    // Decoding maps ASCII to itself, so this cannot find what the first test missed; it
    // keeps the guarantee independent of the codec.
    if (HasParentPiece(folders, "/")) return {};
    target += folders;
    target += '/';
    target += file_name;
  } else {
    const std::string flat_name = Cp1251ToNative(Replaced(name, '\\', '_'));
    if (HasParentPiece(flat_name, "/")) return {};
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
                       std::string* reason) {
  std::string ignored;
  std::string& why = reason != nullptr ? *reason : ignored;
  why.clear();
  // The root itself or a folder in it: an existing folder is never replaced by a file, and
  // no folder is made for a move that cannot happen.
  if (!NamesAFile(target)) {
    why = SystemReason(EISDIR);
    return PlaceOutcome::kFailed;
  }
  const std::string folder = target.substr(0, target.rfind('/') + 1);
  // An existing target may be this file's own copy from a move killed before the source was
  // removed; finishing that move is what a run does there, so a dry run says so too.
  if (dry_run)
    return !FileExists(target) || CanFinishInterruptedMove(source, target)
               ? PlaceOutcome::kWouldMove
               : PlaceOutcome::kExists;
  if (run != nullptr && run->KnowsFolder(folder)) {
    if (const std::optional<PlaceOutcome> outcome =
            MoveIntoKnownFolder(source, target, folder, fingerprinted, *run, why))
      return *outcome;
  }
  return PlaceCarefully(source, target, folder, fingerprinted, run, why);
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
