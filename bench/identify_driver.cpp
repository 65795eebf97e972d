// Whole-run driver for the identification benchmarks (bench/groups/identify.sh times it).
//
//   identify_driver INPUT DATABASE ROOT MODE SUBFOLDERS(0|1) [dry]
//
// Runs IdentifyFiles once through the recording host (statuses not recorded) and prints
// "seconds=<wall time of the run> files=<listed> fingerprinted=<read> moved=<moved>
// messages=<shown>". Exit status 1 when the run ends with an error.
// With MORVELIN_BENCH_JOURNAL=FOLDER the run writes its journal there, as morvelin-cli does,
// synced every MORVELIN_BENCH_JOURNAL_SYNC intents (default: the program's own group).
// With MORVELIN_BENCH_JOBS=N above 1 the files are fingerprinted on N worker threads
// (ParallelCrcSource), as morvelin-cli --jobs N does; else on the run's thread.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "core/Scanner.h"
#include "runs/fingerprints/ParallelCrcSource.h"
#include "runs/identify/IdentifyFiles.h"
#include "runs/journal/Journal.h"
#include "support/RecordingHost.h"

namespace {

using namespace morvelin;

class Counter : public IdentifyObserver {
 public:
  void Listed(const FoundFiles& files) override { listed = files.Count(); }
  void Fingerprinted(std::size_t, const FileCrc&) override { ++fingerprinted; }
  void Identified(std::size_t, const std::string&, const std::string&, PlaceOutcome outcome,
                  const std::string&) override {
    if (outcome == PlaceOutcome::kMoved) ++moved;
  }
  std::size_t listed = 0, fingerprinted = 0, moved = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && !(argc == 7 && std::string(argv[6]) == "dry")) {
    std::fprintf(stderr, "usage: identify_driver INPUT DATABASE ROOT MODE SUBFOLDERS(0|1) [dry]\n");
    return 2;
  }
  IdentifySettings settings;
  settings.input_folder = argv[1];
  settings.database_files = {argv[2]};
  settings.destination_root = argv[3];
  settings.placement_mode = std::atoi(argv[4]);
  settings.include_subfolders = std::string(argv[5]) == "1";

  morvelin::test::RecordingHost host;
  host.record_statuses = false;
  Counter counter;
  IdentifyOptions options;
  options.observer = &counter;
  options.dry_run = argc == 7;  // everything but the folders and the moves
  std::unique_ptr<ParallelCrcSource> parallel;
  if (const char* jobs = std::getenv("MORVELIN_BENCH_JOBS")) {
    if (const unsigned n = static_cast<unsigned>(std::strtoul(jobs, nullptr, 10)); n > 1) {
      parallel = std::make_unique<ParallelCrcSource>(n);
      options.crc_source = parallel.get();
    }
  }
  std::unique_ptr<JournalWriter> journal;
  if (const char* folder = std::getenv("MORVELIN_BENCH_JOURNAL")) {
    const char* group = std::getenv("MORVELIN_BENCH_JOURNAL_SYNC");
    journal = std::make_unique<JournalWriter>(
        folder, settings, group ? std::strtoul(group, nullptr, 10) : JournalWriter::kSyncEvery);
    options.journal = journal.get();
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    IdentifyFiles(settings, host, options);
    if (journal) journal->Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "identify_driver: %s\n", e.what());
    return 1;
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("seconds=%.4f files=%zu fingerprinted=%zu moved=%zu messages=%zu\n", seconds.count(),
              counter.listed, counter.fingerprinted, counter.moved, host.Messages().size());
  return 0;
}
