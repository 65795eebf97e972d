#include "runs/export/Export.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/CRC32.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "core/Text.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "runs/export/LibraryWalk.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/frame/RunFrame.h"
#include "runs/frame/RunHost.h"
#include "runs/frame/RunTexts.h"

namespace morvelin {

namespace {

// Texts are joined by appending: g++ 12 at -O3 reports a false -Wrestrict overlap for
// "literal" + std::string.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string text;
  text.reserve(size);
  for (std::string_view p : parts) text.append(p);
  return text;
}

// An older database that is also the output would be replaced by one of only the files it
// does not describe: what the user listed to be kept would be gone. Refused before anything
// is touched.
bool OutputIsOlderDatabase(const ExportSettings& settings, RunHost& host) {
  for (const std::string& old : settings.old_databases) {
    if (SameFile(settings.output_path, old)) {
      host.ShowMessage(Join({"Файл ", settings.output_path,
                             " указан и как выходной, и как старая база! Выгрузка не выполнена."}));
      return true;
    }
  }
  return false;
}

// The old output file is replaced only at the end, when the new one is whole; false when it
// could not be (its folder refuses, it is marked immutable, another program is writing it).
// The user has then been told and the run stops with nothing changed.
bool OldOutputReplaceable(const std::string& path, RunHost& host) {
  if (!OutputReplaceable(path)) {
    host.ShowMessage(Join({"Файл ", path, " не удален!"}));
    return false;
  }
  return true;
}

// The reason given for the output file met below a root: the database that the run is
// replacing, whose line would describe a file gone once the run ends.
constexpr std::string_view kOwnOutput =
    "this is the export's own output file, which lies below a library root";

// What one export holds while it works: the index of the older databases, the masks, the
// listing of the current root and mask, and the folders told as left out so far.
struct ExportLists {
  IdentIndex index;
  std::vector<std::string> masks;
  FoundFiles found;
  ToldFolders unreadable;
  ToldFolders refused;
};

void ExportPair(ExportLists& lists, OutputFile& out, const std::string& root,
                std::string_view mask_entry, bool new_only, RunHost& host, CrcSource& crc_source,
                const ExportOptions& options) {
  ExportObserver* const observer = options.observer;
  FoundFiles& found = lists.found;
  found.Clear();
  const std::string mask =
      ListLibrary(root, mask_entry, found, host, options.listing_threads, &lists.unreadable);
  if (observer) observer->Listed(found);

  // A file whose name would be written altered is not written at all, so it need not be read.
  const std::size_t n = found.Count();
  std::vector<bool> needed(n, true);
  for (std::size_t k = 0; k < n; ++k) needed[k] = LibraryNameHolds(found.Paths[k], root);
  host.PhaseBegins(RunPhase::kWorkingOnFiles);
  host.FilesChosen(found, needed, mask);
  crc_source.Start(found, needed);
  FileStatusText status(ExportStatusPrefix(mask), n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& path = found.Paths[k];
    host.FileBegins(k, n);
    host.ShowStatus(status.For(k, path));
    if (out.IsOutput(path)) throw Error(FileErrorText(kCannotOpen, path, kOwnOutput));
    RefusedName refused;
    const std::optional<std::string> name = LibraryRecordName(path, root, &refused);
    if (!name) {
      TellRefusedOnce(refused, lists.refused, host);
      if (observer) observer->NameRefused(k);
      continue;
    }
    const FileCrc crc = crc_source.Get(k);
    if (observer) observer->Fingerprinted(k, crc);
    if (crc.error != 0) continue;  // a read error leaves the file out, without a word
    const std::string crc_text = CrcText(crc.crc);
    const std::string& size_text = found.Sizes[k];
    if (new_only && lists.index.HasSize(size_text) &&
        lists.index.FindKey(RecordKey(crc_text, size_text)).found)
      continue;
    out.Write(FormatRecordLine(crc_text, size_text, *name));
    if (observer) observer->Written(k);
  }
}

// The export inside its frame, with its output file open. Its lists are gone when it returns
// or throws, before the frame gives the notebook back.
void ExportInFrame(const ExportSettings& settings, OutputFile& out, RunHost& host,
                   const ExportOptions& options, bool new_only) {
  ExportLists lists;
  if (new_only) {
    host.PhaseBegins(RunPhase::kLoadingDatabases);
    host.ShowStatus(kLoadingStatus);
    lists.index = LoadIdentIndex(settings.old_databases);
  }
  // Written only once the index is complete, so a database that cannot be read leaves the
  // output file empty rather than looking like a finished export.
  out.Write(DatabaseHeader());

  SplitMasks(TrimBlanks(settings.mask_text), lists.masks);
  DirectCrcSource direct;
  CrcSource& crc_source = options.crc_source ? *options.crc_source : direct;
  for (const std::string& root : settings.library_roots)
    for (const std::string& mask : lists.masks)
      ExportPair(lists, out, root, mask, new_only, host, crc_source, options);
}

ExportEnd Export(const ExportSettings& settings, RunHost& host, const ExportOptions& options,
                 bool new_only) {
  if (new_only && OutputIsOlderDatabase(settings, host)) return ExportEnd::kNotBegun;
  if (!OldOutputReplaceable(settings.output_path, host)) return ExportEnd::kNotBegun;

  // The frame is made first and begins only once the file is open: a file that cannot be
  // opened leaves the window as it was, and on every way out the file is closed before the
  // frame ends.
  RunFrame frame(host);
  OutputFile out(settings.output_path);
  frame.Begin();
  ExportInFrame(settings, out, host, options, new_only);
  // Only a run that got here puts its database in the old one's place; on every other way
  // out the new one is dropped and the old one stays whole.
  out.Commit();
  frame.Finish();
  return ExportEnd::kWritten;
}

}  // namespace

ExportEnd ExportAllFiles(const ExportSettings& settings, RunHost& host,
                         const ExportOptions& options) {
  return Export(settings, host, options, false);
}

ExportEnd ExportNewFiles(const ExportSettings& settings, RunHost& host,
                         const ExportOptions& options) {
  return Export(settings, host, options, true);
}

ExportEnd StartExport(int kind, const ExportSettings& settings, RunHost& host,
                      const ExportOptions& options) {
  if (kind == 0) return ExportAllFiles(settings, host, options);
  if (kind == 1) return ExportNewFiles(settings, host, options);
  return ExportEnd::kNotBegun;
}

}  // namespace morvelin
