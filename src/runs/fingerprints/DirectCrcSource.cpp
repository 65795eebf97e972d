#include "runs/fingerprints/DirectCrcSource.h"

#include "core/Scanner.h"

namespace morvelin {

void DirectCrcSource::Start(const FoundFiles& files, const std::vector<bool>& /*needed*/) {
  files_ = &files;
}

FileCrc DirectCrcSource::Get(std::size_t index) { return FileCrc32(files_->Paths.at(index)); }

}  // namespace morvelin
