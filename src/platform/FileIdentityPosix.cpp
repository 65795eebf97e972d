#include <sys/stat.h>

#include "platform/FileIdentity.h"
#include "platform/InputFile.h"

namespace morvelin {

// InputFile keeps no identity of its own: it is taken only where a caller needs it (the
// identification run, to know at the move that the file is still the one read), and only
// after reading, so that it describes the file as it was read to the end.
std::optional<FileIdentity> InputFile::Identity() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace morvelin
