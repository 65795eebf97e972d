#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace morvelin {

// One run's journal in the journal folder, as the listing shows it.
struct JournalSummary {
  std::string path;  // the journal file
  std::string started, input, destination;
  std::size_t moved = 0;   // files the run moved, or may have (stopped in between)
  std::size_t undone = 0;  // of those, put back by an undo
  std::size_t undos_finished = 0;
};

// The journals in folder, oldest first (their names sort as their runs started). Files that
// are not journals are left out.
std::vector<JournalSummary> ListJournals(const std::string& folder);

// The newest journal in folder; nullopt when there is none.
std::optional<JournalSummary> LastJournal(const std::string& folder);

// The summary of the journal at path; nullopt when it cannot be read or is no journal.
std::optional<JournalSummary> SummariseJournal(const std::string& path);

}  // namespace morvelin
