#include "cli/Commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/FingerprintSources.h"
#include "cli/Report.h"
#include "cli/TerminalHost.h"
#include "core/Scanner.h"
#include "platform/Interrupt.h"
#include "platform/JournalFile.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/fingerprints/ParallelCrcSource.h"
#include "runs/frame/RunTexts.h"
#include "runs/journal/Journal.h"

namespace morvelin {

namespace {

using SteadyClock = std::chrono::steady_clock;

Progress::Mode ProgressMode(const CommonOptions& common, const Console& console) {
  if (common.quiet) return Progress::Mode::kNone;
  return console.err_is_terminal ? Progress::Mode::kLine : Progress::Mode::kPlain;
}

std::string Seconds(SteadyClock::duration elapsed) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f s", std::chrono::duration<double>(elapsed).count());
  return buffer;
}

std::string Count(std::string_view what, std::size_t n) {
  return std::string(what) + " " + std::to_string(n);
}

// The files a listing gave and how their fingerprints went; both runs' tallies count these.
struct ListingCounts {
  void CountListed(const FoundFiles& files) { listed += files.Count(); }
  void CountCrc(const FileCrc& crc) { ++(crc.error ? unreadable : fingerprinted); }
  std::size_t listed = 0, fingerprinted = 0, unreadable = 0;
};

// Counts what an identification run does, writes the report and prints the dry run's moves.
class IdentifyTally final : public IdentifyObserver, public ListingCounts {
 public:
  IdentifyTally(ReportWriter* report, bool dry_run, std::ostream& out, bool out_is_terminal)
      : report_(report), dry_run_(dry_run), out_(out), out_is_terminal_(out_is_terminal) {}

  void Listed(const FoundFiles& files) override { CountListed(files); }
  void Fingerprinted(std::size_t, const FileCrc& crc) override { CountCrc(crc); }

  void Identified(std::size_t, const std::string& source, const std::string& target,
                  PlaceOutcome outcome, const std::string& reason) override {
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
    if (report_) report_->Line(source, target, OutcomeWord(!target.empty(), outcome), reason);
    if (outcome == PlaceOutcome::kWouldMove) {
      if (out_is_terminal_) {
        out_ << "would move " << TerminalSafe(source) << " -> " << TerminalSafe(target) << '\n';
      } else {
        out_ << "would move " << source << " -> " << target << '\n';
      }
      out_.flush();
    }
  }

  // folders_not_read: as the host counted them.
  std::string Summary(SteadyClock::duration elapsed, std::size_t folders_not_read) const {
    std::string line = dry_run_ ? "identify (dry run): " : "identify: ";
    line += Count("listed", listed) + ", " + Count("fingerprinted", fingerprinted) + ", " +
            Count("unreadable", unreadable) + ", " + Count("identified", identified) + ", " +
            (dry_run_ ? Count("would move", would_move) : Count("moved", moved)) + ", " +
            Count("existing", existing) + ", " + Count("failed", failed) + ", " +
            Count("no target", no_target) + ", " + Count("folders not read", folders_not_read) +
            " in " + Seconds(elapsed);
    return line;
  }

  // Files the run left where they were for a reason the system gave.
  std::size_t LeftOut() const { return failed + unreadable; }

  std::size_t identified = 0, moved = 0, would_move = 0, existing = 0, failed = 0, no_target = 0;

 private:
  ReportWriter* report_;
  bool dry_run_;
  std::ostream& out_;
  bool out_is_terminal_;
};

class ExportTally final : public ExportObserver, public ListingCounts {
 public:
  void Listed(const FoundFiles& files) override { CountListed(files); }
  void Fingerprinted(std::size_t, const FileCrc& crc) override { CountCrc(crc); }
  void Written(std::size_t) override { ++written; }
  void NameRefused(std::size_t) override { ++refused; }

  // folders_not_read: as the host counted them.
  std::string Summary(SteadyClock::duration elapsed, std::size_t folders_not_read) const {
    const std::size_t known = fingerprinted >= written ? fingerprinted - written : 0;
    return "export: " + Count("listed", listed) + ", " + Count("fingerprinted", fingerprinted) +
           ", " + Count("unreadable", unreadable) + ", " + Count("written", written) + ", " +
           Count("already known", known) + ", " + Count("name refused", refused) + ", " +
           Count("folders not read", folders_not_read) + " in " + Seconds(elapsed);
  }

  std::size_t written = 0, refused = 0;
};

unsigned Jobs(const CommonOptions& common) {
  return common.jobs ? common.jobs : DefaultFingerprintJobs();
}

// An identification moves every file on the run's own thread, in list order, so the
// fingerprints only have to keep ahead of that one thread; a large file is read in parts by
// FileCrc32's own helpers whatever the count. Measured with bench/groups/identify.sh (20,000
// files of 1-64 KiB, warm cache, 15 cores, alternating runs): two workers were as fast as one
// per core with every file recorded and about 10 % faster with a tenth recorded, where the
// extra threads only wait on each other.
constexpr unsigned kIdentifyDefaultJobs = 2;

unsigned IdentifyJobs(const CommonOptions& common) {
  return common.jobs ? common.jobs : std::min(DefaultJobs(), kIdentifyDefaultJobs);
}

void PrintError(Console& console, std::string_view text) {
  console.err << "morvelin-cli: " << TerminalSafe(text) << '\n' << std::flush;
}

// Runs body, turning an exception that ended the run into its text.
template <typename Body>
std::optional<std::string> Guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error");
  }
  return std::nullopt;
}

}  // namespace

