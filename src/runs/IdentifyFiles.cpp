#include "runs/IdentifyFiles.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "platform/Error.h"
#include "runs/DirectCrcSource.h"
#include "runs/Journal.h"
#include "runs/ListFiles.h"
#include "runs/RunFrame.h"
#include "runs/RunHost.h"
#include "runs/RunTexts.h"

namespace morvelin {

namespace {

// The record whose name the file gets: the one found, or the user's pick among all records
// of the key when several names are offered.
std::size_t ChooseRecord(RunHost& host, const IdentIndex& index, const std::string& key,
                         std::size_t found, const std::string& path) {
  host.ChooserClear();
  host.ChooserSetFilePath(path);
  for (const std::size_t j : index.SameKeyPositions(key, found))
    host.ChooserAdd(index.NameAtKey(j), static_cast<int>(j));
  const int count = host.ChooserCount();
  if (count < 2) return found;
  host.ChooserShowModal();
  const int choice = host.ChooserChoice();
  if (choice < 0 || choice >= count) return found;
  const int tag = host.ChooserTag(choice);
  // The tags are the positions added above; anything else is not a record of this key.
  if (tag < 0 || static_cast<std::size_t>(tag) >= index.RecordCount()) return found;
  return static_cast<std::size_t>(tag);
}

// What the run says of a placement. A file that stays although nothing stands at its target
// is told with the system's reason; the window passes over a folder it could not make in
// silence, and a host that says more names it as the move it kept from happening.
void ShowOutcome(RunHost& host, PlaceOutcome outcome, const std::string& source,
                 const std::string& target, const std::string& reason) {
  switch (outcome) {
    case PlaceOutcome::kExists:
      host.ShowMessage(PlaceMessage(outcome, source, target));
      break;
    case PlaceOutcome::kFailed:
      host.ShowFailure(PlaceMessage(outcome, source, target), reason, true);
      break;
    case PlaceOutcome::kNoFolder:
      host.ShowFailure(PlaceMessage(PlaceOutcome::kFailed, source, target), reason, false);
      break;
    case PlaceOutcome::kMoved:
    case PlaceOutcome::kWouldMove:
    case PlaceOutcome::kNoTarget:
      break;
  }
}

// A path as a key for the file or folder it names: "/" repeated, "." pieces and a final "/"
// lead to the same place as without them.
std::string PlaceKey(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(at, end - at);
    if (at == 0 && piece.empty()) key += '/';  // an absolute path
    if (!piece.empty() && piece != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += piece;
    }
    at = end + 1;
  }
  return key;
}

// What a dry run knows of the moves it has passed as possible: a real run makes them, and the
// files after them meet the result. PlaceFile looks at the destination as it stands, so the
// run corrects its answer for the moves before: a target one of them takes exists, one that
// a source of them leaves is free, a folder they make stands where a later file would go,
// and a file they put where a later file needs a folder keeps that folder from being made.
class DryRunPlan {
 public:
  // The outcome and reason the real run would give, from PlaceFile's dry answer.
  PlaceOutcome Foresee(const std::string& target, PlaceOutcome outcome, std::string& reason) const {
    const std::string key = PlaceKey(target);
    if (outcome == PlaceOutcome::kExists && vacated_.contains(key))
      outcome = PlaceOutcome::kWouldMove;
    if (outcome != PlaceOutcome::kWouldMove) return outcome;
    if (files_.contains(key)) return PlaceOutcome::kExists;
    if (folders_.contains(key)) {
      reason = SystemReason(EEXIST);  // a move never replaces a folder
      return PlaceOutcome::kFailed;
    }
    for (std::size_t slash = key.find('/', 1); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      if (files_.contains(key.substr(0, slash))) {
        reason = kNoFolderReasonPrefix + SystemReason(ENOTDIR);
        return PlaceOutcome::kNoFolder;
      }
    }
    return outcome;
  }

