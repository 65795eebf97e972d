#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/CRC32.h"

namespace morvelin {

struct FoundFiles;

// Supplies file i's CRC-32 of a listing, in list order. The runs' default computes FileCrc32
// on the run's own thread when asked; the terminal front end computes ahead on worker
// threads. Errors that FileCrc32 would raise are raised from Get, at the same file.
class CrcSource {
 public:
  virtual ~CrcSource() = default;
  // Called once per listing, before the first Get: needed[i] tells whether file i will be
  // asked for. The files object stays unchanged until the next Start or the end of the run.
  virtual void Start(const FoundFiles& files, const std::vector<bool>& needed) = 0;
  virtual FileCrc Get(std::size_t index) = 0;
  // The fingerprint of a file whose turn has not come yet, when one is at hand without waiting
  // and without reading: nullopt otherwise (the default has none). It is what was read then;
  // Get at the file's turn may give otherwise, as the file is looked at again.
  virtual std::optional<FileCrc> ReadyAhead(std::size_t /*index*/) { return std::nullopt; }
};

}  // namespace morvelin
