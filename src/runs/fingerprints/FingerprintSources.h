#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runs/fingerprints/CachedCrcSource.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/fingerprints/ParallelCrcSource.h"

namespace morvelin {

// Where a library command (export, audit) takes its fingerprints from: with one job the run's
// own thread reads each file (a worker would only add a hand-over and a wake-up per file),
// with more the workers read ahead; in front of either, unless use_cache is false, the
// user's fingerprint cache, told which roots and masks the run walks so that it can drop the
// entries of files that are gone. trusted: whether unchanged files' fingerprints may come
// from the cache (CachedCrcSource::SetTrusted).
class FingerprintSources {
 public:
  FingerprintSources(unsigned jobs, bool use_cache, bool trusted,
                     const std::vector<std::string>& roots, std::string_view mask_text);

  CrcSource& Source();
  // Joins the workers.
  void Stop() { threads_.Stop(); }
  // After Stop: a complete run drops the gone entries and saves the cache. The reason it
  // could not be saved, if any.
  [[nodiscard]] std::optional<std::string> FinishCache(bool complete);

 private:
  ParallelCrcSource threads_;  // starts no thread unless it is used
  DirectCrcSource direct_;
  bool one_thread_;
  std::unique_ptr<CachedCrcSource> cached_;
};

}  // namespace morvelin
