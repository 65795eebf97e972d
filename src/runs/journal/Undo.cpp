#include "runs/journal/Undo.h"

#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/CRC32.h"
#include "core/Placement.h"
#include "platform/Error.h"
#include "platform/ExtractedFile.h"
#include "platform/FileSystem.h"
#include "platform/HeldFolder.h"
#include "platform/JournalFile.h"
#include "platform/Process.h"
#include "runs/frame/RunFrame.h"
#include "runs/frame/RunHost.h"
#include "runs/frame/RunTexts.h"
#include "runs/journal/Journal.h"
#include "runs/journal/JournalRead.h"

namespace morvelin {

namespace {

using Kind = HeldFolder::Kind;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether the file at path, whose identity is now, is the one the run moved: the same file,
// unchanged, or one with the recorded length and CRC-32 (a move across file systems makes a
// new file; a file that cannot be read is not taken for it).
bool IsRecordedFile(const std::string& path, const FileIdentity& now, const JournalEntry& e) {
  if (e.identity && now == *e.identity) return true;
  if (now.size != e.size) return false;
  try {
    const FileCrc crc = FileCrc32(path);
    return crc.error == 0 && crc.crc == e.crc && crc.identity == now;
  } catch (const Error&) {
    return false;
  }
}

HeldFolder::Entry Nothing() {
  HeldFolder::Entry entry;
  entry.kind = Kind::kNothing;
  return entry;
}

// One side of the run, its input or its destination: the root as the user named it (links
// followed there, as the run took it), and below it folders reached without following any
// link. The folders looked at last stay open, so that files side by side cost no lookups.
class Side {
 public:
  explicit Side(std::string root) : root_path_(std::move(root)) {}

  // The folder rel (PathBelow's form, or "" for the root) names; make: missing levels are
  // made, the root too, and made gets the rel of each level made below the root. Not Ok, with
  // the reason, when it cannot be had (LinkInTheWay when a level below the root is a link).
  // Valid until the next call.
  const HeldFolder& Folder(const std::string& rel, bool make,
                           std::vector<std::string>* made = nullptr) {
    if (const auto it = open_.find(rel); it != open_.end() && (it->second.Ok() || !make))
      return it->second;
    if (!root_.Ok() && (make || !tried_root_)) {
      tried_root_ = true;
      if (make) MakeFolders(root_path_);
      root_ = HeldFolder::Open(root_path_);
    }
    // A hundred or so folders at most stay open: the undo holds a bounded number of descriptors.
    if (open_.size() >= kKeptOpen) open_.clear();
    HeldFolder folder = !root_.Ok() ? root_.Duplicate()
                        : make      ? root_.MakeBelow(rel, made)
                                    : root_.Below(rel);
    return open_.insert_or_assign(rel, std::move(folder)).first->second;
  }

