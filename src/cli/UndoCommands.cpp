// The undo and journal commands of the terminal front end.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/TerminalHost.h"
#include "platform/JournalFile.h"
#include "runs/JournalList.h"
#include "runs/Undo.h"

namespace morvelin {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Prints the dry run's lines and counts nothing itself: the summary counts.
class UndoLines final : public UndoObserver {
 public:
  UndoLines(std::ostream& out, bool out_is_terminal) : out_(out), terminal_(out_is_terminal) {}

  void Undone(const std::string& source, const std::string& target, UndoResult result) override {
    if (result != UndoResult::kWouldPutBack) return;
    out_ << "would put back " << Shown(target) << " -> " << Shown(source) << '\n' << std::flush;
  }

 private:
  std::string Shown(const std::string& path) const { return terminal_ ? TerminalSafe(path) : path; }
  std::ostream& out_;
  bool terminal_;
};

std::string Summary(const UndoSummary& s, bool dry_run, SteadyClock::duration elapsed) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", std::chrono::duration<double>(elapsed).count());
  std::string line = dry_run ? "undo (dry run): would put back " : "undo: put back ";
  line += std::to_string(s.put_back) + ", already back " + std::to_string(s.already) +
          ", not put back " + std::to_string(s.left);
  if (!dry_run) line += ", folders removed " + std::to_string(s.folders_removed);
  return line + " in " + seconds;
}

void PrintError(Console& console, std::string_view text) {
  console.err << "morvelin-cli: " << TerminalSafe(text) << '\n' << std::flush;
}

// The journal an undo command names; nullopt, having said why, when there is none.
std::optional<std::string> ChosenJournal(const UndoCommand& command, Console& console) {
  if (!command.last) return command.journal_path;
  const std::string folder = JournalFolderPath();
  if (auto last = LastJournal(folder)) return last->path;
  PrintError(console, "undo: no journal in " + folder);
  return std::nullopt;
}

}  // namespace

int RunUndo(const UndoCommand& command, Console& console) {
  const auto started = SteadyClock::now();
  const std::optional<std::string> journal = ChosenJournal(command, console);
  if (!journal) return kExitError;
  const Progress::Mode mode = command.common.quiet      ? Progress::Mode::kNone
                              : console.err_is_terminal ? Progress::Mode::kLine
                                                        : Progress::Mode::kPlain;
  Progress progress(console.err, mode, console.clock);
  TerminalHost host(console.in, console.err, progress, false);
  host.SetStatusTap(console.status_tap);
  UndoLines lines(console.out, console.out_is_terminal);
  UndoOptions options;
  options.dry_run = command.dry_run;
  options.observer = &lines;

  UndoSummary summary;
  std::optional<std::string> error;
  try {
    summary = UndoJournal(*journal, host, options);
  } catch (const std::exception& e) {
    error = e.what();
  }
  progress.Finish();
  if (error) PrintError(console, *error);
  console.err << Summary(summary, command.dry_run, SteadyClock::now() - started) << '\n'
              << std::flush;
  if (error) return kExitError;
  return summary.left > 0 ? kExitNotPutBack : kExitFinished;
}

int RunJournalList(Console& console) {
  const std::string folder = JournalFolderPath();
  const auto shown = [&](const std::string& text) {
    return console.out_is_terminal ? TerminalSafe(text) : text;
  };
  const std::vector<JournalSummary> journals = ListJournals(folder);
  console.out << "started\tmoved\tundone\tinput\tdestination\tjournal\n";
  for (const JournalSummary& j : journals) {
    console.out << j.started << '\t' << j.moved << '\t' << j.undone << '\t' << shown(j.input)
                << '\t' << shown(j.destination) << '\t' << shown(j.path) << '\n';
  }
  console.out << std::flush;
  if (journals.empty()) console.err << "journal: no journals in " << shown(folder) << '\n';
  return kExitFinished;
}

}  // namespace morvelin
