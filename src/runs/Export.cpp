#include "runs/Export.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/CRC32.h"
#include "core/Cp1251.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "runs/DirectCrcSource.h"
#include "runs/RunHost.h"

namespace morvelin {

namespace {

constexpr std::string_view kDone = "Операция завершена... ";
constexpr std::string_view kLoading = "загружаем базу в списки...";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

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

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The record name of a found file: the folder part of its path with the folder text the
// scanner was given cut off by length (root + one separator), without the separator that
// ends it, levels joined by "\" in cp1251. The cut is by length on purpose: every found path
// begins with exactly that folder text, also when the root already ends with "/".
std::string RelativeName(std::string_view path, std::string_view root) {
  const auto last = path.rfind('/');
  std::string_view folder =
      last == std::string_view::npos ? std::string_view{} : path.substr(0, last + 1);
  folder.remove_prefix(std::min(folder.size(), root.size() + 1));
  if (!folder.empty()) folder.remove_suffix(1);
  std::string name = NativeToCp1251(folder);
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// Everything one export holds from the opening of its output file to its end. Constructing
// it opens the file and only then disables the notebook, so a file that cannot be opened
// leaves the window as it was; destroying it is the end steps, on every way out.
class ExportRun {
 public:
  ExportRun(const std::string& output_path, RunHost& host) : host_(host) {
    out_.emplace(output_path);
    host_.SetNotebookEnabled(false);
  }
  ExportRun(const ExportRun&) = delete;
  ExportRun& operator=(const ExportRun&) = delete;

  ~ExportRun() {
    // Each step is taken whatever the one before did; nothing may escape a destructor that
    // can run while an Error is on its way out.
    out_.reset();
    found = FoundFiles{};
    masks = {};
    index = IdentIndex{};
    try {
      host_.SetNotebookEnabled(true);
    } catch (...) {
    }
    try {
      host_.ShowStatus(kDone);
    } catch (...) {
    }
  }

  OutputFile& Out() { return *out_; }

  FoundFiles found;
  std::vector<std::string> masks;
  IdentIndex index;

 private:
  RunHost& host_;
  std::optional<OutputFile> out_;
};

// Loading the older databases would read the output file after it has been emptied, so the
// run would destroy that database and then fail. Caught before anything is touched.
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

// Deletes an old output file. false when it exists and cannot be deleted; the user has then
// been told and the run stops with nothing changed.
bool RemoveOldOutput(const std::string& path, RunHost& host) {
  if (FileExists(path) && !RemoveFile(path)) {
    host.ShowMessage(Join({"Файл ", path, " не удален!"}));
    return false;
  }
  return true;
}

void ExportPair(ExportRun& run, const std::string& root, std::string_view mask_entry, bool new_only,
                RunHost& host, CrcSource& crc_source, ExportObserver* observer) {
  const std::string mask(Trim(mask_entry));
  FoundFiles& found = run.found;
  found.Clear();
  const std::string folder_text = Join({root, "/"});
  ScanFiles(folder_text, mask, found, host);
  ScanSubfolders(folder_text, mask, found, host);
  if (observer) observer->Listed(found);

  const std::size_t n = found.Count();
  crc_source.Start(found, std::vector<bool>(n, true));
  const std::string of_n = Join({"/", std::to_string(n), " Работа с файлом "});
  const std::string prefix = Join({"Ext- ", mask, " "});
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& path = found.Paths[k];
    host.ShowStatus(Join({prefix, std::to_string(k + 1), of_n, path}));
    const FileCrc crc = crc_source.Get(k);
    if (observer) observer->Fingerprinted(k, crc);
    if (crc.error != 0) continue;  // a read error leaves the file out, without a word
    const std::string crc_text = CrcText(crc.crc);
    const std::string& size_text = found.Sizes[k];
    if (new_only && run.index.HasSize(size_text) &&
        run.index.FindKey(RecordKey(crc_text, size_text)).found)
      continue;
    run.Out().Write(FormatRecordLine(crc_text, size_text, RelativeName(path, root)));
    if (observer) observer->Written(k);
  }
}

void Export(const ExportSettings& settings, RunHost& host, const ExportOptions& options,
            bool new_only) {
  if (new_only && OutputIsOlderDatabase(settings, host)) return;
  if (!RemoveOldOutput(settings.output_path, host)) return;

  ExportRun run(settings.output_path, host);
  if (new_only) {
    host.ShowStatus(kLoading);
    run.index = LoadIdentIndex(settings.old_databases);
  }
  // Written only once the index is complete, so a database that cannot be read leaves the
  // output file empty rather than looking like a finished export.
  run.Out().Write(DatabaseHeader());

  SplitMasks(Trim(settings.mask_text), run.masks);
  DirectCrcSource direct;
  CrcSource& crc_source = options.crc_source ? *options.crc_source : direct;
  for (const std::string& root : settings.library_roots)
    for (const std::string& mask : run.masks)
      ExportPair(run, root, mask, new_only, host, crc_source, options.observer);
  // Closed here as well as in the end steps, so that a failure the system reports only on
  // closing still ends the run with an Error instead of passing for success.
  run.Out().Close();
}

}  // namespace

void ExportAllFiles(const ExportSettings& settings, RunHost& host, const ExportOptions& options) {
  Export(settings, host, options, false);
}

void ExportNewFiles(const ExportSettings& settings, RunHost& host, const ExportOptions& options) {
  Export(settings, host, options, true);
}

void StartExport(int kind, const ExportSettings& settings, RunHost& host,
                 const ExportOptions& options) {
  if (kind == 0)
    ExportAllFiles(settings, host, options);
  else if (kind == 1)
    ExportNewFiles(settings, host, options);
}

}  // namespace morvelin
