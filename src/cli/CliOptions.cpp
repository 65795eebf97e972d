/*
 * Turns the command line into a ParsedCommand without running anything. The first argument picks a
 * parser, which fills its own part of the result or returns a help text instead. The parsers of
 * identify, export and audit draw option names from an ArgReader, then ask it for the value or
 * have it confirm that there is none; undo and journal look at the arguments directly. Rules that
 * tie several options together are tested once all arguments are read, and a mistake is thrown as
 * UsageError.
 */
#include "cli/CliOptions.h"

#include <charconv>
#include <optional>

#include "app/Version.h"

namespace morvelin {

namespace {

// The last two statuses follow the shell's custom of 128 plus the signal number: SIGINT is 2 and
// gives 130, SIGTERM is 15 and gives 143.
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

// The modes and the words for --choose and --report-format are spelled out again in ParseIdentify,
// which refuses any other; a new one has to be added in both places.
constexpr std::string_view kIdentifyHelp =
    "Usage: morvelin-cli identify --in DIR [--subdirs] --db FILE [--db FILE ...] --to DIR\n"
    "                             [--mode 0|1|2|3] [--choose ask|first] [--dry-run]\n"
    "                             [--report FILE [--report-format csv|jsonl]]\n"
    "                             [--jobs N] [--quiet]\n"
    "\n"
    "Moves every file of DIR whose length and CRC-32 a database records into the destination\n"
    "folder, under the recorded name. Nothing is ever overwritten.\n"
    "\n"
    "  --in DIR             the folder of files to identify\n"
    "  --subdirs            also every folder below it\n"
    "  --db FILE            an identification database (Windows-1251 text); repeat for more,\n"
    "                       read in the order given\n"
    "  --to DIR             the destination folder\n"
    "  --mode M             0 into folders named by the database (default),\n"
    "                       1 rename to the name, 2 name_=file, 3 file_=name\n"
    "  --choose ask|first   when a database holds several names for a file: ask on the\n"
    "                       terminal (Enter takes the first), or always take the first;\n"
    "                       default: ask when standard input is a terminal\n"
    "  --dry-run            do everything up to the move and print what would move where;\n"
    "                       moves nothing and makes no folder\n"
    "  --report FILE        one line per identified file: source, target, outcome\n"
    "                       (moved, exists, failed, no-target, would-move), reason (the\n"
    "                       system's, for a failed file; empty otherwise)\n"
    "  --report-format F    csv (default, with a header line) or jsonl\n"
    "  --jobs N             threads that fingerprint files ahead of the run; with 1 the run\n"
    "                       reads each file at its turn (default: 2, 1 on a single core)\n"
    "  --quiet              no progress line\n"
    "  --help               this text\n"
    "\n"
    "A run that moves files writes a journal of them ('morvelin-cli undo --help').\n";

// The default mask named here is the one ParseExport sets before it reads the options. The rule
// that --old and --only-new go together is also tested there.
constexpr std::string_view kExportHelp =
    "Usage: morvelin-cli export --root DIR [--root DIR ...] [--masks \"*.*;*.pdf\"] --out FILE\n"
    "                           [--only-new --old FILE [--old FILE ...]] [--no-cache]\n"
    "                           [--jobs N] [--quiet]\n"
    "\n"
    "Writes an identification database (Windows-1251 text) recording every file below each\n"
    "root that matches a mask, named by its folder relative to the root.\n"
    "\n"
    "  --root DIR       a library root; repeat for more\n"
    "  --masks TEXT     file masks separated by \";\" (default \"*.*\")\n"
    "  --out FILE       the database to write (replaced)\n"
    "  --only-new       write only the files the older databases do not describe\n"
    "  --old FILE       an older database, for --only-new; repeat for more\n"
    "  --no-cache       read every file: without it, a file whose device, inode, size and\n"
    "                   times are those recorded in the fingerprint cache is not read again\n"
    "  --jobs N         threads that fingerprint files ahead of the run (default: cores, at most "
    "4)\n"
    "  --quiet          no progress line\n"
    "  --help           this text\n";

// The bars in the usage lines stand for choices that exclude each other; for the two cache
// switches CheckAudit enforces this.
constexpr std::string_view kAuditHelp =
    "Usage: morvelin-cli audit --root DIR [--root DIR ...] --db FILE [--db FILE ...]\n"
    "                          [--masks \"*.*;*.pdf\"] [--report FILE [--report-format "
    "csv|jsonl]]\n"
    "                          [--no-cache | --trust-cache] [--jobs N] [--quiet]\n"
    "\n"
    "Walks the library as export does and compares every file with the databases:\n"
    "  ok       its length and CRC-32 are recorded under its own folder\n"
    "  moved    they are recorded, but only under other folders\n"
    "  new      no record has them (a file whose length no record has is not read)\n"
    "  missing  a record that no file of the library matches\n"
    "  (unreadable: a file that could not be read to its end, so it was not compared;\n"
    "  refused-name: its folder's name cannot be written in a database as it stands)\n"
    "Every file that is not ok and every missing record is printed on standard output,\n"
    "and the counts end the run.\n"
    "\n"
    "  --root DIR          a library root; repeat for more\n"
    "  --db FILE           an identification database (Windows-1251 text); repeat for more\n"
    "  --masks TEXT        file masks separated by \";\" (default \"*.*\")\n"
    "  --report FILE       one line per file and per missing record: status, path, size,\n"
    "                      CRC, folder, the folders a moved file is recorded under\n"
    "  --report-format F   csv (default, with a header line) or jsonl\n"
    "  --no-cache          never take a fingerprint from the cache\n"
    "  --trust-cache       take unchanged files' fingerprints from the cache instead of\n"
    "                      reading them (by default every file whose length is recorded is read)\n"
    "  --jobs N            threads that fingerprint files ahead of the run (default: cores,\n"
    "                      at most 4)\n"
    "  --quiet             no progress line\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 every file and record is ok, 3 differences were found (a folder that\n"
    "could not be read among them), 1 an error ended the run, 2 the command line is wrong.\n";

// The bracketed choice in the usage line is strict: ParseUndo refuses both together as well as
// neither.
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

// Walks the arguments of one command, splitting "--name=value".
class ArgReader {
 public:
  // Start is the index of the first argument to read; callers pass 1 to step over the command's
  // name. The arguments are held by reference and the command as a view, so both must outlive the
  // reader.
  ArgReader(const std::vector<std::string>& args, std::size_t start, std::string_view command)
      : args_(args), pos_(start), command_(command) {}

