#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/Scanner.h"
#include "runs/fingerprints/CrcSource.h"
#include "runs/frame/RunHost.h"
#include "runs/frame/RunTexts.h"

namespace morvelin {

// The part every run that works through a listing shares: its files phase begins, the host
// learns which files will be read (needed) and the source starts reading them ahead; then
// each file, in listing order, gets its turn, shown on the status line ("<status_prefix><i>/<n>
// Работа с файлом <path>") before step(k) does the run's own work for it.
template <typename Step>
void TakeFileTurns(RunHost& host, const FoundFiles& found, const std::vector<bool>& needed,
                   std::string_view mask, CrcSource& crcs, std::string_view status_prefix,
                   Step&& step) {
  host.PhaseBegins(RunPhase::kWorkingOnFiles);
  host.FilesChosen(found, needed, mask);
  crcs.Start(found, needed);
  const std::size_t n = found.Count();
  FileStatusText status(status_prefix, n);
  std::string path;  // its room serves every file's text
  for (std::size_t k = 0; k < n; ++k) {
    host.FileBegins(k, n);
    found.PathInto(k, path);
    host.ShowStatus(status.For(k, path));
    step(k);
  }
}

}  // namespace morvelin
