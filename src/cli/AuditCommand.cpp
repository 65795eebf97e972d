// morvelin-cli audit: its options, its help and the audit run through a terminal host, with
// its lines, report and counts.
#include "cli/AuditCommand.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/AuditReport.h"
#include "core/Cp1251.h"
#include "core/IdentIndex.h"
#include "platform/FileSystem.h"
#include "runs/audit/Audit.h"
#include "runs/fingerprints/FingerprintSources.h"
#include "runs/frame/DatabaseText.h"
#include "runs/frame/RunTexts.h"

namespace morvelin {

namespace {

// The exit statuses promised at the end are the ones RunAudit returns, so the two have to change
// together. ParseAudit puts in no default for the masks, so the "*.*" named here rests on the
// settings it starts from.
constexpr std::string_view kAuditHelp =
    "Usage: morvelin-cli audit --root DIR [--root DIR ...] --db FILE [--db FILE ...]\n"
    "                          [--masks \"*.*;*.pdf\"] [--encoding E]\n"
    "                          [--report FILE [--report-format csv|jsonl]]\n"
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
    "  --db FILE           an identification database: native (Windows-1251, or UTF-8 behind\n"
    "                      a byte-order mark), Logiqx XML or ClrMamePro DAT, told by content;\n"
    "                      repeat for more\n"
    "  --encoding E        read the databases as cp1251, utf-8, cp866 or koi8-r text\n"
    "  --masks TEXT        file masks separated by \";\" (default \"*.*\")\n"
    "  --report FILE       one line per file and per missing record: status, path, size,\n"
    "                      CRC, folder, the folders a moved file is recorded under\n"
    "  --report-format F   csv (default, with a header line) or jsonl\n"
    "  --no-cache          never take a fingerprint from the cache\n"
    "  --trust-cache       take unchanged files' fingerprints from the cache instead of\n"
    "                      reading them (by default every file whose length is recorded is read)\n"
    "  --jobs N            threads that fingerprint files ahead of the run (default: cores,\n"
    "                      at most 4, and up to 32 while files come from a disk that is\n"
    "                      not a spinning one)\n"
    "  --quiet             no progress line\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 every file and record is ok, 3 differences were found (a folder that\n"
    "could not be read among them), 1 an error ended the run, 2 the command line is wrong.\n";

// Gives the word that opens a printed line and fills the report's status column. The switch has no
// default, so a compiler can warn when a new verdict is not handled; kMissing leaves by break only
// so that the function still ends in a return.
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
  // The report may be null, which means none was asked for. Neither it nor the stream is owned, so
  // both must outlive the tally.
  AuditTally(AuditReport* report, std::ostream& out, bool out_is_terminal)
      : report_(report), out_(out), out_is_terminal_(out_is_terminal) {}

  // Adds up over calls, so several lists of found files end in one total.
  void Listed(const FoundFiles& files) override { listed_ += files.Count(); }
  // A fingerprint that ended in an error does not count as a file read.
  void Fingerprinted(std::size_t, const FileCrc& crc) override { read_ += crc.error ? 0 : 1; }

  // The report gets a line for each file handed in, ok ones included, while the terminal gets only
  // the others. That is why the report is written before the early return.
  void FileAudited(const AuditedFile& file) override {
    // The path, size and CRC are views of the file's own text, so the entry is good only while
    // that text lives. Line turns it into a string of its own at once, and nothing here keeps the
    // entry.
    AuditReport::Entry entry{StatusWord(file.verdict), file.path,
                             file.size_text,           file.crc_text,
                             std::string(file.name),   file.recorded_names};
    if (report_) report_->Line(entry);
    if (file.verdict == AuditVerdict::kOk) return;
    std::string line = std::string(entry.status) + " " + std::string(file.path);
    // The first name opens the bracket and later ones are set off by a bar: names A and B give
    // "moved x.pdf (recorded in A | B)". With no names the loop adds nothing, and the test after
    // it keeps a stray closing bracket away.
    for (std::size_t i = 0; i < entry.recorded_in.size(); ++i)
      line += (i == 0 ? " (recorded in " : " | ") + entry.recorded_in[i];
    if (!entry.recorded_in.empty()) line += ")";
    Print(line);
  }

