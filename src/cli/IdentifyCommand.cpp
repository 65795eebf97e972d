// morvelin-cli identify: its options, its help and the identification run through a terminal
// host, with its report, the dry run's lines and the counts.
#include "cli/IdentifyCommand.h"

#include <chrono>
#include <memory>
#include <optional>

#include "cli/Report.h"
#include "platform/JournalFile.h"
#include "runs/fingerprints/FingerprintSources.h"
#include "runs/journal/Journal.h"

namespace morvelin {

namespace {

// The mode numbers, the --choose words and the outcome names listed here are repeated by hand from
// ParseIdentify and the tally. The extraction words differ in part: a member that was extracted is
// reported as "extracted", not "moved".
constexpr std::string_view kIdentifyHelp =
    "Usage: morvelin-cli identify --in DIR [--subdirs] [--archives] --db FILE [--db FILE ...]\n"
    "                             --to DIR [--encoding E] [--mode 0|1|2|3] [--choose ask|first]\n"
    "                             [--dry-run]\n"
    "                             [--report FILE [--report-format csv|jsonl]]\n"
    "                             [--jobs N] [--quiet]\n"
    "\n"
    "Moves every file of DIR whose length and CRC-32 a database records into the destination\n"
    "folder, under the recorded name. Nothing is ever overwritten.\n"
    "\n"
    "  --in DIR             the folder of files to identify\n"
    "  --subdirs            also every folder below it\n"
    "  --archives           also the members of every archive among the files (zip, 7z,\n"
    "                       tar, compressed tars, lone .gz/.bz2/.xz/.zst files, rar where\n"
    "                       libarchive reads it), told by content: a recorded member is\n"
    "                       extracted to its target, the archive is never changed; a\n"
    "                       member is named ARCHIVE::MEMBER, with \\ and : in MEMBER\n"
    "                       written \\\\ and \\:\n"
    "  --db FILE            an identification database: native (Windows-1251, or UTF-8\n"
    "                       behind a byte-order mark), Logiqx XML or ClrMamePro DAT, told\n"
    "                       by content (a DAT's game name is the name); repeat for more,\n"
    "                       read in the order given\n"
    "  --encoding E         read the databases as cp1251, utf-8, cp866 or koi8-r text\n"
    "  --to DIR             the destination folder\n"
    "  --mode M             0 into folders named by the database (default),\n"
    "                       1 rename to the name, 2 name_=file, 3 file_=name\n"
    "  --choose ask|first   when a database holds several names for a file: ask on the\n"
    "                       terminal (Enter takes the first), or always take the first;\n"
    "                       default: ask when standard input is a terminal\n"
    "  --dry-run            do everything up to the move and print what would move where;\n"
    "                       moves nothing and makes no folder\n"
    "  --report FILE        one line per identified file: source, target, outcome\n"
    "                       (moved, exists, failed, no-target, would-move; for a member\n"
    "                       extracted, would-extract), reason (the system's, for a failed\n"
    "                       file; empty otherwise); with --archives also archive, member\n"
    "  --report-format F    csv (default, with a header line) or jsonl\n"
    "  --jobs N             threads that fingerprint files ahead of the run; with 1 the run\n"
    "                       reads each file itself (default: 2, 1 on a single core,\n"
    "                       and up to 16 while files come from a disk that is not a\n"
    "                       spinning one)\n"
    "  --quiet              no progress line\n"
    "  --help               this text\n"
    "\n"
    "A run that moves files writes a journal of them ('morvelin-cli undo --help').\n";

// Counts what an identification run does, writes the report and prints the dry run's moves.
class IdentifyTally final : public IdentifyObserver, public ListingCounts {
 public:
  // The report may be null, which means no report is written. Neither the report nor the stream is
  // owned, so both must outlive the tally.
  IdentifyTally(ReportWriter* report, bool dry_run, std::ostream& out, bool out_is_terminal)
      : report_(report), dry_run_(dry_run), out_(out), out_is_terminal_(out_is_terminal) {}

  void Listed(const FoundFiles& files) override { CountListed(files); }
  void Fingerprinted(std::size_t, const FileCrc& crc) override { CountCrc(crc); }

  // One call per identified file: it is counted, written to the report if there is one, and
  // printed when it would have been moved. The printing follows the outcome, not dry_run_, which
  // affects only the summary.
  void Identified(std::size_t, const std::string& source, const std::string& target,
                  PlaceOutcome outcome, const std::string& reason) override {
    Count(outcome);
    if (report_) report_->Line(source, target, OutcomeWord(outcome), reason);
    if (outcome == PlaceOutcome::kWouldMove) {
      out_ << "would move " << Shown(source, out_is_terminal_) << " -> "
           << Shown(target, out_is_terminal_) << '\n';
      // Flushed line by line so that a reader of a pipe or file sees each planned move as it is
      // decided.
      out_.flush();
    }
  }

