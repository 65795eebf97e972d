#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runs/fingerprints/CachedCrcSource.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/fingerprints/JobPolicy.h"
#include "runs/fingerprints/ListingReadAhead.h"
#include "runs/fingerprints/ParallelCrcSource.h"

namespace morvelin {

// What a run asks of its fingerprints.
struct FingerprintPlan {
  FingerprintRun run = FingerprintRun::kExport;
  unsigned jobs = 0;  // the user's count (--jobs); 0: chosen by ChooseRunThreads
  // The folders the run lists (a library's roots, an identification's input folder).
  std::vector<std::string> folders;
  // The user's fingerprint cache (DefaultFingerprintCachePath()); empty: none, every file is
  // read. The cache is told that the run lists every file below each folder whose name
  // matches mask_text, so that it can drop the entries of files that are gone.
  std::string cache_path;
  std::string mask_text = "*.*";
  // Whether unchanged files' fingerprints may come from the cache (CachedCrcSource::SetTrusted).
  bool trust_cache = true;
};

// An identification's plan: its input folder, no cache (every file it identifies is moved).
FingerprintPlan IdentifyPlan(const std::string& input_folder, unsigned jobs = 0);
// An export's or an audit's plan: the library's roots and masks, and the cache at cache_path
// (empty: none).
FingerprintPlan LibraryPlan(FingerprintRun run, const std::vector<std::string>& roots,
                            const std::string& mask_text, const std::string& cache_path,
                            unsigned jobs = 0);

// Where a run takes its fingerprints from, and the threads it lists and reads with, for the
// terminal program and the window alike. With one job the run's own thread reads each file
// at its turn (a worker would only add a hand-over and a wake-up per file); with more, the
// workers read ahead; in front of either, when the plan names one, the fingerprint cache.
class FingerprintSources {
 public:
  explicit FingerprintSources(const FingerprintPlan& plan);
  FingerprintSources(const FingerprintSources&) = delete;
  FingerprintSources& operator=(const FingerprintSources&) = delete;
  // Joins the workers first, then saves the cache as CachedCrcSource does when not finished.
  ~FingerprintSources();

  CrcSource& Source();
  unsigned ListingThreads() const { return threads_.listing; }
  // Sets a run's options (IdentifyOptions, ExportOptions, AuditOptions): its source and its
  // listing threads.
  template <typename RunOptions>
  void Equip(RunOptions& options) {
    options.crc_source = &Source();
    options.listing_threads = ListingThreads();
  }
  const RunThreads& Threads() const { return threads_; }

  // Joins the workers.
  void Stop() {
    if (read_ahead_) read_ahead_->Stop();
    parallel_.Stop();
  }
  // After Stop: a complete run drops the gone entries and saves the cache. The reason it
  // could not be saved, if any.
  [[nodiscard]] std::optional<std::string> FinishCache(bool complete);

 private:
  RunThreads threads_;
  // The source that reads: parallel_ or direct_, with read_ahead_ in front when there is one.
  CrcSource& Reading();
  // parallel_ or direct_, as the threads say.
  CrcSource& Readers();

  ParallelCrcSource parallel_;  // starts no thread unless it is used
  DirectCrcSource direct_;
  std::unique_ptr<ListingReadAhead> read_ahead_;
  std::unique_ptr<CachedCrcSource> cached_;
};

}  // namespace morvelin
