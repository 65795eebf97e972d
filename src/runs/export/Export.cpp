#include "runs/export/Export.h"

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRC32.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "core/Text.h"
#include "core/TextEncodings.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "runs/export/LibraryWalk.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/frame/FileTurns.h"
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

// What keeps a named file out of the database in the run's format; refused then says what to
// tell: its folder when the name is at fault, the file when its own name or content is.
// folder is the file's path up to its last "/", file_name the rest.
bool FormatHolds(const DatabaseWriter& writer, std::string_view folder, std::string_view file_name,
                 const std::string& name, RefusedName& refused) {
  const OutRecord record{{}, {}, name, file_name};
  std::string why = writer.Refusal(record);
  if (why.empty()) return true;
  const OutRecord plain_file{{}, {}, name, "f"};
  const bool folder_at_fault = !writer.Refusal(plain_file).empty();
  if (folder_at_fault && !folder.empty()) {
    refused.folder.assign(folder.substr(0, folder.size() - 1));
  } else {
    refused.folder.assign(folder).append(file_name);
  }
  refused.why = std::move(why);
  return false;
}

void ExportPair(ExportLists& lists, DatabaseWriter& writer, OutputFile& out,
                const ExportSettings& settings, const std::string& root,
                std::string_view mask_entry, bool new_only, RunHost& host, CrcSource& crc_source,
                const ExportOptions& options) {
  ExportObserver* const observer = options.observer;
  FoundFiles& found = lists.found;
  found.Clear();
  // Every file listed is read but for the few whose names are refused: the source may begin
  // on them while the listing goes on.
  class Foreseeing final : public ListingWatch {
   public:
    explicit Foreseeing(CrcSource& crc_source) : crcs_(crc_source) {}
    void FileListed(const FoundFiles& files, std::size_t index) override {
      if (foreseeing_) foreseeing_ = crcs_.Foresee(files, index);
    }

   private:
    CrcSource& crcs_;
    bool foreseeing_ = true;
  } foreseeing(crc_source);
  const std::string mask = ListLibrary(root, mask_entry, found, host, options.listing_threads,
                                       &lists.unreadable, &foreseeing);
  if (observer) observer->Listed(found);

  // A file whose name would be written altered is not written at all, so it need not be read.
  // Its name is formed again at its turn, rather than kept for every file listed. A record's
  // name is its folder's, and a listing gives a folder's files together, so the name of the
  // last folder met is kept and formed only when the folder changes.
  const NameForm form = WritesCp1251(settings.format) ? NameForm::kCp1251 : NameForm::kUtf8;
  struct FolderName {
    bool formed = false;
    std::string folder;  // the path up to its last '/'
    std::optional<std::string> name;
    RefusedName refused;
  } last;
  // The record name of file k, or nullptr with refused told; valid until the next call.
  const auto name_of = [&](std::size_t k, RefusedName& refused) -> const std::string* {
    const std::string_view folder = found.Folder(k);
    if (!last.formed || last.folder.empty() || last.folder != folder) {
      last.formed = true;
      last.folder.assign(folder);
      last.refused = {};
      last.name = LibraryRecordName(found.Path(k), root, &last.refused, form);
    }
    if (!last.name) {
      refused = last.refused;
      return nullptr;
    }
    if (!FormatHolds(writer, folder, found.Name(k), *last.name, refused)) return nullptr;
    return &*last.name;
  };
  const std::size_t n = found.Count();
  std::vector<bool> needed(n);
  for (std::size_t k = 0; k < n; ++k) {
    RefusedName refused;
    needed[k] = name_of(k, refused) != nullptr;
  }
  std::string path;  // of the file whose turn it is, its room used again for the next
  const auto turn = [&](std::size_t k) {
    found.PathInto(k, path);
    if (out.IsOutput(path)) throw Error(FileErrorText(kCannotOpen, path, kOwnOutput));
    RefusedName refused;
    const std::string* const name = name_of(k, refused);
    if (name == nullptr) {
      TellRefusedOnce(refused, lists.refused, host);
      if (observer) observer->NameRefused(k);
      return;
    }
    const FileCrc crc = crc_source.Get(k);
    if (observer) observer->Fingerprinted(k, crc);
    if (crc.error != 0) return;  // a read error leaves the file out, without a word
    const std::string crc_text = CrcText(crc.crc);
    // The record pairs the CRC-32 with the length of the very content read: a file replaced
    // between the listing and its read gets its own length, not the listed one beside it.
    const std::string size_text = SizeText(crc.identity ? crc.identity->size : found.Length(k));
    if (new_only && lists.index.HasSize(size_text) &&
        lists.index.FindKey(RecordKey(crc_text, size_text)).found)
      return;
    if (std::string why = writer.Add({crc_text, size_text, *name, found.Name(k)}); !why.empty()) {
      TellRefusedOnce(RefusedName{path, std::move(why)}, lists.refused, host);
      if (observer) observer->NameRefused(k);
      return;
    }
    if (observer) observer->Written(k);
  };
  TakeFileTurns(host, found, needed, mask, crc_source, ExportStatusPrefix(mask), turn);
}

// The export inside its frame, with its output file open. Its lists are gone when it returns
// or throws, before the frame gives the notebook back.
void ExportInFrame(const ExportSettings& settings, OutputFile& out, RunHost& host,
                   const ExportOptions& options, bool new_only) {
  ExportLists lists;
  if (new_only) {
    host.PhaseBegins(RunPhase::kLoadingDatabases);
    host.ShowStatus(kLoadingStatus);
    lists.index = LoadIdentIndex(settings.old_databases, settings.database_encoding);
    host.DatabasesRead(lists.index.Databases());
  }
  // Written only once the index is complete, so a database that cannot be read leaves the
  // output file empty rather than looking like a finished export.
  const std::unique_ptr<DatabaseWriter> writer = MakeDatabaseWriter(
      settings.format, ExportHeader(settings), [&](std::string_view bytes) { out.Write(bytes); });

  SplitMasks(TrimBlanks(settings.mask_text), lists.masks);
  DirectCrcSource direct;
  CrcSource& crc_source = options.crc_source ? *options.crc_source : direct;
  for (const std::string& root : settings.library_roots)
    for (const std::string& mask : lists.masks)
      ExportPair(lists, *writer, out, settings, root, mask, new_only, host, crc_source, options);
  writer->Finish();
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

DatHeader ExportHeader(const ExportSettings& settings) {
  DatHeader header = settings.header;
  std::string_view base = settings.output_path;
  if (const std::size_t slash = base.rfind('/'); slash != std::string_view::npos)
    base.remove_prefix(slash + 1);
  if (const std::size_t dot = base.rfind('.'); dot != std::string_view::npos && dot > 0)
    base = base.substr(0, dot);
  // The header is UTF-8 text: a file name that is not keeps the plain default.
  if (header.name.empty() && IsUtf8(base)) header.name = std::string(base);
  if (header.description.empty()) header.description = header.name;
  if (header.date.empty()) {
    const std::chrono::year_month_day today{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(today.year()),
                  static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
    header.date = date;
  }
  if (header.version.empty()) header.version = header.date;
  return header;
}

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