  // The counterpart of Identified for a member of an archive. It passes the archive and member
  // names on to the report as well, and uses the extraction words in place of the moving ones.
  void IdentifiedMember(std::size_t, const std::string& archive, const std::string& member,
                        const std::string& source, const std::string& target, PlaceOutcome outcome,
                        const std::string& reason) override {
    // An extracted member is counted apart from the files moved.
    if (outcome == PlaceOutcome::kMoved) {
      // Count is bypassed on this branch because it would raise moved, so identified has to be
      // raised here by hand. Every other outcome goes through Count, which raises it itself; a
      // member that would be extracted therefore shows up under would_move.
      ++identified;
      ++extracted;
    } else {
      Count(outcome);
    }
    // Only these two outcomes read differently for a member; the rest share their words with
    // ordinary files.
    const std::string_view word = outcome == PlaceOutcome::kMoved       ? "extracted"
                                  : outcome == PlaceOutcome::kWouldMove ? "would-extract"
                                                                        : OutcomeWord(outcome);
    if (report_) report_->Line(source, target, word, reason, archive, member);
    if (outcome == PlaceOutcome::kWouldMove) {
      out_ << "would extract " << Shown(source, out_is_terminal_) << " -> "
           << Shown(target, out_is_terminal_) << '\n';
      out_.flush();
    }
  }

  void ArchiveProblem() override { ++archive_problems; }

  // Raises identified once and exactly one of the detailed counts for the outcomes listed. kFailed
  // and kNoFolder share a count: one file moved, one existing and one without a folder give
  // identified 3, moved 1, existing 1, failed 1.
  void Count(PlaceOutcome outcome) {
    ++identified;
    switch (outcome) {
      case PlaceOutcome::kMoved:
        ++moved;
        break;
      case PlaceOutcome::kWouldMove:
        ++would_move;
        break;
      case PlaceOutcome::kExists:
        ++existing;
        break;
      case PlaceOutcome::kFailed:
      case PlaceOutcome::kNoFolder:
        ++failed;
        break;
      case PlaceOutcome::kNoTarget:
        ++no_target;
        break;
    }
  }

  // folders_not_read: as the host counted them.
  std::string Summary(std::size_t folders_not_read) const {
    // A dry run shows would_move in the place where a real run shows moved, so the line keeps the
    // same number of fields. The two archive counts are added at the end only after
    // LooksIntoArchives was called.
    std::string line = dry_run_ ? "identify (dry run): " : "identify: ";
    line += CountText("listed", listed) + ", " + CountText("fingerprinted", fingerprinted) + ", " +
            CountText("unreadable", unreadable) + ", " + CountText("identified", identified) +
            ", " + (dry_run_ ? CountText("would move", would_move) : CountText("moved", moved)) +
            ", " + CountText("existing", existing) + ", " + CountText("failed", failed) + ", " +
            CountText("no target", no_target) + ", " +
            CountText("folders not read", folders_not_read);
    if (archives_) {
      line += ", " + CountText("extracted", extracted) + ", " +
              CountText("archive problems", archive_problems);
    }
    return line;
  }

  // Files the run left where they were for a reason the system gave.
  std::size_t LeftOut() const { return failed + unreadable + archive_problems; }

  // Changes only what Summary prints; extracted members and archive problems are counted whether
  // or not it was called.
  void LooksIntoArchives() { archives_ = true; }

  std::size_t identified = 0, moved = 0, would_move = 0, existing = 0, failed = 0, no_target = 0;
  std::size_t extracted = 0, archive_problems = 0;

