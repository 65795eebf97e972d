// Whole-run driver for the export benchmarks (bench/groups/export.sh times it).
//
//   export_driver all OUT ROOT...          ExportAllFiles with mask "*.*"
//   export_driver new OUT OLD_DB ROOT...   ExportNewFiles against one older database
//   export_driver load DB                  LoadIdentIndex alone
//   export_driver makedb DB COUNT          writes a database of COUNT random records (seed 1)
//   export_driver floor ROOT               the yardstick for "all": lists ROOT as the export
//                                          does (not timed), then opens, reads to the end and
//                                          closes each file in that order, nothing else
//
// Prints "seconds=<wall time of the run>" on success (for floor: of the reading loop). Statuses go
// nowhere: the window's own cost of showing them is measured with the window.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "core/StatusSink.h"
#include "runs/export/Export.h"
#include "runs/frame/RunHost.h"

namespace {

using namespace morvelin;

class QuietHost : public RunHost {
 public:
  void ShowStatus(std::string_view text) override { last_size_ = text.size(); }
  void SetNotebookEnabled(bool) override {}
  void ShowMessage(std::string_view text) override {
    std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  void ChooserClear() override {}
  void ChooserSetFilePath(std::string_view) override {}
  void ChooserAdd(std::string_view, int) override {}
  int ChooserCount() const override { return 0; }
  void ChooserShowModal() override {}
  int ChooserChoice() const override { return -1; }
  int ChooserTag(int) const override { return 0; }

 private:
  std::size_t last_size_ = 0;
};

class NoStatus final : public WalkSink {
 public:
  void ShowStatus(std::string_view) override {}
  void FolderUnreadable(std::string_view folder, int) override {
    std::fprintf(stderr, "folder not read: %.*s\n", static_cast<int>(folder.size()), folder.data());
  }
};

// The files the export of root with mask "*.*" reads, in its order.
FoundFiles ListLikeTheExport(const std::string& root) {
  const std::string folder_text = root + "/";
  FoundFiles found;
  NoStatus status;
  ScanFiles(folder_text, "*.*", found, status);
  ScanSubfolders(folder_text, "*.*", found, status);
  return found;
}

// What one thread cannot do with less: open, read to the end, close. Returns the bytes read.
std::uint64_t ReadEachFile(const FoundFiles& found) {
  static unsigned char buffer[128 * 1024];
  std::uint64_t total = 0;
  for (const std::string& path : found.Paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) total += static_cast<std::uint64_t>(n);
    ::close(fd);
  }
  return total;
}

int Usage() {
  std::fprintf(stderr,
               "usage: export_driver all OUT ROOT... | new OUT OLD_DB ROOT... | load DB |"
               " makedb DB COUNT | floor ROOT\n");
  return 2;
}

void MakeDatabase(const std::string& path, long count) {
  std::mt19937_64 gen(1);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << DatabaseHeader();
  const char* words[] = {"\xCA\xED\xE8\xE3\xE8", "\xC0\xF0\xF5\xE8\xE2", "docs", "scan",
                         "\xC6\xF3\xF0\xED\xE0\xEB\xFB"};
  std::string line;
  for (long i = 0; i < count; ++i) {
    const auto r = gen();
    std::string name = words[r % 5];
    name += "\\";
    name += words[(r >> 8) % 5];
    name += '_';
    name += std::to_string(i);
    line = FormatRecordLine(CrcText(static_cast<std::uint32_t>(r >> 32)),
                            SizeText(1024 + (r >> 16) % 8'000'000), name);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  try {
    if (mode == "floor" && argc == 3) {
      const FoundFiles found = ListLikeTheExport(argv[2]);
      const auto start = std::chrono::steady_clock::now();
      const std::uint64_t bytes = ReadEachFile(found);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::printf("seconds=%.4f files=%zu bytes=%llu\n", took.count(), found.Count(),
                  static_cast<unsigned long long>(bytes));
      return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    if (mode == "makedb" && argc == 4) {
      MakeDatabase(argv[2], std::atol(argv[3]));
    } else if (mode == "load" && argc == 3) {
      const IdentIndex index = LoadIdentIndex({argv[2]});
      if (index.RecordCount() == 0) std::fprintf(stderr, "empty index\n");
    } else if ((mode == "all" && argc >= 4) || (mode == "new" && argc >= 5)) {
      ExportSettings settings;
      settings.output_path = argv[2];
      settings.mask_text = "*.*";
      int first_root = 3;
      if (mode == "new") settings.old_databases.push_back(argv[first_root++]);
      for (int i = first_root; i < argc; ++i) settings.library_roots.push_back(argv[i]);
      QuietHost host;
      if (mode == "all")
        ExportAllFiles(settings, host);
      else
        ExportNewFiles(settings, host);
    } else {
      return Usage();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("seconds=%.4f\n", took.count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export_driver: %s\n", e.what());
    return 1;
  }
  return 0;
}
