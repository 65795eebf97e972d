// morvelin-cli undo: its options, its help, the choice of the run to undo and the undo
// through a terminal host.
#include "cli/UndoCommand.h"

#include <chrono>
#include <optional>
#include <string>

#include "platform/JournalFile.h"
#include "runs/journal/JournalList.h"
#include "runs/journal/Undo.h"

namespace morvelin {

namespace {

constexpr std::string_view kUndoHelp =
    "Usage: morvelin-cli undo (--last | JOURNAL) [--dry-run] [--quiet]\n"
    "\n"
    "Puts back the files an identification run moved, newest first, each to the place it was\n"
    "taken from, with the same move that never overwrites. A file is put back only when it is\n"
    "still the file that was moved and nothing has taken its old name; each other file is one\n"
    "line on standard error. The folders the run made are removed when empty again.\n"
    "\n"
    "  --last       the newest run that still has files out, named before anything is\n"
    "               done; runs that moved nothing or are back already are passed over\n"
    "  JOURNAL      the journal file of a run\n"
    "  --dry-run    check every file and print what would be put back; change nothing\n"
    "  --quiet      no progress line\n"
    "  --help       this text\n"
    "\n"
    "Exit status: 0 every file is back (or was already, or there was nothing to do), 1 an\n"
    "error ended the undo, 2 the command line is wrong, 3 some files could not be put back,\n"
    "130 (SIGINT) or 143 (SIGTERM) it was stopped between two files.\n";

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
  std::string Shown(const std::string& path) const { return morvelin::Shown(path, terminal_); }
  std::ostream& out_;
  bool terminal_;
};

std::string Summary(const UndoSummary& s, bool dry_run) {
  std::string line = dry_run ? "undo (dry run): would put back " : "undo: put back ";
  line += std::to_string(s.put_back) + ", already back " + std::to_string(s.already) +
          ", not put back " + std::to_string(s.left);
  if (!dry_run) line += ", folders removed " + std::to_string(s.folders_removed);
  return line;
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

std::string_view UndoHelp() { return kUndoHelp; }

std::optional<UndoCommand> ParseUndo(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "undo";
  UndoCommand cmd;
  bool named = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") return std::nullopt;
    if (a == "--last") {
      cmd.last = true;
    } else if (a == "--dry-run") {
      cmd.dry_run = true;
    } else if (a == "--quiet") {
      cmd.common.quiet = true;
    } else if (a.rfind("--", 0) == 0) {
      UnknownOption(kCommand, a);
    } else if (named) {
      throw UsageError("undo: one journal at a time, not also '" + a + "'");
    } else {
      cmd.journal_path = a;
      named = true;
    }
  }
  if (named == cmd.last) MissingOption(kCommand, "give either --last or one JOURNAL");
  return cmd;
}

int RunUndo(const UndoCommand& command, Console& console) {
  const auto started = std::chrono::steady_clock::now();
  const Choice choice =
      command.last ? ChooseLastRun(console) : ChooseNamedJournal(command.journal_path, console);
  if (!choice.journal) return choice.status;
  CommandFrame frame(command.common, console, started);
  UndoLines lines(console.out, console.out_is_terminal);
  UndoOptions options;
  options.dry_run = command.dry_run;
  options.observer = &lines;

  UndoSummary summary;
  const std::optional<std::string> error =
      Guarded([&] { summary = UndoJournal(*choice.journal, frame.Host(), options); });
  // An undo that an error or an interrupt ended says what it did up to there.
  if (error) summary = lines.seen;
  frame.EndProgress();
  if (error) frame.PrintError(*error);
  frame.PrintSummary(Summary(summary, command.dry_run));
  if (error) return kExitError;
  return summary.left > 0 ? kExitNotPutBack : kExitFinished;
}

}  // namespace morvelin
