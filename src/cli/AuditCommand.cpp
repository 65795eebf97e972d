// morvelin-cli audit: the audit run through a terminal host, its lines, report and counts.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/AuditReport.h"
#include "cli/Commands.h"
#include "cli/FingerprintSources.h"
#include "cli/TerminalHost.h"
#include "core/Cp1251.h"
#include "core/Scanner.h"
#include "platform/FileSystem.h"
#include "runs/audit/Audit.h"
#include "runs/frame/RunTexts.h"

namespace morvelin {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string_view StatusWord(AuditVerdict verdict) {
  switch (verdict) {
    case AuditVerdict::kOk:
      return "ok";
    case AuditVerdict::kMoved:
      return "moved";
    case AuditVerdict::kNew:
      return "new";
    case AuditVerdict::kUnreadable:
      return "unreadable";
    case AuditVerdict::kRefusedName:
      return "refused-name";
    case AuditVerdict::kMissing:
      break;
  }
  return "missing";
}

// Prints what is not ok on out, writes every line of the report and counts the reading.
class AuditTally final : public AuditObserver {
 public:
  AuditTally(AuditReport* report, std::ostream& out, bool out_is_terminal)
      : report_(report), out_(out), out_is_terminal_(out_is_terminal) {}

  void Listed(const FoundFiles& files) override { listed_ += files.Count(); }
  void Fingerprinted(std::size_t, const FileCrc& crc) override { read_ += crc.error ? 0 : 1; }

  void FileAudited(const AuditedFile& file) override {
    AuditReport::Entry entry{StatusWord(file.verdict),  file.path, file.size_text, file.crc_text,
                             Cp1251ToNative(file.name), {}};
    for (const std::string_view name : file.recorded_names)
      entry.recorded_in.push_back(Cp1251ToNative(name));
    counts_.Add(file.verdict);
    if (report_) report_->Line(entry);
    if (file.verdict == AuditVerdict::kOk) return;
    std::string line = std::string(entry.status) + " " + std::string(file.path);
    for (std::size_t i = 0; i < entry.recorded_in.size(); ++i)
      line += (i == 0 ? " (recorded in " : " | ") + entry.recorded_in[i];
    if (!entry.recorded_in.empty()) line += ")";
    Print(line);
  }

  void RecordMissing(std::string_view crc, std::string_view size, std::string_view name) override {
    counts_.Add(AuditVerdict::kMissing);
    AuditReport::Entry entry{"missing", {}, size, crc, Cp1251ToNative(name), {}};
    if (report_) report_->Line(entry);
    Print("missing " + Cp1251ToNative(crc) + ";" + Cp1251ToNative(size) + ";" + entry.folder);
  }

  // What was found so far; all of it once the run has finished.
  const AuditCounts& Counts() const { return counts_; }

  // folders_not_read: as the host counted them.
  std::string Summary(SteadyClock::duration elapsed, std::size_t folders_not_read) const {
    const AuditCounts& c = counts_;
    const std::size_t files = c.ok + c.moved + c.added + c.unreadable + c.refused_name;
    // What the run left out comes last, so that the line begins as it always has.
    return "audit: ok " + std::to_string(c.ok) + ", moved " + std::to_string(c.moved) + ", new " +
           std::to_string(c.added) + ", missing " + std::to_string(c.missing) + ", unreadable " +
           std::to_string(c.unreadable) + "; files " + std::to_string(files) + ", listed " +
           std::to_string(listed_) + ", read " + std::to_string(read_) + "; refused-name " +
           std::to_string(c.refused_name) + ", folders not read " +
           std::to_string(folders_not_read) + " in " + ElapsedText(elapsed);
  }

 private:
  void Print(const std::string& line) {
    out_ << (out_is_terminal_ ? TerminalSafe(line) : line) << '\n';
    out_.flush();
  }

  AuditReport* report_;
  std::ostream& out_;
  bool out_is_terminal_;
  AuditCounts counts_;
  std::size_t listed_ = 0, read_ = 0;
};

// Creating the report empties its file: were it one of the databases, the audit would
// destroy that database and then compare the library with nothing.
std::optional<std::string> ReportIsDatabase(const AuditCommand& command) {
  for (const std::string& db : command.settings.databases) {
    if (SameFile(command.report_path, db))
      return "the report " + command.report_path +
             " is also given as a database; nothing was audited";
  }
  return std::nullopt;
}

}  // namespace

int RunAudit(const AuditCommand& command, Console& console) {
  const auto started = SteadyClock::now();
  std::unique_ptr<AuditReport> report;
  if (!command.report_path.empty()) {
    if (auto error = ReportIsDatabase(command)) {
      PrintRunError(console, *error);
      return kExitError;
    }
    if (auto error = RunGuarded([&] {
          report = std::make_unique<AuditReport>(command.report_path, command.report_format);
        })) {
      PrintRunError(console, *error);
      return kExitError;
    }
  }
  Progress progress(console.err, CommandProgressMode(command.common, console), console.clock);
  TerminalHost host(console.in, console.err, progress, false);
  host.SetStatusTap(console.status_tap);
  // Without --trust-cache every file whose length is recorded is read all the same (damage
  // to a file's content leaves its times and length as they were) and the cache is only
  // brought up to date, so that a later export need not read those files again.
  FingerprintSources sources(CommandJobs(command.common), !command.no_cache, command.trust_cache,
                             command.settings.library_roots, command.settings.mask_text);
  AuditTally tally(report.get(), console.out, console.out_is_terminal);
  AuditOptions options;
  options.crc_source = &sources.Source();
  options.observer = &tally;

  std::optional<std::string> error =
      RunGuarded([&] { (void)AuditLibrary(command.settings, host, options); });
  // The workers are joined before anything is printed.
  sources.Stop();
  const std::optional<std::string> cache_error = sources.FinishCache(!error);
  progress.Finish();
  if (report) {
    if (auto close_error = RunGuarded([&] { report->Close(); }); close_error && !error)
      error = close_error;
  }
  if (error) PrintRunError(console, *error);
  if (cache_error) PrintRunError(console, std::string(kCacheNotSavedMessage) + *cache_error);
  console.err << tally.Summary(SteadyClock::now() - started, host.FoldersNotRead()) << '\n'
              << std::flush;
  if (error) return kExitError;
  // A folder left out is a difference too: the library may hold anything there.
  return tally.Counts().AllOk() && !host.LeftFoldersOut() ? kExitFinished : kExitDifferences;
}

}  // namespace morvelin
