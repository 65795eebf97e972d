// morvelin-cli export: its options, its help and the export through a terminal host.
#include "cli/ExportCommand.h"

#include <chrono>
#include <optional>

#include "runs/fingerprints/FingerprintSources.h"
#include "runs/frame/RunTexts.h"

namespace morvelin {

namespace {

// The defaults and option names in this text are plain words that nothing checks against the
// parser. The "*.*" default, for instance, is set separately in ParseExport, so a change to either
// place has to be made in both.
constexpr std::string_view kExportHelp =
    "Usage: morvelin-cli export --root DIR [--root DIR ...] [--masks \"*.*;*.pdf\"] --out FILE\n"
    "                           [--format native|utf8|logiqx|clrmamepro|sfv]\n"
    "                           [--only-new --old FILE [--old FILE ...] [--encoding E]]\n"
    "                           [--no-cache] [--jobs N] [--quiet]\n"
    "\n"
    "Writes an identification database recording every file below each root that matches a\n"
    "mask, named by its folder relative to the root. A name the format cannot hold as it\n"
    "stands is never altered: its files are left out and the folder is named.\n"
    "\n"
    "  --root DIR       a library root; repeat for more\n"
    "  --masks TEXT     file masks separated by \";\" (default \"*.*\")\n"
    "  --out FILE       the database to write (replaced)\n"
    "  --format F       native (default: Windows-1251 lines), utf8 (the same lines in UTF-8),\n"
    "                   logiqx (Logiqx XML DAT: a game per folder, a rom per file),\n"
    "                   clrmamepro (ClrMamePro DAT), sfv (\"relative/path CRC\" lines)\n"
    "  --only-new       write only the files the older databases do not describe\n"
    "  --old FILE       an older database, for --only-new, in any format the readers know\n"
    "                   (native, native UTF-8, Logiqx, ClrMamePro); repeat for more\n"
    "  --encoding E     read the older databases as cp1251, utf-8, cp866 or koi8-r text\n"
    "  --no-cache       read every file: without it, a file whose device, inode, size and\n"
    "                   times are those recorded in the fingerprint cache is not read again\n"
    "  --jobs N         threads that fingerprint files ahead of the run (default: cores, at\n"
    "                   most 4, and up to 32 while files come from a disk that is not a\n"
    "                   spinning one)\n"
    "  --quiet          no progress line\n"
    "  --help           this text\n";

// Collects the counts for the closing line while the export reports its events. The listed,
// fingerprinted and unreadable counts are inherited and fed through CountListed and CountCrc;
// written and refused are kept here, one step per event.
class ExportTally final : public ExportObserver, public ListingCounts {
 public:
  void Listed(const FoundFiles& files) override { CountListed(files); }
  void Fingerprinted(std::size_t, const FileCrc& crc) override { CountCrc(crc); }
  void Written(std::size_t) override { ++written; }
  void NameRefused(std::size_t) override { ++refused; }

  // folders_not_read: as the host counted them.
  std::string Summary(std::size_t folders_not_read) const {
    // What was fingerprinted but not written is shown as already known: 10 fingerprinted and 7
    // written give 3. The counts are unsigned, so the comparison comes first; 5 fingerprinted and
    // 7 written give 0 instead of wrapping round to a huge number.
    const std::size_t known = fingerprinted >= written ? fingerprinted - written : 0;
    return "export: " + CountText("listed", listed) + ", " +
           CountText("fingerprinted", fingerprinted) + ", " + CountText("unreadable", unreadable) +
           ", " + CountText("written", written) + ", " + CountText("already known", known) + ", " +
           CountText("name refused", refused) + ", " +
           CountText("folders not read", folders_not_read);
  }

  std::size_t written = 0, refused = 0;
};

}  // namespace

std::string_view ExportHelp() { return kExportHelp; }

// Options may come in any order, so the loop only collects them and the checks on combinations
// wait until all are read. --root and --old add to a list when repeated; --masks, --out, --format
// and --encoding replace the earlier value.
std::optional<ExportCommand> ParseExport(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "export";
  ExportCommand cmd;
  // Set before the loop so that a --masks option overwrites it.
  cmd.settings.mask_text = "*.*";
  // Records that --out was given at all, apart from what its value was.
  bool have_out = false;
  ArgReader reader(args, kCommand);
  while (auto option = reader.NextOption()) {
    const std::string& o = *option;
    // Returns from inside the loop, before the checks for required options, so help can be had
    // without --root or --out.
    if (reader.Help(o)) {
      return std::nullopt;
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
    } else if (o == "--format") {
      cmd.settings.format = ParseOutputFormat(kCommand, reader.Value(o));
    } else if (o == "--encoding") {
      cmd.settings.database_encoding = ParseEncoding(kCommand, reader.Value(o));
    } else if (o == "--no-cache") {
      reader.NoValue(o);
      cmd.no_cache = true;
    } else if (!CommonOption(o, reader, kCommand, cmd.common)) {
      // Reached only when CommonOption has also declined the option.
      UnknownOption(kCommand, o);
    }
  }
  if (cmd.settings.library_roots.empty())
    MissingOption(kCommand, "at least one --root DIR is required");
  if (!have_out) MissingOption(kCommand, "--out FILE is required");
  // Together with the next check this makes --only-new and --old go together: either both are
  // given or neither is.
  if (cmd.only_new && cmd.settings.old_databases.empty())
    MissingOption(kCommand, "--only-new needs at least one --old FILE");
  if (!cmd.only_new && !cmd.settings.old_databases.empty())
    MissingOption(kCommand, "--old FILE is read only with --only-new");
  return cmd;
}

// Sets up the frame, the fingerprint sources and the tally, runs the export under Guarded, then
// closes down in a fixed order. The closing steps run after a failure too, so the counts are
// printed either way.
int RunExport(const ExportCommand& command, Console& console) {
  CommandFrame frame(command.common, console, std::chrono::steady_clock::now());
  TerminalHost& host = frame.Host();
  FingerprintSources sources(LibraryPlan(
      FingerprintRun::kExport, command.settings.library_roots, command.settings.mask_text,
      command.no_cache ? "" : DefaultFingerprintCachePath(), command.common.jobs));
  // The options keep a pointer to this tally, so it has to live until the export has returned.
  ExportTally tally;
  ExportOptions options;
  sources.Equip(options);
  options.observer = &tally;

  // Stays at kNotBegun if the export throws before returning a value, so an interrupted run cannot
  // pass for a written one.
  ExportEnd end = ExportEnd::kNotBegun;
  const std::optional<std::string> error = Guarded([&] {
    end = command.only_new ? ExportNewFiles(command.settings, host, options)
                           : ExportAllFiles(command.settings, host, options);
  });
  // The sources are stopped before the progress line is ended and before the cache is finished and
  // the counts are read.
  sources.Stop();
  frame.EndProgress();
  if (error) frame.PrintError(*error);
  // Only a complete export shows which files are gone; one that stopped keeps what it
  // learnt (the cache saves it as it goes).
  if (auto cache_error = sources.FinishCache(!error && end == ExportEnd::kWritten))
    frame.PrintError(std::string(kCacheNotSavedMessage) + *cache_error);
  frame.PrintSummary(tally.Summary(host.FoldersNotRead()));
  // An export that stopped before opening its output file has said why in its message.
  if (error || end != ExportEnd::kWritten) return kExitError;
  // Folders left out matter only for an export that was written; an error has already returned
  // kExitError above.
  return host.LeftFoldersOut() ? kExitLeftOut : kExitFinished;
}

}  // namespace morvelin