  // The next option name, or nullopt at the end.
  std::optional<std::string> NextOption() {
    if (pos_ >= args_.size()) return std::nullopt;
    const std::string& arg = args_[pos_++];
    // Drops a value the previous option left untaken, so that it cannot pass for the value of this
    // one.
    inline_value_.reset();
    // Options must begin with two dashes and have something after them, so "-x", "--" and a bare
    // word are all refused. The length is tested first and rules out the short ones.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      throw UsageError(std::string(command_) + ": unexpected argument '" + arg + "'");
    }
    // Only the first equals sign splits: "--masks=a=b" gives the name "--masks" and the value
    // "a=b". In "--report=" the value is there but empty, which is not the same as having none.
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return arg;
    inline_value_ = arg.substr(eq + 1);
    return arg.substr(0, eq);
  }

  // Gives the value written after the equals sign or, without one, the next argument, and moves
  // past it. Call it once for an option: a second call would take the argument that follows.
  std::string Value(const std::string& option) {
    if (inline_value_) {
      std::string value = std::move(*inline_value_);
      inline_value_.reset();
      return value;
    }
    if (pos_ >= args_.size())
      throw UsageError(std::string(command_) + ": " + option + " needs a value");
    // Taken as it stands, even when it begins with dashes: in "--in --subdirs" the folder is
    // "--subdirs".
    return args_[pos_++];
  }