  // Each database first, with its format, so that what follows is read knowing where the
  // records came from.
  void DatabasesRead(const std::vector<LoadedDatabase>& databases) override {
    for (const LoadedDatabase& db : databases) {
      const std::string format = DatabaseFormatText(db);
      // A database borrows the columns of a file: its path goes under path and its format under
      // folder, with size, CRC and recorded names left empty. Each database gets this line, but
      // only those DatabaseWorthTelling picks are also printed.
      if (report_) report_->Line(AuditReport::Entry{"database", db.path, {}, {}, format, {}});
      if (DatabaseWorthTelling(db)) Print("database " + db.path + ": " + DatabaseReadText(db));
    }
  }

  void RecordMissing(std::string_view crc, std::string_view size, std::string_view name) override {
    // A missing record has no file, so its path stays empty. The printed line puts the CRC before
    // the size, the other way round from the report's columns.
    AuditReport::Entry entry{"missing", {}, size, crc, std::string(name), {}};
    if (report_) report_->Line(entry);
    Print("missing " + Cp1251ToNative(crc) + ";" + Cp1251ToNative(size) + ";" + entry.folder);
  }

  // c: what the audit found, so far or all of it; folders_not_read: as the host counted them.
  std::string Summary(const AuditCounts& c, std::size_t folders_not_read) const {
    // Missing is left out of this sum because it counts records, not files. With ok 5, moved 1,
    // new 2, unreadable 0 and refused-name 1 the line says files 9, whatever the number missing.
    const std::size_t files = c.ok + c.moved + c.added + c.unreadable + c.refused_name;
    // What the run left out comes last, so that the line begins as it always has.
    return "audit: ok " + std::to_string(c.ok) + ", moved " + std::to_string(c.moved) + ", new " +
           std::to_string(c.added) + ", missing " + std::to_string(c.missing) + ", unreadable " +
           std::to_string(c.unreadable) + "; files " + std::to_string(files) + ", listed " +
           std::to_string(listed_) + ", read " + std::to_string(read_) + "; refused-name " +
           std::to_string(c.refused_name) + ", folders not read " +
           std::to_string(folders_not_read);
  }

 private:
  // Flushes after each line, so that a finding shows as soon as it is made even when the output is
  // a pipe or a file, where it would otherwise wait in a buffer.
  void Print(const std::string& line) {
    out_ << Shown(line, out_is_terminal_) << '\n';
    out_.flush();
  }

