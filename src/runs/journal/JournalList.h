#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelin {

// One run's journal in the journal folder, as the listing shows it. A file whose move was
// under way when the run stopped (an intent with no outcome, that no undo has dealt with) is
// counted as the file system shows it now: moved when it is at its target only, else
// interrupted (at its source only it did not move; at both, a move across file systems
// stopped after its copy took the target's name). An intent written ahead whose turn never
// came (JournalEntry::waited_ahead) with its file at its source is no file of the run at all.
struct JournalSummary {
  std::string path;  // the journal file
  std::string started, input, destination;
  std::size_t moved = 0;        // files the run moved
  std::size_t undone = 0;       // of those, put back by an undo
  std::size_t interrupted = 0;  // stopped half-way and not found moved
  std::size_t out = 0;          // files an undo still has to take up: moved and not put back,
                                // or half-way with the file at its target
  std::size_t undos_finished = 0;

  // The run moved no file (every target existed, or every move failed).
  bool MovedNothing() const { return moved == 0 && interrupted == 0; }
};

// The journals in folder, oldest first (their names sort as their runs started). Files that
// are not journals are left out.
std::vector<JournalSummary> ListJournals(const std::string& folder);

// The newest journal in folder; nullopt when there is none.
std::optional<JournalSummary> LastJournal(const std::string& folder);

// The run an undo of "the last run" takes: the newest whose files are not all back (out > 0)
// or that stopped half-way through a file no undo has looked at since. Runs that moved
// nothing, and runs already put back, are passed over. journals, when given,
// gets the number of journals in folder, so that a caller can tell "no journal" from "nothing
// to put back" (the journal files it holds, read or not).
std::optional<JournalSummary> NewestRunWithFilesOut(const std::string& folder,
                                                    std::size_t* journals = nullptr);

// The summary of the journal at path; nullopt when it cannot be read or is no journal.
std::optional<JournalSummary> SummariseJournal(const std::string& path);

// When the run started, as a person reads it: "2026-12-22 10:05:13 UTC" from the journal's
// "2026-12-22T10:05:13.123456789Z" (another text is given back as it is).
std::string StartedText(std::string_view started);

// The window's question before it puts back the files of a run, naming the run.
std::string UndoRunQuestion(const JournalSummary& run);

}  // namespace morvelin
