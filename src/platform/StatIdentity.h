#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/FileIdentity.h"
#include "platform/FileStamp.h"

namespace morvelin {

// What the platform's files take from one stat of a file; one place, so that the identity a
// read records and the one a move or an undo checks are built alike.
inline FileIdentity IdentityOfStat(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

inline FileStamp StampOfStat(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  stamp.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  stamp.ctime_sec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  stamp.ctime_nsec = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  return stamp;
}

}  // namespace morvelin
