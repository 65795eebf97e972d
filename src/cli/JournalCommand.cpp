// morvelin-cli journal: its help and the list of the runs that can be undone.
#include "cli/JournalCommand.h"

#include <string>
#include <vector>

#include "platform/JournalFile.h"
#include "runs/journal/JournalList.h"

namespace morvelin {

namespace {

constexpr std::string_view kJournalHelp =
    "Usage: morvelin-cli journal\n"
    "\n"
    "Lists the journals of the identification runs, oldest first, one line each: when the run\n"
    "started, how many files it moved, how many of them are put back, its input and\n"
    "destination folders, the journal file and a note, separated by tabs. The note says\n"
    "'moved nothing' for a run whose every target existed, and 'interrupted N' for a run\n"
    "stopped while N files were on their way; such a file counts as moved only when it is\n"
    "at its target and no longer at its source.\n"
    "\n"
    "  --help       this text\n";

}  // namespace

std::string_view JournalHelp() { return kJournalHelp; }

// Only the first word after the command is looked at: "journal --help x" gives the help, while
// "journal x --help" is refused because of x.
std::optional<JournalCommand> ParseJournal(const std::vector<std::string>& args) {
  if (args.size() > 1 && args[1] == "--help") return std::nullopt;
  if (args.size() > 1) UnknownOption("journal", args[1]);
  return JournalCommand{};
}

int RunJournalList(Console& console) {
  const std::string folder = JournalFolderPath();
  const auto shown = [&](const std::string& text) { return Shown(text, console.out_is_terminal); };
  const std::vector<JournalSummary> journals = ListJournals(folder);
  // The header is printed even when there are no journals, and its seven columns must stay in step
  // with the fields written in the loop.
  console.out << "started\tmoved\tundone\tinput\tdestination\tjournal\tnote\n";
  for (const JournalSummary& j : journals) {
    // A file stopped half-way is no file moved; the note says how many there are.
    std::string note = j.MovedNothing() ? "moved nothing" : "";
    // Replaces "moved nothing" when both hold: a run with 0 moved and 2 interrupted is noted as
    // "interrupted 2".
    if (j.interrupted > 0) note = "interrupted " + std::to_string(j.interrupted);
    console.out << j.started << '\t' << j.moved << '\t' << j.undone << '\t' << shown(j.input)
                << '\t' << shown(j.destination) << '\t' << shown(j.path) << '\t' << note << '\n';
  }
  console.out << std::flush;
  // Goes to err so that out holds nothing but the table. An empty list is still a success, and the
  // flush above puts the header out before this message.
  if (journals.empty()) console.err << "journal: no journals in " << shown(folder) << '\n';
  return kExitFinished;
}

}  // namespace morvelin
