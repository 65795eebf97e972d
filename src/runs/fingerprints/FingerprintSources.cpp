/*
 * Turns a run's plan into a chain of CRC sources: direct or parallel reading at the bottom,
 * read-ahead over it when the thread choice asks for it, and the cache in front when the plan
 * names one. The constructor builds from the bottom up, since each layer takes the one below.
 * Source() hands out the top layer.
 */
#include "runs/fingerprints/FingerprintSources.h"

namespace morvelin {

FingerprintPlan IdentifyPlan(const std::string& input_folder, unsigned jobs) {
  FingerprintPlan plan;
  plan.run = FingerprintRun::kIdentify;
  plan.jobs = jobs;
  plan.folders = {input_folder};
  return plan;
}

FingerprintPlan LibraryPlan(FingerprintRun run, const std::vector<std::string>& roots,
                            const std::string& mask_text, const std::string& cache_path,
                            unsigned jobs) {
  FingerprintPlan plan;
  plan.run = run;
  plan.jobs = jobs;
  plan.folders = roots;
  plan.cache_path = cache_path;
  plan.mask_text = mask_text;
  return plan;
}

// The first folder's device alone decides the thread counts, even when the roots lie on several.
FingerprintSources::FingerprintSources(const FingerprintPlan& plan)
    : threads_(ChooseRunThreads(plan.run, plan.jobs,
                                ThisMachine(plan.folders.empty() ? "." : plan.folders.front()))),
      parallel_(threads_.fingerprint, 0, threads_.fingerprint_cold) {
  if (threads_.read_ahead != 0) {
    read_ahead_ = std::make_unique<ListingReadAhead>(Readers(), threads_.read_ahead,
                                                     threads_.read_ahead_bytes);
  }
  if (plan.cache_path.empty()) return;
  cached_ = std::make_unique<CachedCrcSource>(plan.cache_path, Reading());
  cached_->SetTrusted(plan.trust_cache);
  for (const std::string& folder : plan.folders)
    cached_->CoversFolder(folder + "/", plan.mask_text);
}

FingerprintSources::~FingerprintSources() {
  Stop();
  cached_.reset();
}

CrcSource& FingerprintSources::Readers() {
  // Without the cast the two branches have unrelated class types and the conditional would not
  // compile.
  return threads_.fingerprint == 1 ? static_cast<CrcSource&>(direct_) : parallel_;
}

CrcSource& FingerprintSources::Reading() {
  if (read_ahead_) return *read_ahead_;
  return Readers();
}

CrcSource& FingerprintSources::Source() {
  if (cached_) return *cached_;
  return Reading();
}

std::optional<std::string> FingerprintSources::FinishCache(bool complete) {
  // So nullopt does not prove a save: it also comes back without a cache or after an incomplete
  // run.
  if (!cached_ || !complete) return std::nullopt;
  return cached_->Finish();
}

}  // namespace morvelin
