#pragma once

#include <cstddef>

namespace morvelin::posix_io {

// Writes every byte to fd, repeating the request after a short write or an interrupted one.
// Returns 0 when all were written, or the system's reason (errno) for the first failure; a
// write that takes nothing and reports nothing only happens when no room is left, ENOSPC.
// For the platform's own files only: above it, nothing sees a descriptor.
[[nodiscard]] int WriteFully(int fd, const char* data, std::size_t size);

}  // namespace morvelin::posix_io
