#include "runs/fingerprints/FingerprintSources.h"

namespace morvelin {

FingerprintSources::FingerprintSources(unsigned jobs, bool use_cache, bool trusted,
                                       const std::vector<std::string>& roots,
                                       std::string_view mask_text)
    : threads_(jobs), one_thread_(jobs == 1) {
  const std::string path = use_cache ? DefaultFingerprintCachePath() : std::string();
  if (path.empty()) return;
  cached_ = std::make_unique<CachedCrcSource>(
      path, one_thread_ ? static_cast<CrcSource&>(direct_) : threads_);
  cached_->SetTrusted(trusted);
  for (const std::string& root : roots) cached_->CoversFolder(root + "/", mask_text);
}

CrcSource& FingerprintSources::Source() {
  if (cached_) return *cached_;
  return one_thread_ ? static_cast<CrcSource&>(direct_) : threads_;
}

std::optional<std::string> FingerprintSources::FinishCache(bool complete) {
  if (!cached_ || !complete) return std::nullopt;
  return cached_->Finish();
}

}  // namespace morvelin
