#include "runs/Undo.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/CRC32.h"
#include "core/Placement.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/JournalFile.h"
#include "runs/JournalRead.h"
#include "runs/RunFrame.h"
#include "runs/RunHost.h"
#include "runs/RunTexts.h"

namespace morvelin {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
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

// The undo of one journal: the file's turn by turn checks and moves, and what it writes.
class Undoer {
 public:
  Undoer(JournalAppender* journal, RunHost& host, const UndoOptions& options)
      : journal_(journal), host_(host), options_(options) {}

  UndoResult PutBack(const JournalEntry& e) {
    // The run was stopped during this file's move: a move across file systems may have left
    // its hidden copy beside the target (its source is whole, so it holds nothing more).
    if (e.outcome.empty() && !options_.dry_run) Clean(FolderOf(e.target));
    const std::optional<FileIdentity> at_target = IdentityAt(e.target);
    const std::optional<FileIdentity> at_source = IdentityAt(e.source);
    if (!at_target) {
      if (!at_source || !IsRecordedFile(e.source, *at_source, e)) return UndoResult::kTargetGone;
      // An undo's move across file systems stopped after the target went leaves its mark on
      // the file, now back at its source; it names a file that is gone, so it is cleared.
      if (!options_.dry_run) (void)FinishInterruptedMove(e.target, e.source);
      return UndoResult::kAlreadyBack;
    }
    if (at_source || NameTaken(e.source)) return BothPlaces(e, at_source.has_value());
    if (!IsRecordedFile(e.target, *at_target, e)) return UndoResult::kTargetChanged;
    if (options_.dry_run) return UndoResult::kWouldPutBack;
    // A run's move across file systems stopped after its source went leaves its mark on the
    // target; it names a source that is gone, so it is cleared before the file goes back.
    (void)FinishInterruptedMove(e.source, e.target);
    const std::string folder = FolderOf(e.source);
    MakeFolders(folder);
    // The hidden copies an undo stopped in this folder left (their source is still whole).
    Clean(folder);
    if (MoveFileNoReplace(e.target, e.source, at_target) != MoveResult::kMoved)
      return UndoResult::kFailed;
    return UndoResult::kPutBack;
  }

  // Both names are taken. Either a move between them was stopped with the file whole at both
  // (the run's, or an earlier undo's), or the source's name is someone else's now.
  UndoResult BothPlaces(const JournalEntry& e, bool source_is_file) {
    if (!source_is_file) return UndoResult::kSourceTaken;
    if (CanFinishInterruptedMove(e.source, e.target)) {
      // The run's copy at the target holds nothing the whole source does not.
      if (options_.dry_run) return UndoResult::kWouldPutBack;
      return RemoveFile(e.target) ? UndoResult::kPutBack : UndoResult::kFailed;
    }
    if (CanFinishInterruptedMove(e.target, e.source)) {
      if (options_.dry_run) return UndoResult::kWouldPutBack;
      return FinishInterruptedMove(e.target, e.source) ? UndoResult::kPutBack : UndoResult::kFailed;
    }
    return UndoResult::kSourceTaken;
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
      case UndoResult::kPutBack:
      case UndoResult::kWouldPutBack:
      case UndoResult::kAlreadyBack:
        break;
    }
    if (!message.empty()) host_.ShowMessage(message);
    if (options_.observer) options_.observer->Undone(e.source, e.target, result);
  }

  void Clean(const std::string& folder) {
    if (cleaned_.insert(folder).second) (void)RemoveLeftoverCopies(folder);
  }

  void Record(const std::string& line) {
    if (!options_.dry_run) journal_->AppendDurably(line);
  }

 private:
  JournalAppender* journal_;
  RunHost& host_;
  const UndoOptions& options_;
  std::set<std::string> cleaned_;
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

// The folders the run made, innermost first, each removed when nothing is in it any more.
std::size_t RemoveMadeFolders(const RunJournalText& journal) {
  std::size_t removed = 0;
  for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it)
    removed += RemoveEmptyFolder(*it) ? 1 : 0;
  return removed;
}

UndoSummary UndoInFrame(JournalAppender& appender, const std::string& journal_path, RunHost& host,
                        const UndoOptions& options) {
  const std::optional<RunJournalText> journal = ParseRunJournal(appender.ReadAll());
  if (!journal) throw Error(std::string(kNotAJournalMessage) + journal_path);
  UndoSummary summary;
  std::vector<const JournalEntry*> todo;
  for (auto it = journal->entries.rbegin(); it != journal->entries.rend(); ++it)
    if (it->MayHaveMoved() && !it->undone) todo.push_back(&*it);
  if (todo.empty() && journal->undos_finished > 0) {
    summary.was_undone = true;
    host.ShowMessage(std::string(kAlreadyUndoneMessage) + journal_path);
    return summary;
  }

  Undoer undoer(&appender, host, options);
  // The room a killed run left unused, and a line it cut, go before the undo's lines.
  if (!options.dry_run) appender.CutTo(journal->whole_length);
  undoer.Record(UndoStartedLine(UtcTimestamp()));
  host.PhaseBegins(RunPhase::kWorkingOnFiles);
  FileStatusText status(kUndoStatusPrefix, todo.size());
  for (std::size_t i = 0; i < todo.size(); ++i) {
    const JournalEntry& e = *todo[i];
    host.FileBegins(i, todo.size());
    host.ShowStatus(status.For(i, e.target));
    const UndoResult result = undoer.PutBack(e);
    if (result == UndoResult::kPutBack || result == UndoResult::kAlreadyBack)
      undoer.Record(UndoneLine(e.file));
    Count(result, summary);
    undoer.Report(e, result);
  }
  if (!options.dry_run) summary.folders_removed = RemoveMadeFolders(*journal);
  undoer.Record(UndoFinishedLine(UtcTimestamp(), summary.put_back, summary.left));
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
