// morvelin-cli convert: one database written in another format, names never altered.
#include "cli/ConvertCommand.h"

#include <chrono>

namespace morvelin {

namespace {

// The format and encoding names here are written out by hand, as they are in the messages of
// ParseOutputFormat and ParseEncoding, so a new name needs adding in each.
constexpr std::string_view kConvertHelp =
    "Usage: morvelin-cli convert IN --out FILE --format native|utf8|logiqx|clrmamepro|sfv\n"
    "                            [--encoding E]\n"
    "\n"
    "Writes the records of the database IN (native Windows-1251, native UTF-8, Logiqx XML or\n"
    "ClrMamePro DAT, told by its content) into FILE in another format. A record whose name\n"
    "the format cannot hold as it stands is never altered: it is left out, named on standard\n"
    "error with the reason, and counted in the closing line.\n"
    "\n"
    "  --out FILE       the database to write (replaced once it is whole)\n"
    "  --format F       native, utf8, logiqx, clrmamepro or sfv (see 'export --help')\n"
    "  --encoding E     read IN as cp1251, utf-8, cp866 or koi8-r text\n"
    "  --help           this text\n"
    "\n"
    "A native record becomes a DAT rom named by its CRC-32 and size (crc-size), since it names\n"
    "no file; an SFV line needs a file name, so only DAT records can become SFV lines.\n"
    "Exit status: 0 every record was written, 3 some were left out, 1 an error ended the run,\n"
    "2 the command line is wrong.\n";

// Prints refusals as ConvertDatabase reports them, so they stand on err before the closing line.
// It counts nothing itself: the totals come from ConvertResult.
class ConvertTally final : public ConvertObserver {
 public:
  explicit ConvertTally(Console& console) : console_(console) {}
  void Refused(std::size_t record, std::string_view name, std::string_view why) override {
    // Records are numbered from 0 in the call and from 1 for the reader: index 0 is shown as
    // "record 1".
    console_.err << TerminalSafe("record " + std::to_string(record + 1) + " (" + std::string(name) +
                                 ") left out: " + std::string(why))
                 << '\n'
                 << std::flush;
  }

 private:
  Console& console_;
};

}  // namespace

std::string_view ConvertHelp() { return kConvertHelp; }

// IN is the one argument that is no option, and ArgReader throws on such arguments. It is
// therefore taken from args[1] first, and the reader sees a list without it.
std::optional<ConvertCommand> ParseConvert(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "convert";
  ConvertCommand cmd;
  // Must come before the next test, which would otherwise take --help for a missing database.
  if (args.size() > 1 && (args[1] == "--help" || args[1].starts_with("--help=")))
    return std::nullopt;
  if (args.size() < 2 || args[1].starts_with("--"))
    MissingOption(kCommand, "the database to convert comes first: convert IN --out FILE ...");
  cmd.settings.input = args[1];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Starting the copy at IN and overwriting that slot removes it: {convert, a.dat, --out, b}
  // becomes {convert, --out, b}. The size test above guarantees that slot 0 exists.
  rest[0] = args[0];
  // Flags record that an option was seen, whatever its value. They are tested after the loop, so
  // the options may come in any order, and a repeated one keeps its last value.
  bool have_out = false, have_format = false;
  ArgReader reader(rest, kCommand);
  while (auto option = reader.NextOption()) {
    const std::string& o = *option;
    // Ends the reading at once, so help is given even while --out or --format is still missing.
    if (reader.Help(o)) {
      return std::nullopt;
    } else if (o == "--out") {
      cmd.settings.output = reader.Value(o);
      have_out = true;
    } else if (o == "--format") {
      cmd.settings.format = ParseOutputFormat(kCommand, reader.Value(o));
      have_format = true;
    } else if (o == "--encoding") {
      cmd.settings.encoding = ParseEncoding(kCommand, reader.Value(o));
    } else {
      UnknownOption(kCommand, o);
    }
  }
  if (!have_out) MissingOption(kCommand, "--out FILE is required");
  if (!have_format) MissingOption(kCommand, "--format F is required");
  return cmd;
}

int RunConvert(const ConvertCommand& command, Console& console) {
  CommonOptions quiet;
  quiet.quiet = true;  // one file, read at once: no progress to show
  CommandFrame frame(quiet, console, std::chrono::steady_clock::now());
  ConvertTally tally(console);
  // Declared outside the lambda so that the counts outlive it; after an exception they are not
  // used.
  ConvertResult result;
  const std::optional<std::string> error =
      Guarded([&] { result = ConvertDatabase(command.settings, &tally); });
  // An error ends the command without a closing line, though refusals reported before it are
  // already on err.
  if (error) {
    frame.PrintError(*error);
    return kExitError;
  }
  // With 10 records and 2 refused the line ends "read 10, written 8, refused 2", followed by the
  // time taken.
  frame.PrintSummary("convert: " + std::string(DatabaseFormatName(result.input_format)) + " to " +
                     std::string(OutputFormatName(command.settings.format)) + ", " +
                     CountText("read", result.records) + ", " +
                     CountText("written", result.written) + ", " +
                     CountText("refused", result.refused));
  // A single refused record is enough for status 3, even though the run itself finished.
  return result.refused > 0 ? kExitLeftOut : kExitFinished;
}

}  // namespace morvelin