int RunIdentify(const IdentifyCommand& command, Console& console) {
  const auto started = SteadyClock::now();
  std::unique_ptr<ReportWriter> report;
  if (!command.report_path.empty()) {
    if (auto error = Guarded([&] {
          report = std::make_unique<ReportWriter>(command.report_path, command.report_format);
        })) {
      PrintError(console, *error);
      return kExitError;
    }
  }

  Progress progress(console.err, ProgressMode(command.common, console), console.clock);
  const bool ask = command.choose == ChooseMode::kAsk ||
                   (command.choose == ChooseMode::kAuto && console.in_is_terminal);
  TerminalHost host(console.in, console.err, progress, ask, console.in_is_terminal);
  host.SetStatusTap(console.status_tap);
  // One job reads each file on the run's own thread at its turn: handing every file to a
  // single worker and waiting for it only adds a wake-up per file.
  const unsigned jobs = IdentifyJobs(command.common);
  DirectCrcSource direct;
  std::optional<ParallelCrcSource> parallel;
  if (jobs > 1) parallel.emplace(jobs);
  IdentifyTally tally(report.get(), command.dry_run, console.out, console.out_is_terminal);

  IdentifySettings settings = command.settings;
  // Taking the first name without asking is what the chooser would give anyway; with
  // "first" the names are not even gathered.
  settings.offer_several_names = ask;
  IdentifyOptions options;
  options.crc_source = parallel ? static_cast<CrcSource*>(&*parallel) : &direct;
  options.observer = &tally;
  options.dry_run = command.dry_run;
  // The listing's stats are most of a run's system time when few files are recorded; its
  // helpers keep the walk's order. bench/groups/identify.d/cli.sh, 20,000 files, 15 cores:
  // four listing threads took the tenth-recorded run from 0.148 s to 0.110 s.
  options.listing_threads = jobs == 1 ? 0 : std::max(jobs, DefaultFingerprintJobs());
  JournalWriter journal(JournalFolderPath(), settings);
  if (!command.dry_run) options.journal = &journal;

  std::optional<std::string> error = Guarded([&] { IdentifyFiles(settings, host, options); });
  if (parallel) parallel->Stop();
  progress.Finish();
  if (auto journal_error = Guarded([&] { journal.Close(); }); journal_error && !error)
    error = journal_error;
  if (report) {
    if (auto close_error = Guarded([&] { report->Close(); }); close_error && !error)
      error = close_error;
  }
  if (error) PrintError(console, *error);
  console.err << tally.Summary(SteadyClock::now() - started, host.FoldersNotRead()) << '\n'
              << std::flush;
  if (error) return kExitError;
  return tally.LeftOut() > 0 || host.LeftFoldersOut() ? kExitLeftOut : kExitFinished;
}

int RunExport(const ExportCommand& command, Console& console) {
  const auto started = SteadyClock::now();
  Progress progress(console.err, ProgressMode(command.common, console), console.clock);
  TerminalHost host(console.in, console.err, progress, false);
  host.SetStatusTap(console.status_tap);
  const unsigned jobs = Jobs(command.common);
  FingerprintSources sources(jobs, !command.no_cache, /*trusted=*/true,
                             command.settings.library_roots, command.settings.mask_text);
  ExportTally tally;
  ExportOptions options;
  options.crc_source = &sources.Source();
  // The listing goes ahead on as many threads as the fingerprints (bench/groups/cli.sh).
  options.listing_threads = jobs == 1 ? 0 : jobs;
  options.observer = &tally;

  const std::optional<std::string> error = Guarded([&] {
    if (command.only_new) {
      ExportNewFiles(command.settings, host, options);
    } else {
      ExportAllFiles(command.settings, host, options);
    }
  });
  sources.Stop();
  progress.Finish();
  if (error) PrintError(console, *error);
  // Only a complete export shows which files are gone; one that stopped keeps what it
  // learnt (the cache saves it as it goes).
  if (auto cache_error = sources.FinishCache(!error && host.RunBegan()))
    PrintError(console, std::string(kCacheNotSavedMessage) + *cache_error);
  console.err << tally.Summary(SteadyClock::now() - started, host.FoldersNotRead()) << '\n'
              << std::flush;
  // An export that stopped before opening its output file has said why in its message.
  if (error || !host.RunBegan()) return kExitError;
  return host.LeftFoldersOut() ? kExitLeftOut : kExitFinished;
}

Progress::Mode CommandProgressMode(const CommonOptions& common, const Console& console) {
  return ProgressMode(common, console);
}

unsigned CommandJobs(const CommonOptions& common) { return Jobs(common); }

std::string ElapsedText(SteadyClock::duration elapsed) { return Seconds(elapsed); }

void PrintRunError(Console& console, std::string_view text) { PrintError(console, text); }

std::optional<std::string> RunGuarded(const std::function<void()>& body) { return Guarded(body); }

namespace {

// A command that an interrupt ended exits as the shells report a process the signal ended:
// 128 + its number (130 for SIGINT, 143 for SIGTERM), having finished its file in hand and
// said so. A command that finished before it looked at the interrupt keeps its own status.
int StatusAfterInterrupt(int status) {
  const int signal_number = InterruptSignal();
  return status == kExitError && signal_number != 0 ? kExitInterrupted + signal_number : status;
}

int RunCommand(const ParsedCommand& parsed, Console& console) {
  switch (parsed.kind) {
    case ParsedCommand::Kind::kHelp:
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
  }
  return kExitUsage;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, Console& console) {
  ParsedCommand parsed;
  try {
    parsed = ParseCommandLine(args);
  } catch (const UsageError& e) {
    console.err << "morvelin-cli: " << TerminalSafe(e.what()) << '\n' << std::flush;
    return kExitUsage;
  }
  return StatusAfterInterrupt(RunCommand(parsed, console));
}

}  // namespace morvelin