  // A switch takes no value; "--subdirs=yes" is a mistake, not a switch.
  void NoValue(const std::string& option) {
    // Each switch has to make this call itself. Without it the next NextOption would discard the
    // value and the mistake would go unnoticed.
    if (inline_value_) throw UsageError(std::string(command_) + ": " + option + " takes no value");
  }

 private:
  // Not a copy: the caller's list must stay alive and unchanged while the reader is in use.
  const std::vector<std::string>& args_;
  std::size_t pos_;
  std::string_view command_;
  // Set by NextOption and emptied by Value. Being optional, it tells an empty value from no value.
  std::optional<std::string> inline_value_;
};

// Accepts plain decimal digits from 1 to 1024 and nothing else; the default for a missing --jobs
// is not chosen here.
unsigned ParseJobs(std::string_view command, const std::string& text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty text, a sign or a leading space gives an error code, and so does a number too large
  // for unsigned. The test of end catches what follows the digits: "4x" parses as 4 but stops
  // before the x. The range then refuses 0 and 1025.
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 1024) {
    throw UsageError(std::string(command) + ": --jobs needs a whole number from 1 to 1024, not '" +
                     text + "'");
  }
  return value;
}

// Options both commands share; false when the option is not one of them.
bool CommonOption(const std::string& option, ArgReader& reader, std::string_view command,
                  CommonOptions& common) {
  // Asked last by the parsers, after their own options. When it answers true, the value has
  // already been taken from the reader or the switch confirmed.
  if (option == "--jobs") {
    common.jobs = ParseJobs(command, reader.Value(option));
    return true;
  }
  if (option == "--quiet") {
    reader.NoValue(option);
    common.quiet = true;
    return true;
  }
  return false;
}

// Never returns, so a parser can call it in a branch without leaving the loop itself. The message
// names the command's own help.
[[noreturn]] void Unknown(std::string_view command, const std::string& option) {
  throw UsageError(std::string(command) + ": unknown option '" + option + "' (see 'morvelin-cli " +
                   std::string(command) + " --help')");
}

// Serves for options that are absent and for ones that do not go together; the text in what says
// which. Like Unknown it always throws, so the tests that call it stop at the first failure.
[[noreturn]] void Missing(std::string_view command, std::string_view what) {
  throw UsageError(std::string(command) + ": " + std::string(what) + " (see 'morvelin-cli " +
                   std::string(command) + " --help')");
}

// Wraps a text as a command of kind kHelp. The other parts of the result keep their initial values
// and mean nothing for this kind.
ParsedCommand Help(std::string_view text) {
  ParsedCommand parsed;
  parsed.kind = ParsedCommand::Kind::kHelp;
  parsed.help_text = text;
  return parsed;
}

