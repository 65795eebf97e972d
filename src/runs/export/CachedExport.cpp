#include "runs/export/CachedExport.h"

#include "runs/fingerprints/CachedCrcSource.h"
#include "runs/fingerprints/DirectCrcSource.h"

namespace morvelin {

namespace {

// Whether the export got as far as its listings: one that stopped at a message before its
// output file was open walked nothing, so no file of it may count as gone.
class ListingSeen final : public ExportObserver {
 public:
  void Listed(const FoundFiles& /*files*/) override { any_ = true; }
  bool Any() const { return any_; }

 private:
  bool any_ = false;
};

}  // namespace

std::optional<std::string> StartCachedExport(int kind, const ExportSettings& settings,
                                             RunHost& host, const std::string& cache_path) {
  if (cache_path.empty()) {
    StartExport(kind, settings, host);
    return std::nullopt;
  }
  DirectCrcSource direct;
  CachedCrcSource cached(cache_path, direct);
  // The folder texts the export lists each root from.
  for (const std::string& root : settings.library_roots)
    cached.CoversFolder(root + "/", settings.mask_text);
  ListingSeen listings;
  ExportOptions options;
  options.crc_source = &cached;
  options.observer = &listings;
  StartExport(kind, settings, host, options);
  if (!listings.Any()) return std::nullopt;
  return cached.Finish();
}

}  // namespace morvelin
