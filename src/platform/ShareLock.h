#pragma once

#include <fcntl.h>

#include <cerrno>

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

// The reasons for a file held elsewhere, for a reader's lock and a writer's.
inline constexpr const char* kHeldForReading = "file is held open for reading by another program";
inline constexpr const char* kHeldForWriting = "file is held open for writing by another program";

// Whether another open file description holds the writer's lock (F_WRLCK) on fd's file: a
// file being written, which must not be taken from under its writer.
inline bool HeldByWriter(int fd) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerOffset;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_WRLCK;
}

// Whether Take's errno says that another open file description holds a conflicting lock.
inline bool HeldElsewhere(int error_number) {
  return error_number == EAGAIN || error_number == EACCES;
}

// The reason to show when Take(fd, type) found the file held elsewhere, one wording for the
// reader and the writer refused: errno itself (EAGAIN) would read "Resource temporarily
// unavailable", which tells the user nothing. The holder's kind is asked for, since a reader
// keeps a writer out as well as a writer does; a holder gone since counts as a writer.
inline const char* HeldElsewhereReason(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerOffset;
  fl.l_len = 1;
  const bool by_reader = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_RDLCK;
  return by_reader ? kHeldForReading : kHeldForWriting;
}

}  // namespace morvelin::share_lock