// Reads the options in any order and tests for the required ones only at the end. A repeated --db
// adds a database, while a repeated --in, --to or --mode replaces the earlier value.
ParsedCommand ParseIdentify(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "identify";
  ParsedCommand parsed;
  parsed.kind = ParsedCommand::Kind::kIdentify;
  IdentifyCommand& cmd = parsed.identify;
  // These note that an option was seen, which the stored values alone would not show once the loop
  // is over.
  bool have_in = false, have_to = false, have_format = false;
  ArgReader reader(args, 1, kCommand);
  while (auto option = reader.NextOption()) {
    const std::string& o = *option;
    if (o == "--help") {
      reader.NoValue(o);
      // Returns before the tests for required options, so help can be asked for on its own.
      return Help(kIdentifyHelp);
    } else if (o == "--in") {
      cmd.settings.input_folder = reader.Value(o);
      have_in = true;
    } else if (o == "--subdirs") {
      reader.NoValue(o);
      cmd.settings.include_subfolders = true;
    } else if (o == "--db") {
      // The order given is kept, as the help text promises that the databases are read in it.
      cmd.settings.database_files.push_back(reader.Value(o));
    } else if (o == "--to") {
      cmd.settings.destination_root = reader.Value(o);
      have_to = true;
    } else if (o == "--mode") {
      const std::string value = reader.Value(o);
      // The length is tested first, so an empty value never reaches value[0]. It also refuses "12"
      // and "-1", whose first character alone would not tell enough.
      if (value.size() != 1 || value[0] < '0' || value[0] > '3')
        throw UsageError("identify: --mode must be 0, 1, 2 or 3, not '" + value + "'");
      // Digits follow one another in the character set, so '2' - '0' gives 2; the test above keeps
      // the result from 0 to 3.
      cmd.settings.placement_mode = value[0] - '0';
    } else if (o == "--choose") {
      const std::string value = reader.Value(o);
      if (value == "ask") {
        cmd.choose = ChooseMode::kAsk;
      } else if (value == "first") {
        cmd.choose = ChooseMode::kFirst;
      } else {
        throw UsageError("identify: --choose must be ask or first, not '" + value + "'");
      }
    } else if (o == "--dry-run") {
      reader.NoValue(o);
      cmd.dry_run = true;
    } else if (o == "--report") {
      cmd.report_path = reader.Value(o);
      // An empty path is what the test at the end takes for "no report given", so an empty name is
      // refused here with a message of its own.
      if (cmd.report_path.empty()) throw UsageError("identify: --report needs a file name");
    } else if (o == "--report-format") {
      const std::string value = reader.Value(o);
      if (value == "csv") {
        cmd.report_format = ReportFormat::kCsv;
      } else if (value == "jsonl") {
        cmd.report_format = ReportFormat::kJsonl;
      } else {
        throw UsageError("identify: --report-format must be csv or jsonl, not '" + value + "'");
      }
      have_format = true;
    } else if (!CommonOption(o, reader, kCommand, cmd.common)) {
      // Comes up only after the options of this command and the common ones have all failed to
      // match.
      Unknown(kCommand, o);
    }
  }
  // The tests run in a fixed order and the first to fail ends the parse, so a bare "identify" asks
  // for --in and says nothing yet of --db or --to.
  if (!have_in) Missing(kCommand, "--in DIR is required");
  if (cmd.settings.database_files.empty()) Missing(kCommand, "at least one --db FILE is required");
  if (!have_to) Missing(kCommand, "--to DIR is required");
  // A format without a report would have no effect, so it is refused instead of ignored.
  if (have_format && cmd.report_path.empty())
    Missing(kCommand, "--report-format needs --report FILE");
  return parsed;
}

// Works as ParseIdentify does, but its last two tests bind --only-new and --old to each other.
ParsedCommand ParseExport(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "export";
  ParsedCommand parsed;
  parsed.kind = ParsedCommand::Kind::kExport;
  ExportCommand& cmd = parsed.export_command;
  // Set before the loop, so that --masks replaces the default instead of adding to it.
  cmd.settings.mask_text = "*.*";
  bool have_out = false;
  ArgReader reader(args, 1, kCommand);
  while (auto option = reader.NextOption()) {
    const std::string& o = *option;
    if (o == "--help") {
      reader.NoValue(o);
      return Help(kExportHelp);
    } else if (o == "--root") {
      cmd.settings.library_roots.push_back(reader.Value(o));
    } else if (o == "--masks") {
      cmd.settings.mask_text = reader.Value(o);
    } else if (o == "--out") {
      cmd.settings.output_path = reader.Value(o);
      have_out = true;
    } else if (o == "--only-new") {
      reader.NoValue(o);
      cmd.only_new = true;
    } else if (o == "--old") {
      cmd.settings.old_databases.push_back(reader.Value(o));
    } else if (o == "--no-cache") {
      reader.NoValue(o);
      // Takes effect only by being noted here; the cache itself is not touched while parsing.
      cmd.no_cache = true;
    } else if (!CommonOption(o, reader, kCommand, cmd.common)) {
      Unknown(kCommand, o);
    }
  }
  if (cmd.settings.library_roots.empty()) Missing(kCommand, "at least one --root DIR is required");
  if (!have_out) Missing(kCommand, "--out FILE is required");
  // With the next test this lets the two options through only as a pair: --only-new has nothing to
  // compare with unless an older database is named.
  if (cmd.only_new && cmd.settings.old_databases.empty())
    Missing(kCommand, "--only-new needs at least one --old FILE");
  // An --old on its own would be passed over in silence, and the user would get a full export
  // where a partial one was probably expected.
  if (!cmd.only_new && !cmd.settings.old_databases.empty())
    Missing(kCommand, "--old FILE is read only with --only-new");
  return parsed;
}

