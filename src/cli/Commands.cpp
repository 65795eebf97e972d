// The program's command line: which command it names, the general help, and the exit status
// of a command an interrupt stopped.
#include "cli/Commands.h"

#include "app/Version.h"
#include "platform/Interrupt.h"

namespace morvelin {

namespace {

// RunCommand prints this text as it stands, so it carries its own final newline. The exit statuses
// it lists repeat the kExit constants, and 130 and 143 are kExitInterrupted plus 2 and 15; a
// change to either belongs in both places.
constexpr std::string_view kGeneralHelp =
    "Usage: morvelin-cli COMMAND [OPTIONS]\n"
    "\n"
    "Identifies files by (length, CRC-32) against identification databases and sorts them,\n"
    "or writes such databases from a hand-sorted library.\n"
    "\n"
    "Commands:\n"
    "  identify   move the identified files of a folder into a destination folder\n"
    "  export     write an identification database from library folders\n"
    "  audit      compare library folders with the databases that describe them\n"
    "  undo       put back the files an identification run moved\n"
    "  journal    list the identification runs that can be undone\n"
    "  convert    write a database in another format (native, UTF-8, Logiqx, ClrMamePro, SFV)\n"
    "\n"
    "Options:\n"
    "  --help       this text\n"
    "  --version    the program's name and version\n"
    "\n"
    "Run 'morvelin-cli COMMAND --help' for the options of a command.\n"
    "Exit status: 0 the run finished and left nothing out, 1 an error ended it, 2 the command\n"
    "  line is wrong, 3 the run finished but left something out: identify a file for another\n"
    "  reason than an existing target, or a folder it could not read; export a folder it could\n"
    "  not read or whose name it refused (each named on standard error); audit found\n"
    "  differences; undo could not put some files back. Ctrl+C (SIGINT) or SIGTERM stops a\n"
    "  command between two files, the file in hand finished: 130 and 143.\n";

// Wraps any text that is to be printed in place of running a command: the general help, a
// command's help or the version.
ParsedCommand Help(std::string_view text) {
  ParsedCommand parsed;
  parsed.kind = ParsedCommand::Kind::kHelp;
  // The text is copied into the result, which matters for VersionText(): its temporary string is
  // gone by the time RunCommand prints.
  parsed.help_text = text;
  return parsed;
}

// The parsed command of kind, or the help when the command's parser gave none.
template <typename Command>
ParsedCommand Parsed(std::optional<Command> command, ParsedCommand::Kind kind,
                     Command ParsedCommand::*field, std::string_view help) {
  // An empty optional means that the command's parser met --help; wrong options do not come this
  // way, they throw.
  if (!command) return Help(help);
  ParsedCommand parsed;
  parsed.kind = kind;
  // kind and field must name the same command, since RunCommand picks the member to read from kind
  // alone. A mismatched pair would compile when the types agree and run a command with default
  // options.
  parsed.*field = std::move(*command);
  return parsed;
}

// A command that an interrupt ended exits as the shells report a process the signal ended:
// 128 + its number (130 for SIGINT, 143 for SIGTERM), having finished its file in hand and
// said so. A command that finished before it looked at the interrupt keeps its own status.
int StatusAfterInterrupt(int status) {
  const int signal_number = InterruptSignal();
  // Only kExitError is replaced. With SIGINT (2) pending, status 1 becomes 128 + 2 = 130, while 0
  // or 3 is returned unchanged because that command reached its end.
  return status == kExitError && signal_number != 0 ? kExitInterrupted + signal_number : status;
}

// Hands the member that kind selects to its command; the other members still hold their defaults
// and are not looked at.
int RunCommand(const ParsedCommand& parsed, Console& console) {
  switch (parsed.kind) {
    case ParsedCommand::Kind::kHelp:
      // Requested help is a result and not an error, so it goes to out and can be piped.
      console.out << parsed.help_text << std::flush;
      return kExitFinished;
    case ParsedCommand::Kind::kIdentify:
      return RunIdentify(parsed.identify, console);
    case ParsedCommand::Kind::kExport:
      return RunExport(parsed.export_command, console);
    case ParsedCommand::Kind::kAudit:
      return RunAudit(parsed.audit, console);
    case ParsedCommand::Kind::kUndo:
      return RunUndo(parsed.undo, console);
    case ParsedCommand::Kind::kJournal:
      return RunJournalList(console);
    case ParsedCommand::Kind::kConvert:
      return RunConvert(parsed.convert, console);
  }
  // Every enumerator returns inside the switch, so this line is reached only by a value outside
  // the enumeration. With no default label, compilers can warn when a new kind has no case.
  return kExitUsage;
}

}  // namespace

std::string_view GeneralHelp() { return kGeneralHelp; }

// The newline belongs to the text because RunCommand adds none.
std::string VersionText() { return std::string("morvelin-cli ") + kVersion + "\n"; }

// Chooses by the first argument alone, compared exactly and with case. The command's parser
// receives args whole, name included, because ArgReader starts reading at index 1.
ParsedCommand ParseCommandLine(const std::vector<std::string>& args) {
  using Kind = ParsedCommand::Kind;
  if (args.empty())
    throw UsageError(
        "missing command: identify, export, audit, undo, journal or convert (see 'morvelin-cli "
        "--help')");
  const std::string& command = args[0];
  // Whatever follows the help word is ignored, so "help export" prints the general help.
  if (command == "--help" || command == "-h" || command == "help") return Help(kGeneralHelp);
  if (command == "--version") {
    if (args.size() > 1) throw UsageError("--version takes nothing after it");
    // The version travels as kHelp, which gives it printing on out and status 0 without a kind of
    // its own.
    return Help(VersionText());
  }
  if (command == "identify")
    return Parsed(ParseIdentify(args), Kind::kIdentify, &ParsedCommand::identify, IdentifyHelp());
  if (command == "export")
    return Parsed(ParseExport(args), Kind::kExport, &ParsedCommand::export_command, ExportHelp());
  if (command == "audit")
    return Parsed(ParseAudit(args), Kind::kAudit, &ParsedCommand::audit, AuditHelp());
  if (command == "undo")
    return Parsed(ParseUndo(args), Kind::kUndo, &ParsedCommand::undo, UndoHelp());
  if (command == "convert")
    return Parsed(ParseConvert(args), Kind::kConvert, &ParsedCommand::convert, ConvertHelp());
  // journal has no options to carry over, so it has no member in ParsedCommand and cannot go
  // through Parsed; its parser's result tells only whether to run or to show the help.
  if (command == "journal") {
    if (!ParseJournal(args)) return Help(JournalHelp());
    ParsedCommand parsed;
    parsed.kind = Kind::kJournal;
    return parsed;
  }
  // The command names stand here, in the message for an empty command line and in the general
  // help; a new command has to be added to all three as well as to the branches above.
  throw UsageError(
      "unknown command '" + command +
      "': identify, export, audit, undo, journal or convert (see 'morvelin-cli --help')");
}

// The try block covers parsing alone, so kExitUsage from here means that no command was started.
// An exception out of RunCommand is not caught at this level.
int RunCli(const std::vector<std::string>& args, Console& console) {
  ParsedCommand parsed;
  try {
    parsed = ParseCommandLine(args);
  } catch (const UsageError& e) {
    console.err << "morvelin-cli: " << TerminalSafe(e.what()) << '\n' << std::flush;
    return kExitUsage;
  }
  // The interrupt is looked at after the command has returned, when its own status is known.
  return StatusAfterInterrupt(RunCommand(parsed, console));
}

}  // namespace morvelin