  void WouldMove(const std::string& source, const std::string& target) {
    const std::string key = PlaceKey(target);
    files_.insert(key);
    vacated_.erase(key);
    for (std::size_t slash = key.find('/', 1); slash != std::string::npos;
         slash = key.find('/', slash + 1))
      folders_.insert(key.substr(0, slash));
    const std::string gone = PlaceKey(source);
    vacated_.insert(gone);
    files_.erase(gone);
  }

 private:
  std::unordered_set<std::string> files_;    // the targets of the moves so far
  std::unordered_set<std::string> folders_;  // the folders those targets lie in, at any depth
  std::unordered_set<std::string> vacated_;  // the sources of those moves, not taken since
};

// The run inside its frame. Its lists and index are gone when it returns or throws, before
// the frame gives the notebook back.
void IdentifyInFrame(const IdentifySettings& settings, RunHost& host,
                     const IdentifyOptions& options) {
  FoundFiles found;
  IdentIndex index;

  const std::string folder_text = settings.input_folder + "/";
  ListFiles(folder_text, "*.*", settings.include_subfolders, found, host, options.listing_threads);
  if (options.observer) options.observer->Listed(found);

  host.PhaseBegins(RunPhase::kLoadingDatabases);
  host.ShowStatus(kLoadingStatus);
  index = LoadIdentIndex(settings.database_files);

  const std::size_t count = found.Count();
  std::vector<bool> needed(count);
  for (std::size_t i = 0; i < count; ++i) needed[i] = index.HasSize(found.Sizes[i]);
  host.PhaseBegins(RunPhase::kWorkingOnFiles);
  host.FilesChosen(found, needed, {});
  DirectCrcSource direct;
  CrcSource& crcs = options.crc_source ? *options.crc_source : direct;
  crcs.Start(found, needed);
  PlacementRun placements;
  DryRunPlan plan;

  FileStatusText status({}, count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = found.Paths[i];
    host.FileBegins(i, count);
    host.ShowStatus(status.For(i, path));
    if (!needed[i]) continue;

    const FileCrc crc = crcs.Get(i);
    if (options.observer) options.observer->Fingerprinted(i, crc);
    if (crc.error != 0) {
      host.ShowFailure(std::string(kCrcErrorMessage) + path, ReadErrorReason(crc), true);
      continue;
    }
    const std::string key = RecordKey(CrcText(crc.crc), found.Sizes[i]);
    const IdentIndex::FindResult hit = index.FindKey(key);
    if (!hit.found) continue;
    std::size_t p = hit.position;
    if (settings.offer_several_names) p = ChooseRecord(host, index, key, p, path);

    const std::string target = PlacementTarget(settings.destination_root, settings.placement_mode,
                                               index.NameAtKey(p), path);
    if (target.empty()) {
      if (options.observer)
        options.observer->Identified(i, path, target, PlaceOutcome::kNoTarget, {});
      continue;
    }
    // The move checks that the file is still the one read: a file put under its name since,
    // or written to, is not the file this record names.
    RunJournal* journal = options.dry_run ? nullptr : options.journal;
    if (journal) journal->Intent(i, path, target, found.Sizes[i], crc);
    std::string reason;
    PlaceOutcome outcome =
        PlaceFile(path, target, options.dry_run, crc.identity, &placements, &reason);
    if (journal) journal->Outcome(i, outcome, placements.TakeCreatedFolders());
    // A dry run moves nothing, so a target checks free for every file bound for it; the real
    // run finds it taken by the first of them that moves there, and the dry run says what
    // that run would. Only a file that would move changes what the next ones find: one that
    // would stay (its folder cannot be made) leaves its target free, as in the real run.
    if (options.dry_run) {
      outcome = plan.Foresee(target, outcome, reason);
      if (outcome == PlaceOutcome::kWouldMove) plan.WouldMove(path, target);
    }
    ShowOutcome(host, outcome, path, target, reason);
    if (options.observer) options.observer->Identified(i, path, target, outcome, reason);
  }
}

}  // namespace

void IdentifyFiles(const IdentifySettings& settings, RunHost& host,
                   const IdentifyOptions& options) {
  RunFrame frame(host);
  frame.Begin();
  IdentifyInFrame(settings, host, options);
  frame.Finish();
}

}  // namespace morvelin
