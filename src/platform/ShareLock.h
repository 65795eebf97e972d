#pragma once

#include <fcntl.h>

namespace morvelin::share_lock {

// Share modes are emulated with open-file-description locks on one marker byte far beyond
// any real file's end: readers (InputFile) take a read lock there, the export's writer
// (OutputFile) a write lock. Such locks conflict between open file descriptions even within
// one process, and only closing the descriptor that holds one releases it.
inline constexpr off_t kMarkerOffset = off_t(1) << 62;

// Takes the lock (F_RDLCK or F_WRLCK) without waiting. Returns false with errno set when
// another open file description holds a conflicting lock (EAGAIN/EACCES) or on failure.
inline bool Take(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerOffset;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace morvelin::share_lock