 private:
  static constexpr std::size_t kKeptOpen = 128;
  std::string root_path_;
  HeldFolder root_;
  bool tried_root_ = false;
  std::map<std::string, HeldFolder> open_;
};

// Where a path of an entry is: its folder's rel and its name below a side's root.
struct Spot {
  std::string folder;  // "" for the root
  std::string name;
};

Spot SpotOf(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string::npos) return {"", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// The undone lines wait here until the moves they tell of are durable: the folders the files
// entered are synced first, then the lines are written and synced in one go, once
// per large group of files. Killed or cut off before, the next undo finds those files back
// already and says so: a line lost costs a look at its file, never the file, so the groups are
// larger than the run's. A line never reaches the disk before its move does. The folders are
// noted by name below their side's root, not held open, so that any number of them may wait.
class GroupedLines {
 public:
  static constexpr std::size_t kLinesEvery = 8192;
  static constexpr std::chrono::milliseconds kInterval{5000};

  explicit GroupedLines(JournalAppender* journal) : journal_(journal) {}

  void Touched(Side& side, const std::string& rel) { touched_.emplace(&side, rel); }

  void Add(const std::string& line) {
    lines_ += line;
    ++count_;
    if (count_ >= kLinesEvery || std::chrono::steady_clock::now() - since_ >= kInterval) Flush();
  }

  void Flush() {
    // A few dozen held at a time: the group may have touched any number of folders.
    constexpr std::size_t kHeldAtOnce = 64;
    std::vector<HeldFolder> folders;
    for (auto it = touched_.begin(); it != touched_.end(); ++it) {
      HeldFolder folder = it->first->Folder(it->second, false).Duplicate();
      if (folder.Ok()) folders.push_back(std::move(folder));
      if (folders.size() == kHeldAtOnce || std::next(it) == touched_.end()) {
        HeldFolder::SyncAll(folders);
        folders.clear();
      }
    }
    touched_.clear();
    if (!lines_.empty()) journal_->AppendDurably(lines_);
    lines_.clear();
    count_ = 0;
    since_ = std::chrono::steady_clock::now();
  }

 private:
  JournalAppender* journal_;
  std::string lines_;
  std::size_t count_ = 0;
  std::set<std::pair<Side*, std::string>> touched_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

// The undo of one journal: the file's turn by turn checks and moves, and what it writes.
class Undoer {
 public:
  Undoer(const RunJournalText& journal, JournalAppender* appender, RunHost& host,
         const UndoOptions& options)
      : journal_(journal),
        input_(journal.input),
        destination_(journal.destination),
        lines_(appender),
        host_(host),
        options_(options) {}

  UndoResult PutBack(const JournalEntry& e) {
    if (e.IsExtraction()) return RemoveExtracted(e);
    // StrayPath has let only entries through whose paths lie below their roots.
    const Spot source = SpotOf(*PathBelow(e.source, journal_.input));
    const std::optional<std::string> target_rel = PathBelow(e.target, journal_.destination);
    // A target naming a folder was refused by the run's move: no file is there to take.
    if (!target_rel) return NothingAtTarget(e, source);
    const Spot target = SpotOf(*target_rel);
    const HeldFolder& target_folder = destination_.Folder(target.folder, false);
    if (target_folder.LinkInTheWay()) {
      link_on_path_ = e.target;
      return UndoResult::kLinkOnPath;
    }
    if (!target_folder.Ok() && !target_folder.IsMissing()) return UndoResult::kFailed;
    // The run was stopped during this file's move: a move across file systems may have left
    // its hidden copy beside the target (its source is whole, so it holds nothing more).
    if (target_folder.Ok() && e.outcome.empty() && !options_.dry_run) Clean(FolderOf(e.target));
    const HeldFolder::Entry at_target =
        target_folder.Ok() ? target_folder.Look(target.name) : Nothing();

    // The very file the run renamed into place goes straight back; a name taken at the
    // source shows as the rename's refusal, and is looked at then.
    const bool renamed_here =
        at_target.kind == Kind::kFile && e.identity && at_target.identity == *e.identity;
    if (renamed_here && !options_.dry_run) {
      const UndoResult result = MoveBack(e, at_target.identity, target_folder, target, source);
      if (result != UndoResult::kSourceTaken) return result;
    }

    const HeldFolder& source_folder = input_.Folder(source.folder, false);
    if (source_folder.LinkInTheWay()) {
      link_on_path_ = e.source;
      return UndoResult::kLinkOnPath;
    }
    HeldFolder::Entry at_source = Nothing();
    if (source_folder.Ok()) {
      at_source = source_folder.Look(source.name);
    } else if (!source_folder.IsMissing()) {
      at_source.kind = Kind::kUnknown;  // a level is a file, or cannot be entered
    }

    if (at_target.kind == Kind::kNothing) return AlreadyBackOrGone(e, at_source);
    // A link, a folder or anything else at the target is not the file the run moved there,
    // whatever it leads to.
    if (at_target.kind != Kind::kFile) return UndoResult::kTargetChanged;
    if (at_source.kind != Kind::kNothing)
      return BothPlaces(e, at_target, at_source, target_folder, target.name, source_folder,
                        source.name);
    if (!IsRecordedFile(e.target, at_target.identity, e)) return UndoResult::kTargetChanged;
    if (options_.dry_run) return UndoResult::kWouldPutBack;
    // A run's move across file systems stopped after its source went leaves its mark on the
    // target; it names a source that is gone, so it is cleared before the file goes back. A
    // file renamed into place is the one read, never a marked copy.
    if (!renamed_here) (void)FinishInterruptedMove(e.source, e.target);
    return MoveBack(e, at_target.identity, target_folder, target, source);
  }

  void Report(const JournalEntry& e, UndoResult result) {
    std::string message;
    switch (result) {
      case UndoResult::kTargetChanged:
        message = std::string(kTargetChangedMessage) + e.target;
        break;
      case UndoResult::kTargetGone:
        message = std::string(kTargetGoneMessage) + e.target;
        break;
      case UndoResult::kSourceTaken:
        message = PlaceMessage(PlaceOutcome::kExists, e.target, e.source);
        break;
      case UndoResult::kFailed:
        message = PlaceMessage(PlaceOutcome::kFailed, e.target, e.source);
        break;
      case UndoResult::kLinkOnPath:
        message = std::string(kLinkOnPathMessage) + link_on_path_;
        break;
      case UndoResult::kPutBack:
      case UndoResult::kWouldPutBack:
      case UndoResult::kAlreadyBack:
        break;
    }
    if (!message.empty()) host_.ShowMessage(message);
    if (options_.observer) options_.observer->Undone(e.source, e.target, result);
  }

  // Writes the line now when nothing waits for a sync, else with the group of its file.
  void Record(const std::string& line, bool grouped) {
    if (options_.dry_run) return;
    lines_.Add(line);
    if (!grouped) lines_.Flush();
  }
  void Flush() {
    if (!options_.dry_run) lines_.Flush();
  }

  // The folders the run made, innermost first, each removed when it is an empty folder
  // still: below the destination reached without links, the destination itself and the
  // folders made on the way to it by the names the user gave.
  std::size_t RemoveMadeFolders() {
    std::size_t removed = 0;
    for (auto it = journal_.folders.rbegin(); it != journal_.folders.rend(); ++it) {
      if (const std::optional<std::string> rel = PathBelow(*it, journal_.destination)) {
        const Spot spot = SpotOf(*rel);
        const HeldFolder& parent = destination_.Folder(spot.folder, false);
        removed += parent.Ok() && parent.RemoveEmptyFolder(spot.name) ? 1 : 0;
      } else {
        const HeldFolder parent = HeldFolder::Open(FolderOf(*it));
        removed += parent.Ok() && parent.RemoveEmptyFolder(it->substr(it->rfind('/') + 1)) ? 1 : 0;
      }
    }
    return removed;
  }

 private:
  // A member extracted from an archive: the archive was never touched, so undoing it is
  // removing the file written, when it is still that file (the identity recorded before it
  // took the target's name, else for a member the run saw extracted its length and CRC-32).
  // A run stopped on its way may have left the hidden file it was writing beside the target.
  UndoResult RemoveExtracted(const JournalEntry& e) {
    const std::optional<std::string> target_rel = PathBelow(e.target, journal_.destination);
    if (!target_rel) return UndoResult::kAlreadyBack;  // a folder's name: nothing was made
    // First, as it may lie in a folder above the target's, which the run never made.
    if (e.outcome.empty() && !options_.dry_run) RemoveTemporary(e);
    const Spot target = SpotOf(*target_rel);
    const HeldFolder& folder = destination_.Folder(target.folder, false);
    if (folder.LinkInTheWay()) {
      link_on_path_ = e.target;
      return UndoResult::kLinkOnPath;
    }
    if (!folder.Ok()) return folder.IsMissing() ? UndoResult::kAlreadyBack : UndoResult::kFailed;
    const HeldFolder::Entry at = folder.Look(target.name);
    if (at.kind == Kind::kNothing) return UndoResult::kAlreadyBack;
    if (at.kind != Kind::kFile) return UndoResult::kTargetChanged;
    bool ours = e.written && at.identity == *e.written;
    // Its length and CRC-32 say it is the member's content where the run wrote the file
    // (copied since, or moved across file systems into place); a file at the target of a
    // member whose writing the run never finished is someone else's.
    if (!ours && (e.outcome == kExtractedOutcome || e.written) && at.identity.size == e.size) {
      try {
        const FileCrc crc = FileCrc32(e.target);
        ours = crc.error == 0 && crc.crc == e.crc && crc.identity == at.identity;
      } catch (const Error&) {
        ours = false;
      }
    }
    if (!ours) return e.outcome.empty() ? UndoResult::kAlreadyBack : UndoResult::kTargetChanged;
    if (options_.dry_run) return UndoResult::kWouldPutBack;
    return folder.RemoveFileIf(target.name, at.identity) ? UndoResult::kPutBack
                                                         : UndoResult::kFailed;
  }

  // The hidden file a run stopped on its way may have left: beside the target, or in a
  // folder above it where the member was written ahead of its turn.
  void RemoveTemporary(const JournalEntry& e) {
    const std::optional<std::string> rel = PathBelow(e.temporary, journal_.destination);
    if (!rel) return;
    const Spot spot = SpotOf(*rel);
    const std::string& name = spot.name;
    if (name.rfind(kExtractPrefix, 0) != 0) return;
    const HeldFolder& folder = destination_.Folder(spot.folder, false);
    if (!folder.Ok()) return;
    const HeldFolder::Entry at = folder.Look(name);
    if (at.kind == Kind::kFile && at.identity.size <= e.size)
      (void)folder.RemoveFileIf(name, at.identity);
  }

  UndoResult NothingAtTarget(const JournalEntry& e, const Spot& source) {
    const HeldFolder& source_folder = input_.Folder(source.folder, false);
    if (source_folder.LinkInTheWay()) {
      link_on_path_ = e.source;
      return UndoResult::kLinkOnPath;
    }
    return AlreadyBackOrGone(e, source_folder.Ok() ? source_folder.Look(source.name) : Nothing());
  }

  UndoResult AlreadyBackOrGone(const JournalEntry& e, const HeldFolder::Entry& at_source) {
    if (at_source.kind != Kind::kFile || !IsRecordedFile(e.source, at_source.identity, e))
      return UndoResult::kTargetGone;
    // An undo's move across file systems stopped after the target went leaves its mark on
    // the file, now back at its source; it names a file that is gone, so it is cleared.
    // The very file the run read was never copied, so it carries no mark of this run.
    if (!options_.dry_run && !(e.identity && at_source.identity == *e.identity))
      (void)FinishInterruptedMove(e.target, e.source);
    return UndoResult::kAlreadyBack;
  }

  // Both names are taken. Either a move between them was stopped with the file whole at both
  // (the run's, or an earlier undo's), or the source's name is someone else's now.
  UndoResult BothPlaces(const JournalEntry& e, const HeldFolder::Entry& at_target,
                        const HeldFolder::Entry& at_source, const HeldFolder& target_folder,
                        const std::string& target_name, const HeldFolder& source_folder,
                        const std::string& source_name) {
    if (at_source.kind != Kind::kFile) return UndoResult::kSourceTaken;
    if (at_source.identity.device == at_target.identity.device &&
        at_source.identity.inode == at_target.identity.inode) {
      // One file under both names: a move by link and unlink stopped in between. Dropping
      // the target's name leaves it whole at its source.
      if (!IsRecordedFile(e.target, at_target.identity, e)) return UndoResult::kTargetChanged;
      if (options_.dry_run) return UndoResult::kWouldPutBack;
      return target_folder.RemoveSecondName(target_name, source_folder, source_name,
                                            at_target.identity)
                 ? UndoResult::kPutBack
                 : UndoResult::kFailed;
    }
    if (CanFinishInterruptedMove(e.source, e.target)) {
      // The run's copy at the target holds nothing the whole source does not.
      if (options_.dry_run) return UndoResult::kWouldPutBack;
      if (!RemoveFile(e.target)) return UndoResult::kFailed;
      // Where the file system keeps no attributes, the killed move's record lies beside the
      // copy; with the copy gone it names nothing, and goes too.
      (void)RemoveLeftoverCopies(FolderOf(e.target));
      return UndoResult::kPutBack;
    }
    if (CanFinishInterruptedMove(e.target, e.source)) {
      if (options_.dry_run) return UndoResult::kWouldPutBack;
      return FinishInterruptedMove(e.target, e.source) ? UndoResult::kPutBack : UndoResult::kFailed;
    }
    return UndoResult::kSourceTaken;
  }

  // The move itself, into the source's folder (made again where it is missing): a rename
  // between the two folders as they were opened; where that cannot be (another file system,
  // no RENAME_NOREPLACE), the run's own move by the paths, once the paths are seen to lead to
  // those very folders. kSourceTaken when something has the source's name.
  UndoResult MoveBack(const JournalEntry& e, const FileIdentity& identity,
                      const HeldFolder& target_folder, const Spot& target, const Spot& source) {
    std::vector<std::string> made;
    const HeldFolder* made_folder = &input_.Folder(source.folder, true, &made);
    if (!made.empty()) {
      // The name of each folder made lives in the one above it, which is synced with the
      // group as well.
      for (const std::string& level : made) lines_.Touched(input_, SpotOf(level).folder);
      made_folder = &input_.Folder(source.folder, true);
    }
    const HeldFolder& source_folder = *made_folder;
    if (!source_folder.Ok()) {
      if (!source_folder.LinkInTheWay()) return UndoResult::kFailed;
      link_on_path_ = e.source;
      return UndoResult::kLinkOnPath;
    }
    // The hidden copies an undo stopped in this folder left (their source is still whole).
    Clean(FolderOf(e.source));
    switch (target_folder.MoveTo(target.name, source_folder, source.name, identity, e.source)) {
      case HeldFolder::Move::kMoved:
        Touched(target, source);
        return UndoResult::kPutBack;
      case HeldFolder::Move::kNotTheFile:
        return UndoResult::kTargetChanged;
      case HeldFolder::Move::kTaken:
        return UndoResult::kSourceTaken;
      case HeldFolder::Move::kFailed:
        return UndoResult::kFailed;
      case HeldFolder::Move::kOtherWay:
        break;
    }
    // The other way tells no taken name apart from any other refusal: it is looked for here.
    if (source_folder.Look(source.name).kind != Kind::kNothing) return UndoResult::kSourceTaken;
    if (!SameFolder(FolderOf(e.target), target_folder) ||
        !SameFolder(FolderOf(e.source), source_folder)) {
      link_on_path_ = e.source;
      return UndoResult::kLinkOnPath;
    }
    if (MoveFileNoReplace(e.target, e.source, identity) != MoveResult::kMoved)
      return UndoResult::kFailed;
    Touched(target, source);
    return UndoResult::kPutBack;
  }

  // A rename is one step, all or nothing, which the new name's folder makes durable: the
  // target's folder needs no sync of its own.
  void Touched(const Spot& /*target*/, const Spot& source) {
    lines_.Touched(input_, source.folder);
  }

  static bool SameFolder(const std::string& path, const HeldFolder& held) {
    const HeldFolder by_path = HeldFolder::Open(path);
    return by_path.Ok() && by_path.Device() == held.Device() && by_path.Inode() == held.Inode();
  }

  void Clean(const std::string& folder) {
    if (cleaned_.insert(folder).second) (void)RemoveLeftoverCopies(folder);
  }

  const RunJournalText& journal_;
  Side input_, destination_;
  GroupedLines lines_;
  RunHost& host_;
  const UndoOptions& options_;
  std::set<std::string> cleaned_;
  std::string link_on_path_;
};

void Count(UndoResult result, UndoSummary& summary) {
  switch (result) {
    case UndoResult::kPutBack:
    case UndoResult::kWouldPutBack:
      ++summary.put_back;
      break;
    case UndoResult::kAlreadyBack:
      ++summary.already;
      break;
    default:
      ++summary.left;
  }
}

UndoSummary UndoInFrame(JournalAppender& appender, const std::string& journal_path, RunHost& host,
                        const UndoOptions& options) {
  if (!appender.IsPrivate()) throw Error(std::string(kJournalNotPrivateMessage) + journal_path);
  const std::optional<RunJournalText> journal = ParseRunJournal(appender.ReadAll());
  if (!journal) throw Error(std::string(kNotAJournalMessage) + journal_path);
  // A journal naming a path its run cannot have made is nobody's record: none of it is acted
  // on, so that no file a run did not move is moved, and no folder it did not make removed.
  if (const std::optional<std::string> stray = StrayPath(*journal))
    throw Error(std::string(kStrayPathMessage) + journal_path + ": " + *stray);
  UndoSummary summary;
  std::vector<const JournalEntry*> todo;
  for (auto it = journal->entries.rbegin(); it != journal->entries.rend(); ++it)
    if (it->MayHaveMoved() && !it->undone) todo.push_back(&*it);
  if (todo.empty() && journal->undos_finished > 0) {
    summary.was_undone = true;
    host.ShowMessage(std::string(kAlreadyUndoneMessage) + journal_path);
    return summary;
  }

  Undoer undoer(*journal, &appender, host, options);
  // The room a killed run left unused, and a line it cut, go before the undo's lines.
  if (!options.dry_run) appender.CutTo(journal->whole_length);
  // Whether its start reaches the disk matters to nobody: it goes with the first group.
  undoer.Record(UndoStartedLine(UtcTimestamp()), true);
  host.PhaseBegins(RunPhase::kWorkingOnFiles);
  FileStatusText status(kUndoStatusPrefix, todo.size());
  for (std::size_t i = 0; i < todo.size(); ++i) {
    const JournalEntry& e = *todo[i];
    host.FileBegins(i, todo.size());
    host.ShowStatus(status.For(i, e.target));
    const UndoResult result = undoer.PutBack(e);
    if (result == UndoResult::kPutBack || result == UndoResult::kAlreadyBack)
      undoer.Record(UndoneLine(e.file, e.member), true);
    // An intent written ahead whose turn never came, its file at its source as read and
    // nothing at its target, names no move: the file was never away.
    if (e.waited_ahead && result == UndoResult::kAlreadyBack) continue;
    Count(result, summary);
    undoer.Report(e, result);
  }
  undoer.Flush();
  if (!options.dry_run) summary.folders_removed = undoer.RemoveMadeFolders();
  undoer.Record(UndoFinishedLine(UtcTimestamp(), summary.put_back, summary.left), false);
  return summary;
}

}  // namespace

std::string UndoQuestion(std::size_t count) {
  return "Вернуть на прежние места файлы последнего запуска (" + std::to_string(count) + ")?";
}

UndoSummary UndoJournal(const std::string& journal_path, RunHost& host,
                        const UndoOptions& options) {
  RunFrame frame(host);
  frame.Begin();
  const std::unique_ptr<JournalAppender> appender = JournalAppender::Open(journal_path);
  if (!appender) throw Error(std::string(kJournalBusyMessage) + journal_path);
  const UndoSummary summary = UndoInFrame(*appender, journal_path, host, options);
  frame.Finish();
  return summary;
}

}  // namespace morvelin
