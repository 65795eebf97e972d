#pragma once

#include <cstdint>

namespace morvelin {

// Which file a name led to, and in which state: the device and inode tell one file from
// another (a file put in another's place has a new inode), the length and the modification
// time (to the nanosecond) tell a file written to since from the one it was.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace morvelin