 private:
  // Not owned; null when no report was asked for.
  ReportWriter* report_;
  bool dry_run_;
  bool archives_ = false;
  std::ostream& out_;
  bool out_is_terminal_;
};

}  // namespace

std::string_view IdentifyHelp() { return kIdentifyHelp; }

// Collects the options in any order, then checks that the required ones are there. --db may be
// repeated and keeps the order given, while a repeated single option replaces the earlier value.
// Help returns at once, before those checks.
std::optional<IdentifyCommand> ParseIdentify(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "identify";
  IdentifyCommand cmd;
  // These record that an option was given. have_format is needed because csv is also the default,
  // so the stored format alone cannot tell an explicit csv from no option.
  bool have_in = false, have_to = false, have_format = false;
  ArgReader reader(args, kCommand);
  while (auto option = reader.NextOption()) {
    const std::string& o = *option;
    if (reader.Help(o)) {
      return std::nullopt;
    } else if (o == "--in") {
      cmd.settings.input_folder = reader.Value(o);
      have_in = true;
    } else if (o == "--subdirs") {
      reader.NoValue(o);
      cmd.settings.include_subfolders = true;
    } else if (o == "--archives") {
      reader.NoValue(o);
      cmd.settings.look_in_archives = true;
    } else if (o == "--db") {
      cmd.settings.database_files.push_back(reader.Value(o));
    } else if (o == "--encoding") {
      cmd.settings.database_encoding = ParseEncoding(kCommand, reader.Value(o));
    } else if (o == "--to") {
      cmd.settings.destination_root = reader.Value(o);
      have_to = true;
    } else if (o == "--mode") {
      const std::string value = reader.Value(o);
      // The length is tested first, so value[0] is read only from a text of exactly one character.
      // "2" passes and becomes 2 by subtracting '0'; "12" and an empty text fail on length, "4"
      // fails on range.
      if (value.size() != 1 || value[0] < '0' || value[0] > '3')
        throw UsageError("identify: --mode must be 0, 1, 2 or 3, not '" + value + "'");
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
      // An empty path stands for no report in the rest of the code, so accepting one here would
      // silently drop the report that was asked for.
      if (cmd.report_path.empty()) throw UsageError("identify: --report needs a file name");
    } else if (o == "--report-format") {
      cmd.report_format = ParseReportFormat(kCommand, reader.Value(o));
      have_format = true;
    } else if (!CommonOption(o, reader, kCommand, cmd.common)) {
      UnknownOption(kCommand, o);
    }
  }
  if (!have_in) MissingOption(kCommand, "--in DIR is required");
  if (cmd.settings.database_files.empty())
    MissingOption(kCommand, "at least one --db FILE is required");
  if (!have_to) MissingOption(kCommand, "--to DIR is required");
  // A format without a report would have no effect, so it is refused rather than ignored.
  if (have_format && cmd.report_path.empty())
    MissingOption(kCommand, "--report-format needs --report FILE");
  return cmd;
}

// Opens the report, settles whether to ask about names, runs the identification under Guarded,
// then stops the sources and closes the journal and the report. The closing steps run after a
// failed run too, and the first error found is the one printed.
int RunIdentify(const IdentifyCommand& command, Console& console) {
  // Taken before the report is opened, so that the time handed to the frame includes that step.
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<ReportWriter> report;
  if (!command.report_path.empty()) {
    // Opened before the frame and the run exist: a report that cannot be created ends the command
    // before any file is moved. That is also why the error is printed through the console directly
    // and no summary follows.
    if (auto error = Guarded([&] {
          report = std::make_unique<ReportWriter>(command.report_path, command.report_format,
                                                  command.settings.look_in_archives);
        })) {
      PrintError(console, *error);
      return kExitError;
    }
  }

  // An explicit "ask" holds even when standard input is not a terminal; only kAuto looks at the
  // terminal, and "first" makes this false in either case.
  const bool ask = command.choose == ChooseMode::kAsk ||
                   (command.choose == ChooseMode::kAuto && console.in_is_terminal);
  CommandFrame frame(command.common, console, started, ask);
  FingerprintSources sources(IdentifyPlan(command.settings.input_folder, command.common.jobs));
  // Holds the bare report pointer. The report is declared earlier and so is destroyed later, which
  // keeps the pointer valid for the life of the tally.
  IdentifyTally tally(report.get(), command.dry_run, console.out, console.out_is_terminal);
  if (command.settings.look_in_archives) tally.LooksIntoArchives();

  // A copy, since the command is const and offer_several_names has to follow the chooser mode
  // decided above.
  IdentifySettings settings = command.settings;
  // Taking the first name without asking is what the chooser would give anyway; with
  // "first" the names are not even gathered.
  settings.offer_several_names = ask;
  IdentifyOptions options;
  sources.Equip(options);
  options.extraction_threads = ExtractionThreads(sources.Threads());
  options.observer = &tally;
  options.dry_run = command.dry_run;
  // Built from the adjusted settings, so it must come after offer_several_names is set. It is
  // created in a dry run as well, but is then not given to the run, which therefore has no journal
  // to write moves to.
  JournalWriter journal(JournalFolderPath(), settings);
  if (!command.dry_run) options.journal = &journal;

  std::optional<std::string> error =
      Guarded([&] { IdentifyFiles(settings, frame.Host(), options); });
  sources.Stop();
  frame.EndProgress();
  // Closing may itself fail. Its error becomes the result only if the run had none, so that a
  // later failure does not hide the cause that came first.
  if (auto journal_error = Guarded([&] { journal.Close(); }); journal_error && !error)
    error = journal_error;
  // The same rule for the report: an error on closing it turns an otherwise finished run into
  // kExitError, but never replaces an earlier error.
  if (report) {
    if (auto close_error = Guarded([&] { report->Close(); }); close_error && !error)
      error = close_error;
  }
  if (error) frame.PrintError(*error);
  frame.PrintSummary(tally.Summary(frame.Host().FoldersNotRead()));
  if (error) return kExitError;
  // Files that already exist at the target or have no target do not count as left out. A run with
  // 5 identified, 2 of them existing, and nothing failed, unreadable or skipped ends with
  // kExitFinished.
  return tally.LeftOut() > 0 || frame.Host().LeftFoldersOut() ? kExitLeftOut : kExitFinished;
}

}  // namespace morvelin