// The match is exact, so "CSV" is refused. The command is passed in only to open the message.
ReportFormat ParseReportFormat(std::string_view command, const std::string& value) {
  if (value == "csv") return ReportFormat::kCsv;
  if (value == "jsonl") return ReportFormat::kJsonl;
  throw UsageError(std::string(command) + ": --report-format must be csv or jsonl, not '" + value +
                   "'");
}

// The audit's switches about the fingerprint cache; false when the option is not one of them.
bool CacheOption(const std::string& option, ArgReader& reader, AuditCommand& cmd) {
  // Answers true only after NoValue has passed, so "--no-cache=1" ends in an error and does not
  // set the flag.
  if (option == "--no-cache") {
    reader.NoValue(option);
    cmd.no_cache = true;
    return true;
  }
  if (option == "--trust-cache") {
    reader.NoValue(option);
    cmd.trust_cache = true;
    return true;
  }
  return false;
}

// Runs after the loop in ParseAudit, since each rule here depends on options that may come in any
// order.
void CheckAudit(const AuditCommand& cmd, bool have_format) {
  constexpr std::string_view kCommand = "audit";
  if (cmd.settings.library_roots.empty()) Missing(kCommand, "at least one --root DIR is required");
  if (cmd.settings.databases.empty()) Missing(kCommand, "at least one --db FILE is required");
  // Needs the flag because the format always holds some value, whether the option was given or
  // not.
  if (have_format && cmd.report_path.empty())
    Missing(kCommand, "--report-format needs --report FILE");
  // The switches contradict each other: one never takes a fingerprint from the cache, the other
  // takes it in place of reading the file. Neither is given precedence.
  if (cmd.no_cache && cmd.trust_cache)
    Missing(kCommand, "--no-cache and --trust-cache exclude each other");
}

// Follows the same pattern as ParseIdentify, with the cache switches and the closing tests moved
// into CacheOption and CheckAudit.
ParsedCommand ParseAudit(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "audit";
  ParsedCommand parsed;
  parsed.kind = ParsedCommand::Kind::kAudit;
  AuditCommand& cmd = parsed.audit;
  bool have_format = false;
  ArgReader reader(args, 1, kCommand);
  while (auto option = reader.NextOption()) {
    const std::string& o = *option;
    if (o == "--help") {
      reader.NoValue(o);
      return Help(kAuditHelp);
    } else if (o == "--root") {
      cmd.settings.library_roots.push_back(reader.Value(o));
    } else if (o == "--db") {
      cmd.settings.databases.push_back(reader.Value(o));
    } else if (o == "--masks") {
      cmd.settings.mask_text = reader.Value(o);
    } else if (o == "--report") {
      cmd.report_path = reader.Value(o);
      // Refused at once, because CheckAudit could not tell an empty name from a report that was
      // never asked for.
      if (cmd.report_path.empty()) throw UsageError("audit: --report needs a file name");
    } else if (o == "--report-format") {
      cmd.report_format = ParseReportFormat(kCommand, reader.Value(o));
      have_format = true;
    } else if (!CacheOption(o, reader, cmd) && !CommonOption(o, reader, kCommand, cmd.common)) {
      // The two helpers are tried in turn and the first to know the option ends the search, so
      // this line sees only options that both have declined.
      Unknown(kCommand, o);
    }
  }
  CheckAudit(cmd, have_format);
  return parsed;
}

