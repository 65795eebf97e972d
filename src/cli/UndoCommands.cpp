// The undo and journal commands of the terminal front end.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/TerminalHost.h"
#include "platform/JournalFile.h"
#include "runs/journal/JournalList.h"
#include "runs/journal/Undo.h"

namespace morvelin {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Prints the dry run's lines, and counts each file as it is taken up, so that an undo an error
// or an interrupt ended still says truly what it did.
class UndoLines final : public UndoObserver {
 public:
  UndoLines(std::ostream& out, bool out_is_terminal) : out_(out), terminal_(out_is_terminal) {}

  void Undone(const std::string& source, const std::string& target, UndoResult result) override {
    switch (result) {
      case UndoResult::kPutBack:
      case UndoResult::kWouldPutBack:
        ++seen.put_back;
        break;
      case UndoResult::kAlreadyBack:
        ++seen.already;
        break;
      default:
        ++seen.left;
    }
    if (result != UndoResult::kWouldPutBack) return;
    out_ << "would put back " << Shown(target) << " -> " << Shown(source) << '\n' << std::flush;
  }

  UndoSummary seen;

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

// What an undo command finds to do before it acts: the journal to undo, or the one line
// that says why there is nothing to do (status: the command's exit status then).
struct Choice {
  std::optional<std::string> journal;
  int status = kExitFinished;
};

// undo --last: the newest run that still has files out, named before anything is done.
Choice ChooseLastRun(Console& console) {
  const std::string folder = JournalFolderPath();
  std::size_t journals = 0;
  const std::optional<JournalSummary> run = NewestRunWithFilesOut(folder, &journals);
  if (!run) {
    if (journals == 0) {
      PrintError(console, "undo: no journal in " + folder);
      return {std::nullopt, kExitError};
    }
    console.err << "undo: nothing to put back: no run in " << TerminalSafe(folder)
                << " has files out\n"
                << std::flush;
    return {};
  }
  console.err << "undo: the run started " << StartedText(run->started) << ", from "
              << TerminalSafe(run->input) << " into " << TerminalSafe(run->destination) << ": "
              << run->out << (run->out == 1 ? " file" : " files") << " out";
  if (run->interrupted > 0) console.err << ", " << run->interrupted << " stopped half-way";
  console.err << " (" << TerminalSafe(run->path) << ")\n" << std::flush;
  return {run->path};
}

// undo JOURNAL: a journal with nothing out says so in one line and is left as it is. One a
// run or undo still writes goes on to the undo, which refuses it.
Choice ChooseNamedJournal(const std::string& path, Console& console) {
  const std::optional<JournalSummary> run = SummariseJournal(path);
  if (!run || run->out > 0 || run->interrupted > 0) return {path};
  try {
    if (!JournalAppender::Open(path)) return {path};
  } catch (const std::exception&) {
    return {path};
  }
  console.err << "undo: nothing to do: "
              << (run->MovedNothing() ? "the run moved no file" : "every file of the run is back")
              << " (" << TerminalSafe(path) << ")\n"
              << std::flush;
  return {};
}

}  // namespace

int RunUndo(const UndoCommand& command, Console& console) {
  const auto started = SteadyClock::now();
  const Choice choice =
      command.last ? ChooseLastRun(console) : ChooseNamedJournal(command.journal_path, console);
  if (!choice.journal) return choice.status;
  const std::string& journal = *choice.journal;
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
    summary = UndoJournal(journal, host, options);
  } catch (const std::exception& e) {
    error = e.what();
    summary = lines.seen;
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
  console.out << "started\tmoved\tundone\tinput\tdestination\tjournal\tnote\n";
  for (const JournalSummary& j : journals) {
    // A file stopped half-way is no file moved; the note says how many there are.
    std::string note = j.MovedNothing() ? "moved nothing" : "";
    if (j.interrupted > 0) note = "interrupted " + std::to_string(j.interrupted);
    console.out << j.started << '\t' << j.moved << '\t' << j.undone << '\t' << shown(j.input)
                << '\t' << shown(j.destination) << '\t' << shown(j.path) << '\t' << note << '\n';
  }
  console.out << std::flush;
  if (journals.empty()) console.err << "journal: no journals in " << shown(folder) << '\n';
  return kExitFinished;
}

}  // namespace morvelin
