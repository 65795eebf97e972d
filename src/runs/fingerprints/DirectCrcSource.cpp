#include "runs/fingerprints/DirectCrcSource.h"

#include <stdexcept>
#include <string>

#include "core/Scanner.h"

namespace morvelin {

void DirectCrcSource::Start(const FoundFiles& files, const std::vector<bool>& /*needed*/) {
  files_ = &files;
}

FileCrc DirectCrcSource::Get(std::size_t index) {
  if (index >= files_->Count())
    throw std::out_of_range("DirectCrcSource: no file " + std::to_string(index));
  // The room of the last path serves this one: no allocation per file.
  files_->PathInto(index, path_);
  return FileCrc32(path_);
}

}  // namespace morvelin
