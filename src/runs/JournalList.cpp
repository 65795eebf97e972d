/*
 * Reduces journal files to short summaries: each is read whole, parsed, then cut down to its texts
 * and counts. Both folder queries go through that one path, so they agree on what counts as a
 * journal.
 */
#include "runs/JournalList.h"

#include "platform/JournalFile.h"
#include "runs/Journal.h"
#include "runs/JournalRead.h"

namespace morvelin {

std::optional<JournalSummary> SummariseJournal(const std::string& path) {
  const std::optional<std::string> text = ReadJournalText(path);
  if (!text) return std::nullopt;
  const std::optional<RunJournalText> journal = ParseRunJournal(*text);
  if (!journal) return std::nullopt;
  JournalSummary summary;
  summary.path = path;
  summary.started = journal->started;
  summary.input = journal->input;
  summary.destination = journal->destination;
  summary.moved = journal->MayHaveMovedCount();
  summary.undone = journal->UndoneCount();
  summary.undos_finished = journal->undos_finished;
  return summary;
}

std::vector<JournalSummary> ListJournals(const std::string& folder) {
  std::vector<JournalSummary> journals;
  for (const std::string& name : FileNamesIn(folder, kJournalSuffix)) {
    // An unreadable file is skipped just like one that does not parse, so the list may be shorter
    // than the folder's names.
    if (auto summary = SummariseJournal(folder + "/" + name)) journals.push_back(*summary);
  }
  return journals;
}

std::optional<JournalSummary> LastJournal(const std::string& folder) {
  const std::vector<std::string> names = FileNamesIn(folder, kJournalSuffix);
  // Relies on FileNamesIn returning ascending names. If the last of three does not parse, the
  // second is tried; older journals are then never read.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (auto summary = SummariseJournal(folder + "/" + *it)) return summary;
  }
  return std::nullopt;
}

}  // namespace morvelin