// Does without ArgReader, which refuses bare words, because the journal is given as one. No option
// here takes a value, so "--dry-run=yes" matches none of them and is refused as unknown.
ParsedCommand ParseUndo(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "undo";
  ParsedCommand parsed;
  parsed.kind = ParsedCommand::Kind::kUndo;
  UndoCommand& cmd = parsed.undo;
  bool named = false;
  // Starts at 1 because args[0] is the command's name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Wins over anything valid before it, and what follows is not looked at.
    if (a == "--help") return Help(kUndoHelp);
    if (a == "--last") {
      cmd.last = true;
    } else if (a == "--dry-run") {
      cmd.dry_run = true;
    } else if (a == "--quiet") {
      cmd.common.quiet = true;
    } else if (a.rfind("--", 0) == 0) {
      // Only a leading double dash marks an option here. An argument such as "-x" goes on to be
      // taken as a journal path.
      Unknown(kCommand, a);
    } else if (named) {
      // A second bare argument is refused rather than replacing the first, so that the wrong run
      // is not undone without notice.
      throw UsageError("undo: one journal at a time, not also '" + a + "'");
    } else {
      cmd.journal_path = a;
      named = true;
    }
  }
  // Equal means both or neither: "undo" alone compares false with false, "undo --last FILE" true
  // with true, and both are refused. Just one of the two makes them differ and passes.
  if (named == cmd.last) Missing(kCommand, "give either --last or one JOURNAL");
  return parsed;
}

ParsedCommand ParseJournal(const std::vector<std::string>& args) {
  // Only the first argument after the command is looked at for help.
  if (args.size() > 1 && args[1] == "--help") return Help(kJournalHelp);
  // The command takes nothing else, so whatever stands here is refused, a bare word as well as an
  // option.
  if (args.size() > 1) Unknown("journal", args[1]);
  ParsedCommand parsed;
  parsed.kind = ParsedCommand::Kind::kJournal;
  return parsed;
}

}  // namespace

// These functions hand out views of constant text that lasts as long as the program, so a caller
// may keep them.
std::string_view AuditHelp() { return kAuditHelp; }
std::string_view UndoHelp() { return kUndoHelp; }
std::string_view JournalHelp() { return kJournalHelp; }

std::string_view GeneralHelp() { return kGeneralHelp; }
std::string_view IdentifyHelp() { return kIdentifyHelp; }
std::string_view ExportHelp() { return kExportHelp; }

// Builds a new string on each call and ends it with a line break, as the help texts do, so it can
// be printed in the same way.
std::string VersionText() { return std::string("morvelin-cli ") + kVersion + "\n"; }

// The entry point of the parsing. Each parser gets the whole list, command name included, and
// skips the name itself.
ParsedCommand ParseCommandLine(const std::vector<std::string>& args) {
  // Must come first: the next line refers to args[0], which does not exist in an empty list.
  if (args.empty())
    throw UsageError(
        "missing command: identify, export, audit, undo or journal (see 'morvelin-cli --help')");
  const std::string& command = args[0];
  // Whatever follows is ignored, so "help identify" gives the general text and not that of
  // identify.
  if (command == "--help" || command == "-h" || command == "help") return Help(kGeneralHelp);
  if (command == "--version") {
    // Stricter than --help, which lets further arguments pass.
    if (args.size() > 1) throw UsageError("--version takes nothing after it");
    return Help(VersionText());
  }
  if (command == "identify") return ParseIdentify(args);
  if (command == "export") return ParseExport(args);
  if (command == "audit") return ParseAudit(args);
  if (command == "undo") return ParseUndo(args);
  if (command == "journal") return ParseJournal(args);
  // Command names must match exactly, so "Audit" ends here too. A new command needs its own line
  // above and its name in this message and in the one for an empty command line.
  throw UsageError("unknown command '" + command +
                   "': identify, export, audit, undo or journal (see 'morvelin-cli --help')");
}

}  // namespace morvelin
