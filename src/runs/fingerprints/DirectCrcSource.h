#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runs/fingerprints/CrcSource.h"

namespace morvelin {

// The plain CrcSource: Get(i) reads file i with FileCrc32 on the calling thread, when asked,
// so a file is read only if the run gets that far and a failure surfaces at that very file.
class DirectCrcSource final : public CrcSource {
 public:
  void Start(const FoundFiles& files, const std::vector<bool>& needed) override;
  // Requires: Start was called and index < files.Count().
  FileCrc Get(std::size_t index) override;

 private:
  const FoundFiles* files_ = nullptr;
  std::string path_;  // of the file last asked for
};

}  // namespace morvelin
