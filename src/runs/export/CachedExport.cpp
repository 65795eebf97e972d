#include "runs/export/CachedExport.h"

#include "runs/fingerprints/CachedCrcSource.h"
#include "runs/fingerprints/DirectCrcSource.h"

namespace morvelin {

std::optional<std::string> StartCachedExport(int kind, const ExportSettings& settings,
                                             RunHost& host, const std::string& cache_path) {
  if (cache_path.empty()) {
    (void)StartExport(kind, settings, host);
    return std::nullopt;
  }
  DirectCrcSource direct;
  CachedCrcSource cached(cache_path, direct);
  // The folder texts the export lists each root from.
  for (const std::string& root : settings.library_roots)
    cached.CoversFolder(root + "/", settings.mask_text);
  ExportOptions options;
  options.crc_source = &cached;
  // One that stopped at a message before its output file was open walked nothing, so no
  // file of it may count as gone.
  if (StartExport(kind, settings, host, options) == ExportEnd::kNotBegun) return std::nullopt;
  return cached.Finish();
}

}  // namespace morvelin
