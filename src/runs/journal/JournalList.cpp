#include "runs/journal/JournalList.h"

#include "platform/FileSystem.h"
#include "platform/JournalFile.h"
#include "runs/journal/Journal.h"
#include "runs/journal/JournalRead.h"

namespace morvelin {

namespace {

// Counts one file of the run into the summary.
void CountEntry(const JournalEntry& e, JournalSummary& summary) {
  // A member extracted counts as a file moved: it is out, at its target, until an undo.
  if (e.outcome == "moved" || e.outcome == kExtractedOutcome) {
    ++summary.moved;
    ++(e.undone ? summary.undone : summary.out);
    return;
  }
  // An undo has dealt with a half-way file: whether it had moved is not known any more.
  if (!e.outcome.empty() || e.undone) return;
  const bool at_target = FileExists(e.target);
  // A member's source is its archive, which stays whatever happened.
  const bool at_source = !e.IsExtraction() && FileExists(e.source);
  if (at_target && !at_source) {
    ++summary.moved;
  } else if (!e.waited_ahead || at_target) {
    // At its source only it was not moved, but a copy the move left may wait beside the
    // target for an undo to remove. An intent whose turn never came left nothing anywhere.
    ++summary.interrupted;
  }
  if (at_target) ++summary.out;
}

}  // namespace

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
  for (const JournalEntry& e : journal->entries) CountEntry(e, summary);
  summary.undos_finished = journal->undos_finished;
  return summary;
}

std::vector<JournalSummary> ListJournals(const std::string& folder) {
  std::vector<JournalSummary> journals;
  for (const std::string& name : FileNamesIn(folder, kJournalSuffix)) {
    if (auto summary = SummariseJournal(folder + "/" + name)) journals.push_back(*summary);
  }
  return journals;
}

std::optional<JournalSummary> LastJournal(const std::string& folder) {
  const std::vector<std::string> names = FileNamesIn(folder, kJournalSuffix);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (auto summary = SummariseJournal(folder + "/" + *it)) return summary;
  }
  return std::nullopt;
}

std::optional<JournalSummary> NewestRunWithFilesOut(const std::string& folder,
                                                    std::size_t* journals) {
  const std::vector<std::string> names = FileNamesIn(folder, kJournalSuffix);
  if (journals) *journals = names.size();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    std::optional<JournalSummary> summary = SummariseJournal(folder + "/" + *it);
    if (summary && (summary->out > 0 || summary->interrupted > 0)) return summary;
  }
  return std::nullopt;
}

std::string StartedText(std::string_view started) {
  // "YYYY-MM-DDTHH:MM:SS" and the fraction; whole seconds are what a person tells runs by.
  if (started.size() < 20 || started[10] != 'T' || started.back() != 'Z')
    return std::string(started);
  return std::string(started.substr(0, 10)) + " " + std::string(started.substr(11, 8)) + " UTC";
}

std::string UndoRunQuestion(const JournalSummary& run) {
  std::string question = "Вернуть на прежние места файлы запуска " + StartedText(run.started) +
                         " (" + std::to_string(run.out) + ")?\nПапка с файлами: " + run.input +
                         "\nПапка куда переносили: " + run.destination;
  if (run.interrupted > 0) question += "\nПрервано на полпути: " + std::to_string(run.interrupted);
  return question;
}

}  // namespace morvelin
