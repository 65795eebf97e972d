#pragma once

#include <cstdint>

#include "platform/FileIdentity.h"

namespace morvelin {

// A file's state as one stat of it saw it: which file (device, inode) and, in its size and
// its modification and change times to the nanosecond, which version of it. Every write to a
// file sets its change time to the moment of the write, and no program can set it back, so a
// file whose stamp is unchanged holds the same content, unless it was written within the
// clock tick in which it was stat'ed (see CachedCrcSource).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t ctime_sec = 0;
  std::uint32_t mtime_nsec = 0;
  std::uint32_t ctime_nsec = 0;
  bool operator==(const FileStamp&) const = default;

  // Which file and version, as a read or a move records it (the change time left out).
  FileIdentity Identity() const { return {device, inode, size, mtime_sec, mtime_nsec}; }
};

}  // namespace morvelin
