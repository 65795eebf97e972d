#pragma once

#include <optional>
#include <string>

#include "runs/export/Export.h"

namespace morvelin {

// StartExport on the run's own thread, taking each file's CRC-32 from the fingerprint cache
// at cache_path where it can (an empty path: no cache, every file read). A completed export
// drops the entries of files no longer found below its roots; one that ends with an Error
// keeps what it learnt and lets the Error through. The cache only saves time, so a cache
// that cannot be written does not fail the export: the reason is returned, for the caller to
// tell once the run has ended (only after a complete export, which is the one that saves).
[[nodiscard]] std::optional<std::string> StartCachedExport(int kind, const ExportSettings& settings,
                                                           RunHost& host,
                                                           const std::string& cache_path);

}  // namespace morvelin