  AuditReport* report_;
  std::ostream& out_;
  bool out_is_terminal_;
  // Filled by the observer calls during the audit and read by Summary, which therefore gives the
  // totals reached at the moment it is called.
  std::size_t listed_ = 0, read_ = 0;
};

// Creating the report empties its file: were it one of the databases, the audit would
// destroy that database and then compare the library with nothing.
std::optional<std::string> ReportIsDatabase(const AuditCommand& command) {
  for (const std::string& db : command.settings.databases) {
    // SameFile decides, not a comparison of the two texts, since one file can be written in
    // several ways, such as a.txt and ./a.txt.
    if (SameFile(command.report_path, db))
      return "the report " + command.report_path +
             " is also given as a database; nothing was audited";
  }
  return std::nullopt;
}

// The audit's switches about the fingerprint cache; false when the option is not one of them.
bool CacheOption(const std::string& option, ArgReader& reader, AuditCommand& cmd) {
  if (option == "--no-cache") {
    reader.NoValue(option);
    // Only notes the switch. Whether it clashes with --trust-cache is left to CheckAudit, so the
    // order on the command line does not matter.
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

// Holds the tests that need the whole command line, and so runs after the last option is read.
// They go in a fixed order: with neither a root nor a database given, the root is asked for first.
void CheckAudit(const AuditCommand& cmd, bool have_format) {
  constexpr std::string_view kCommand = "audit";
  if (cmd.settings.library_roots.empty())
    MissingOption(kCommand, "at least one --root DIR is required");
  if (cmd.settings.databases.empty()) MissingOption(kCommand, "at least one --db FILE is required");
  // The format has a default, so its value cannot show whether the option was given; the flag from
  // ParseAudit does.
  if (have_format && cmd.report_path.empty())
    MissingOption(kCommand, "--report-format needs --report FILE");
  if (cmd.no_cache && cmd.trust_cache)
    MissingOption(kCommand, "--no-cache and --trust-cache exclude each other");
}

}  // namespace

std::string_view AuditHelp() { return kAuditHelp; }

// Roots and databases pile up in the order given, while for the other options that take a value
// the last one given wins.
std::optional<AuditCommand> ParseAudit(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "audit";
  AuditCommand cmd;
  bool have_format = false;
  ArgReader reader(args, kCommand);
  while (auto option = reader.NextOption()) {
    const std::string& o = *option;
    // Help leaves before CheckAudit, so it works without a root or a database. A mistake standing
    // before it on the command line is still met first.
    if (reader.Help(o)) {
      return std::nullopt;
    } else if (o == "--root") {
      cmd.settings.library_roots.push_back(reader.Value(o));
    } else if (o == "--db") {
      cmd.settings.databases.push_back(reader.Value(o));
    } else if (o == "--masks") {
      cmd.settings.mask_text = reader.Value(o);
    } else if (o == "--encoding") {
      cmd.settings.encoding = ParseEncoding(kCommand, reader.Value(o));
    } else if (o == "--report") {
      cmd.report_path = reader.Value(o);
      // An empty path means "no report" in AuditCommand, so letting one through would drop the
      // report without a word.
      if (cmd.report_path.empty()) throw UsageError("audit: --report needs a file name");
    } else if (o == "--report-format") {
      cmd.report_format = ParseReportFormat(kCommand, reader.Value(o));
      have_format = true;
    } else if (!CacheOption(o, reader, cmd) && !CommonOption(o, reader, kCommand, cmd.common)) {
      // Reached only when neither helper knew the option. Each helper takes the option's value
      // itself before it answers true, so nothing is left to read here in that case.
      UnknownOption(kCommand, o);
    }
  }
  CheckAudit(cmd, have_format);
  return cmd;
}

// Opens the report, runs the audit, stops the workers, finishes the cache, closes the report and
// only then prints errors and counts. An error before the audit starts returns at once; a later
// one still goes through all the closing steps.
int RunAudit(const AuditCommand& command, Console& console) {
  const auto started = std::chrono::steady_clock::now();
  // Stays null without --report; the tally and the closing step both test for that.
  std::unique_ptr<AuditReport> report;
  if (!command.report_path.empty()) {
    // Must come before the report is created, because creating it replaces whatever the file held.
    if (auto error = ReportIsDatabase(command)) {
      PrintError(console, *error);
      return kExitError;
    }
    if (auto error = Guarded([&] {
          report = std::make_unique<AuditReport>(command.report_path, command.report_format);
        })) {
      // There is no frame yet at this point, so the message goes straight to the console.
      PrintError(console, *error);
      return kExitError;
    }
  }
  CommandFrame frame(command.common, console, started);
  // Without --trust-cache every file whose length is recorded is read all the same (damage
  // to a file's content leaves its times and length as they were) and the cache is only
  // brought up to date, so that a later export need not read those files again.
  FingerprintPlan plan = LibraryPlan(
      FingerprintRun::kAudit, command.settings.library_roots, command.settings.mask_text,
      command.no_cache ? "" : DefaultFingerprintCachePath(), command.common.jobs);
  // Set after the plan is made and before the sources are built from it.
  plan.trust_cache = command.trust_cache;
  FingerprintSources sources(plan);
  AuditTally tally(report.get(), console.out, console.out_is_terminal);
  AuditOptions options;
  sources.Equip(options);
  options.observer = &tally;
  // Lives outside the audit, so that the numbers reached are still there for the summary when an
  // error cuts the run short.
  AuditCounts counts;
  options.counts = &counts;

  // The audit's return value is dropped because the counts arrive through the options and a
  // failure comes back as the text in error. That text is not const: closing the report may still
  // fill it.
  std::optional<std::string> error =
      Guarded([&] { (void)AuditLibrary(command.settings, frame.Host(), options); });
  // The workers are joined before anything is printed.
  sources.Stop();
  // The cache is told only whether the audit itself succeeded. The report is closed later, so a
  // failure there does not change what is passed here.
  const std::optional<std::string> cache_error = sources.FinishCache(!error);
  frame.EndProgress();
  if (report) {
    // The report is closed even after a failed audit, but the first error wins: one from closing
    // is kept only when the audit had none.
    if (auto close_error = Guarded([&] { report->Close(); }); close_error && !error)
      error = close_error;
  }
  if (error) frame.PrintError(*error);
  // A cache that could not be saved is reported, but leaves the exit status as it is.
  if (cache_error) frame.PrintError(std::string(kCacheNotSavedMessage) + *cache_error);
  // Printed after an error too, with the counts as far as they got.
  frame.PrintSummary(tally.Summary(counts, frame.Host().FoldersNotRead()));
  if (error) return kExitError;
  // A folder left out is a difference too: the library may hold anything there.
  return counts.AllOk() && !frame.Host().LeftFoldersOut() ? kExitFinished : kExitDifferences;
}

}  // namespace morvelin
