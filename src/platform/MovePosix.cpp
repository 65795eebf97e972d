#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PathAt.h"
#include "platform/PosixIo.h"
#include "platform/ShareLock.h"
#include "platform/StatIdentity.h"
#include "platform/Steps.h"

namespace morvelin {

namespace {

using posix_io::Fd;

// A listening test may make system calls of its own; the move still sees its own errno.
void Pass(Step step, const std::string& path) {
  const int reason = errno;
  PassStep(step, path);
  errno = reason;
}

// Whether a call that carries a file's mode or times over did so, or met a file system that
// keeps none (fusefat: ENOSYS), where there is nothing to keep and mv goes on too.
bool Kept(int result) {
  return result == 0 || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP ||
         errno == EPERM;
}

// Copies from the current offsets to the end of the input. The kernel's copy paths first
// (copy_file_range shares extents where it can, sendfile stays in the kernel); a plain
// read/write loop when neither works between these two files.
bool CopyContent(int in, int out) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  bool kernel_copy = true;
  bool copied_any = false;
  while (kernel_copy) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n == 0) return true;
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (copied_any) return false;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EPERM)
      return false;
    kernel_copy = false;
  }
  bool use_sendfile = true;
  while (use_sendfile) {
    const ssize_t n = ::sendfile(out, in, nullptr, kChunk);
    if (n == 0) return true;
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (copied_any || (errno != EINVAL && errno != ENOSYS)) return false;
    use_sendfile = false;
  }
  std::string buffer(std::size_t{1} << 20, '\0');
  while (true) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (posix_io::WriteFully(out, buffer.data(), static_cast<std::size_t>(n)) != 0) return false;
  }
}

std::string TemporaryName() {
  static std::mt19937_64 generator{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, "%s%012llx", kMoveCopyPrefix,
                static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
  return text;
}

// ---- The mark on a copy whose source is not removed yet ----------------------------------

// The path as a later run in another working folder would name it too. Not normalised: a
// run lists its files the same way each time, and only the exact text is matched.
std::string FullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string folder(4096, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return {};
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder + "/" + path;
}

// What the mark records: the identity of the file copied, and where it was.
struct MoveMark {
  unsigned long long dev = 0, ino = 0, size = 0, mtime_sec = 0, mtime_nsec = 0;
  std::string source;
};

// "1 dev ino size mtime-seconds mtime-nanoseconds" LF, then the path to the end (a path may
// hold any byte but NUL, so it goes last and unquoted).
std::string MarkText(const std::string& full_source, const struct stat& st) {
  char head[160];
  std::snprintf(
      head, sizeof head, "1 %llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(st.st_dev),
      static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
      static_cast<unsigned long long>(st.st_mtim.tv_sec),
      static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  return head + full_source;
}

bool ParseMark(std::string_view text, MoveMark& mark) {
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return false;
  const std::string head(text.substr(0, line_end));
  int consumed = 0;
  if (std::sscanf(head.c_str(), "1 %llu %llu %llu %llu %llu%n", &mark.dev, &mark.ino, &mark.size,
                  &mark.mtime_sec, &mark.mtime_nsec, &consumed) != 5 ||
      static_cast<std::size_t>(consumed) != head.size())
    return false;
  mark.source = std::string(text.substr(line_end + 1));
  return !mark.source.empty();
}

bool MatchesMark(const struct stat& st, const MoveMark& mark) {
  return static_cast<unsigned long long>(st.st_dev) == mark.dev &&
         static_cast<unsigned long long>(st.st_ino) == mark.ino &&
         static_cast<unsigned long long>(st.st_size) == mark.size &&
         static_cast<unsigned long long>(st.st_mtim.tv_sec) == mark.mtime_sec &&
         static_cast<unsigned long long>(st.st_mtim.tv_nsec) == mark.mtime_nsec;
}

// The same file as far as a file system without stable inode numbers can tell: FUSE drivers
// such as exfat-fuse and sshfs number files by the name looked up and anew after a remount,
// so only the length and the modification time still say which file it is. Used where the
// content is compared too, or where only a file of our own is at stake.
bool MatchesMarkLoosely(const struct stat& st, const MoveMark& mark) {
  return static_cast<unsigned long long>(st.st_size) == mark.size &&
         static_cast<unsigned long long>(st.st_mtim.tv_sec) == mark.mtime_sec &&
         static_cast<unsigned long long>(st.st_mtim.tv_nsec) == mark.mtime_nsec;
}

// Setting a user attribute needs write permission on the file, so the mark goes on while the
// copy is still ours with mode 0600. A refusal (no extended attributes on this file system,
// a path too long for one value) leaves the copy unmarked: the move itself is sound without
// it, only a move killed before its source is removed cannot be finished there, and a copy
// it leaves half-made is never removed.
bool SetMark(int fd, const std::string& source, const struct stat& st) {
  const std::string full = FullPath(source);
  if (full.empty()) return false;
  const std::string text = MarkText(full, st);
  return ::fsetxattr(fd, kMoveMarkAttribute, text.data(), text.size(), 0) == 0;
}

bool AttributesRefusedErrno(int error_number) {
  return error_number == ENOTSUP || error_number == EOPNOTSUPP;
}

// The file's mode may deny its owner writing (a read-only source's mode was copied), which
// also denies removing the attribute: owner write is lent for that moment.
void RemoveMark(int fd) {
  if (::fremovexattr(fd, kMoveMarkAttribute) == 0 || errno != EACCES) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) return;
  (void)::fremovexattr(fd, kMoveMarkAttribute);
  (void)::fchmod(fd, st.st_mode & 07777);
}

bool ReadMark(int fd, MoveMark& mark) {
  // A mark holds one path and a few numbers; anything much larger is not ours.
  std::string value(8192, '\0');
  const ssize_t n = ::fgetxattr(fd, kMoveMarkAttribute, value.data(), value.size());
  if (n <= 0) return false;
  return ParseMark(std::string_view(value.data(), static_cast<std::size_t>(n)), mark);
}

bool ReadFully(int fd, char* data, std::size_t count, off_t offset, std::size_t& got) {
  got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, data + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool SameContent(int a, int b) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece_a(kPiece, '\0'), piece_b(kPiece, '\0');
  off_t offset = 0;
  while (true) {
    std::size_t got_a = 0, got_b = 0;
    if (!ReadFully(a, piece_a.data(), kPiece, offset, got_a) ||
        !ReadFully(b, piece_b.data(), kPiece, offset, got_b))
      return false;
    if (got_a != got_b || std::memcmp(piece_a.data(), piece_b.data(), got_a) != 0) return false;
    if (got_a < kPiece) return true;
    offset += static_cast<off_t>(kPiece);
  }
}

// Whether every byte of copy is the byte at its place in source: a copy stopped part way
// holds nothing its source does not.
bool IsPrefixOf(int copy, int source) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece_a(kPiece, '\0'), piece_b(kPiece, '\0');
  off_t offset = 0;
  while (true) {
    std::size_t got_a = 0, got_b = 0;
    if (!ReadFully(copy, piece_a.data(), kPiece, offset, got_a) ||
        !ReadFully(source, piece_b.data(), kPiece, offset, got_b))
      return false;
    if (got_a > got_b || std::memcmp(piece_a.data(), piece_b.data(), got_a) != 0) return false;
    if (got_a < kPiece) return true;
    offset += static_cast<off_t>(kPiece);
  }
}

// The whole of a small file, or nullopt when it is larger than limit or cannot be read.
std::optional<std::string> ReadSmall(int fd, std::size_t limit) {
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  if (!ReadFully(fd, text.data(), text.size(), 0, got) || got > limit) return std::nullopt;
  text.resize(got);
  return text;
}

// ---- Reservations: moves where the file system lacks RENAME_NOREPLACE ---------------------
//
// FUSE drivers of exFAT and FAT refuse both RENAME_NOREPLACE and hard links, and sshfs
// numbers the two names of a hard link as two files, so that a move killed between link and
// unlink could never be told from a copy. There the target's name is taken with O_EXCL, the
// one exclusive claim every file system has, by a small file holding this move's mark; the
// rename then replaces that reservation, and only it: just before, the name must still lead
// to the reservation, unchanged. (Between that look and the rename a program that removes the
// reservation and puts a file of its own under the name would lose it; no other window is
// left open.) Killed after the claim, the target holds the reservation: a later run or undo
// reads it (FinishInterruptedMove), and finishes the move or takes the reservation back.
// A case-insensitive file system refuses the claim of a name that differs from an existing
// one in letter case only, as it refuses the name itself.

constexpr std::string_view kReservationHead = "morvelin reserved name\n";

// The longest reservation or record read back: a mark holds one path and a few numbers, and
// a path longer than this is not one this tool ever wrote.
constexpr std::size_t kMarkLimit = std::size_t{1} << 16;

// A mark this long goes into a record even where attributes are kept: ext4 holds one
// attribute's value in one block (4 KiB), and paths below deep folders are longer.
constexpr std::size_t kLongestAttributeMark = 2048;

// Whether the file begins as a reservation does: a look at a few bytes, so that an existing
// target of any other kind costs no more than that.
bool LooksReserved(int fd) {
  char head[32];
  std::size_t got = 0;
  return ReadFully(fd, head, kReservationHead.size(), 0, got) && got == kReservationHead.size() &&
         std::string_view(head, got) == kReservationHead;
}

std::string ReservationText(const std::string& full_source, const struct stat& st) {
  return std::string(kReservationHead) + MarkText(full_source, st);
}

bool ParseReservation(std::string_view text, MoveMark& mark) {
  return text.substr(0, kReservationHead.size()) == kReservationHead &&
         ParseMark(text.substr(kReservationHead.size()), mark);
}

// Renames from_name over a reservation of its own at to_name. error gets the errno of the
// step that refused; a name already taken is kTargetTaken (EEXIST), a missing folder
// kNoFolder, anything else kFailed. Every failure takes the reservation back.
MoveAttempt ReserveAndRename(int from_dir, const char* from_name, int to_dir, const char* to_name,
                             const std::string& text, const std::string& target, int& error) {
  Fd held(::openat(to_dir, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (held.get() < 0) {
    error = errno;
    if (error == EEXIST) return MoveAttempt::kTargetTaken;
    return error == ENOENT || error == ENOTDIR ? MoveAttempt::kNoFolder : MoveAttempt::kFailed;
  }
  struct stat mine {};
  bool ok = posix_io::WriteFully(held.get(), text.data(), text.size()) == 0 &&
            ::fstat(held.get(), &mine) == 0;
  if (!ok) error = errno;
  Pass(Step::kMoveTargetReserved, target);
  const auto still_mine = [&] {
    struct stat now {};
    return ::fstatat(to_dir, to_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
           now.st_dev == mine.st_dev && now.st_ino == mine.st_ino &&
           static_cast<std::size_t>(now.st_size) == text.size();
  };
  if (ok) {
    if (!still_mine()) {
      // Someone else's file has the name now: it is taken, and not ours to remove.
      error = EEXIST;
      return MoveAttempt::kTargetTaken;
    }
    if (::renameat(from_dir, from_name, to_dir, to_name) == 0) return MoveAttempt::kMoved;
    error = errno;
  }
  if (still_mine()) (void)::unlinkat(to_dir, to_name, 0);
  return MoveAttempt::kFailed;
}

// Gives the file at from_name the name to_name, never replacing anything: RENAME_NOREPLACE,
// or where the file system lacks it, a reservation. error gets the errno of the step that
// refused.
bool RenameNoReplace(int from_dir, const char* from_name, int to_dir, const char* to_name,
                     const std::string& reservation, const std::string& target, int& error) {
  if (::renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE) == 0) return true;
  error = errno;
  if (errno != EINVAL && errno != ENOSYS) return false;
  return ReserveAndRename(from_dir, from_name, to_dir, to_name, reservation, target, error) ==
         MoveAttempt::kMoved;
}

// ---- Records: the mark beside the copy, where extended attributes are refused --------------
//
// sshfs, exfat-fuse and fusefat keep no extended attributes. There a move across file systems
// first writes a record beside the target, named kMoveRecordPrefix + a key of the target's
// name, holding the mark and the target's name; its hidden copy is named kMoveCopyPrefix +
// the same key. The record goes last, after the source. So whatever a killed move left, the
// record names it: a later run's RemoveLeftoverCopies removes a hidden copy that holds nothing
// its source does not, and a reservation; FinishInterruptedMove finishes a move whose copy had
// taken the target's name.

// FNV-1a of the name, 16 hex digits: a key of fixed length for a name of any length.
std::string RecordKey(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// "2 dev ino size mtime-seconds mtime-nanoseconds name-length" LF, the target's name, then
// the source's full path to the end.
std::string RecordText(const std::string& full_source, const struct stat& st,
                       const std::string& target_name) {
  char head[192];
  std::snprintf(head, sizeof head, "2 %llu %llu %llu %llu %llu %zu\n",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec),
                static_cast<unsigned long long>(st.st_mtim.tv_nsec), target_name.size());
  return head + target_name + full_source;
}

bool ParseRecord(std::string_view text, MoveMark& mark, std::string& target_name) {
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return false;
  const std::string head(text.substr(0, line_end));
  std::size_t name_length = 0;
  int consumed = 0;
  if (std::sscanf(head.c_str(), "2 %llu %llu %llu %llu %llu %zu%n", &mark.dev, &mark.ino,
                  &mark.size, &mark.mtime_sec, &mark.mtime_nsec, &name_length, &consumed) != 6 ||
      static_cast<std::size_t>(consumed) != head.size())
    return false;
  const std::string_view rest = text.substr(line_end + 1);
  if (name_length == 0 || name_length >= rest.size()) return false;
  target_name = std::string(rest.substr(0, name_length));
  mark.source = std::string(rest.substr(name_length));
  return mark.source[0] == '/' && target_name.find('/') == std::string::npos;
}

// Whether the file system that holds the folder keeps no extended attributes at all (as
// opposed to refusing one for a reason of its own). Asked each time: a test mounts one file
// system after another under the same device number.
bool AttributesRefused(int dir) {
  const std::string self = "/proc/self/fd/" + std::to_string(dir);
  return ::getxattr(self.c_str(), kMoveMarkAttribute, nullptr, 0) < 0 &&
         (errno == ENOTSUP || errno == EOPNOTSUPP);
}

// Makes the names in a folder durable. A folder that may be written and searched but not
// read (mode 0333) cannot be opened for its fsync; then the whole file system that holds
// the file on_it (open, on that file system) is synced instead, which covers the folder too.
bool SyncFolderAt(int at, const char* folder, int on_it) {
  Fd dir(::openat(at, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) return ::fsync(dir.get()) == 0;
  return errno == EACCES && on_it >= 0 && ::syncfs(on_it) == 0;
}

bool SyncFolder(const std::string& folder, int on_it) {
  const PathAt at(folder);
  return at.Ok() && SyncFolderAt(at.Dir(), at.Name(), on_it);
}

// ---- Paths of any length ---------------------------------------------------------------

int OpenPath(const std::string& path, int flags) {
  const PathAt at(path);
  if (!at.Ok()) {
    errno = at.Error();
    return -1;
  }
  return ::openat(at.Dir(), at.Name(), flags);
}

bool StatPath(const std::string& path, struct stat& st, int flags = 0) {
  const PathAt at(path);
  if (!at.Ok()) {
    errno = at.Error();
    return false;
  }
  return ::fstatat(at.Dir(), at.Name(), &st, flags) == 0;
}

bool UnlinkPath(const std::string& path) {
  const PathAt at(path);
  if (!at.Ok()) {
    errno = at.Error();
    return false;
  }
  return ::unlinkat(at.Dir(), at.Name(), 0) == 0;
}

// Whether the source a mark names is gone: nothing at all under that absolute name any more
// (a dangling link there still counts as something). Any other answer, or a path that is not
// absolute (a mark this tool never writes), counts as not gone.
bool MarkedSourceIsGone(const MoveMark& mark) {
  if (mark.source.empty() || mark.source[0] != '/') return false;
  struct stat st {};
  return !StatPath(mark.source, st, AT_SYMLINK_NOFOLLOW) && (errno == ENOENT || errno == ENOTDIR);
}

// Whether two paths that lead to one file are two names of it, not one name written two ways
// ("a//b" and "a/b", or "a" and "A" where letter case does not count): their folders differ,
// or their last pieces do beyond letter case.
bool TwoEntries(const std::string& a, const std::string& b) {
  const SplitPath pa = Split(a), pb = Split(b);
  struct stat fa {
  }, fb{};
  if (!StatPath(pa.folder, fa) || !StatPath(pb.folder, fb)) return false;
  if (fa.st_dev != fb.st_dev || fa.st_ino != fb.st_ino) return true;
  if (pa.name.size() != pb.name.size()) return true;
  for (std::size_t i = 0; i < pa.name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(pa.name[i])) !=
        std::tolower(static_cast<unsigned char>(pb.name[i])))
      return true;
  return false;
}

// ---- What a killed move left ------------------------------------------------------------

// What the file at a target is to a move from a given source.
enum class CopyState {
  kNotACopy,    // no mark, another source, or any doubt
  kSourceGone,  // a regular file whose mark names a source that no longer exists
  kFinishable,  // its marked copy: every check of CanFinishInterruptedMove passed
  kTwoNames,    // the source itself under a second name: a link and unlink stopped between
  kReserved,    // a reservation of a move of this very source, still unchanged
  kReservationAbandoned,  // a reservation whose source no longer exists
  kRecordedCopy,          // a complete copy a record beside it names: as kFinishable
  kRecordSourceGone,      // a record beside it names a source that no longer exists
};

// Both files open, every check passed: the descriptors are what the action works on.
struct InterruptedMove {
  Fd source;
  Fd target;
  struct stat source_stat {};
  struct stat target_stat {};
  std::string record;  // the record's path, for kRecordedCopy and kRecordSourceGone
};

// The checks of a complete copy once its mark (an attribute, or a record) named this source:
// the copy is a different file of the same length and content, belonging to the source's
// owner or to whoever ran the move (anyone may mark a file of their own).
CopyState CheckCompleteCopy(const std::string& source, const MoveMark& mark, bool strict,
                            InterruptedMove& move, CopyState finishable, CopyState gone) {
  // The source is opened as the move opened it, following links.
  move.source.Reset(OpenPath(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (move.source.get() < 0) return MarkedSourceIsGone(mark) ? gone : CopyState::kNotACopy;
  struct stat& st = move.source_stat;
  const struct stat& target_stat = move.target_stat;
  const auto matches = [&](const struct stat& s) {
    return strict ? MatchesMark(s, mark) : MatchesMarkLoosely(s, mark);
  };
  if (::fstat(move.source.get(), &st) != 0 || !S_ISREG(st.st_mode) || !matches(st))
    return CopyState::kNotACopy;
  if ((st.st_dev == target_stat.st_dev && st.st_ino == target_stat.st_ino) ||
      target_stat.st_size != st.st_size ||
      (target_stat.st_uid != st.st_uid && target_stat.st_uid != ::geteuid()))
    return CopyState::kNotACopy;
  if (!SameContent(move.source.get(), move.target.get())) return CopyState::kNotACopy;
  // Written to while it was compared: not the file that was copied any more.
  struct stat after {};
  return ::fstat(move.source.get(), &after) == 0 && matches(after) ? finishable
                                                                   : CopyState::kNotACopy;
}

CopyState CheckInterruptedMove(const std::string& source, const std::string& target,
                               InterruptedMove& move) {
  const std::string full = FullPath(source);
  if (full.empty()) return CopyState::kNotACopy;
  // The copy is always a plain file under its own name, never a link.
  move.target.Reset(OpenPath(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (move.target.get() < 0) return CopyState::kNotACopy;
  struct stat& target_stat = move.target_stat;
  if (::fstat(move.target.get(), &target_stat) != 0 || !S_ISREG(target_stat.st_mode))
    return CopyState::kNotACopy;

  // One file under both names. A file system that numbers each name on its own (sshfs) never
  // gets here: there moves take a reservation instead of a link.
  {
    struct stat st {};
    if (StatPath(source, st, AT_SYMLINK_NOFOLLOW) && S_ISREG(st.st_mode) &&
        st.st_dev == target_stat.st_dev && st.st_ino == target_stat.st_ino && st.st_nlink >= 2 &&
        TwoEntries(source, target)) {
      move.source_stat = st;
      return CopyState::kTwoNames;
    }
  }

  MoveMark mark;
  if (ReadMark(move.target.get(), mark)) {
    if (mark.source != full)
      return MarkedSourceIsGone(mark) ? CopyState::kSourceGone : CopyState::kNotACopy;
    return CheckCompleteCopy(source, mark, true, move, CopyState::kFinishable,
                             CopyState::kSourceGone);
  }

  // A reservation holds nothing but its text; it is ours when it is exactly that.
  if (static_cast<std::size_t>(target_stat.st_size) < kMarkLimit &&
      LooksReserved(move.target.get())) {
    const std::optional<std::string> text = ReadSmall(move.target.get(), kMarkLimit);
    if (text && ParseReservation(*text, mark)) {
      if (target_stat.st_uid != ::geteuid()) {
        struct stat st {};
        if (!StatPath(mark.source, st) || st.st_uid != target_stat.st_uid)
          return CopyState::kNotACopy;
      }
      if (MarkedSourceIsGone(mark)) return CopyState::kReservationAbandoned;
      struct stat st {};
      if (mark.source == full && StatPath(source, st) && S_ISREG(st.st_mode) &&
          MatchesMarkLoosely(st, mark)) {
        move.source_stat = st;
        return CopyState::kReserved;
      }
      return CopyState::kNotACopy;
    }
  }

  // A record beside the target, where the file system keeps no attributes.
  const SplitPath to = Split(target);
  move.record = to.folder + "/" + kMoveRecordPrefix + RecordKey(to.name);
  Fd record(OpenPath(move.record, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat record_stat {};
  std::string named;
  if (record.get() < 0 || ::fstat(record.get(), &record_stat) != 0 || !S_ISREG(record_stat.st_mode))
    return CopyState::kNotACopy;
  const std::optional<std::string> text = ReadSmall(record.get(), kMarkLimit);
  if (!text || !ParseRecord(*text, mark, named) || named != to.name) return CopyState::kNotACopy;
  if (mark.source != full)
    return MarkedSourceIsGone(mark) ? CopyState::kRecordSourceGone : CopyState::kNotACopy;
  return CheckCompleteCopy(source, mark, false, move, CopyState::kRecordedCopy,
                           CopyState::kRecordSourceGone);
}

// Makes the empty hidden copy in dir, marked from the start, so that a copy a killed move
// leaves half-made is known for what it is (RemoveLeftoverCopies), and write-locked while
// this move lives, so that it is not taken for one left behind (without locks here, a later
// run keeps it). Where the file system makes unnamed files (O_TMPFILE), the copy is given its
// hidden name only once it carries both: killed before, it vanishes with the process. Else it
// is created under that name (O_EXCL) and marked right after. -1 when it cannot be made, and
// also when the file system keeps no attributes (refused then says so, and nothing was made):
// such a copy needs its record first.
Fd CreateCopy(int dir, const std::string& source, const struct stat& st, std::string& name,
              bool& refused) {
  refused = false;
  Fd out(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (out.get() >= 0) {
    (void)share_lock::Take(out.get(), F_WRLCK);
    if (!SetMark(out.get(), source, st) && AttributesRefusedErrno(errno)) {
      refused = true;
      return Fd();
    }
    // An unnamed file is linked through its /proc entry: linkat with AT_EMPTY_PATH would need
    // a privilege that an ordinary user lacks.
    const std::string self = "/proc/self/fd/" + std::to_string(out.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
      name = TemporaryName();
      if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return out;
      if (errno != EEXIST) break;
    }
    out.Reset(-1);
  } else if (AttributesRefused(dir)) {
    // Without unnamed files, the question is asked of the folder before anything is made.
    refused = true;
    return Fd();
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryName();
    out.Reset(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() >= 0) {
      (void)share_lock::Take(out.get(), F_WRLCK);
      (void)SetMark(out.get(), source, st);
      return out;
    }
    if (errno != EEXIST) break;
  }
  return Fd();
}

// Looks at one record in dir and removes what its killed move left that provably holds
// nothing of anyone's: the hidden copy, when every byte of it is at its place in the source,
// which is still there, unchanged; a reservation at the target; and then the record itself,
// unless the target may be the complete copy of a source still there (FinishInterruptedMove
// decides about that one). Returns how many hidden copies and reservations were removed.
std::size_t CleanRecord(int dir, const std::string& record_name) {
  Fd record(::openat(dir, record_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat record_stat {};
  if (record.get() < 0 || ::fstat(record.get(), &record_stat) != 0 || !S_ISREG(record_stat.st_mode))
    return 0;
  MoveMark mark;
  std::string target_name;
  const std::optional<std::string> text = ReadSmall(record.get(), kMarkLimit);
  const std::string key = record_name.substr(std::strlen(kMoveRecordPrefix));
  if (!text || !ParseRecord(*text, mark, target_name) || RecordKey(target_name) != key) return 0;
  Fd source(OpenPath(mark.source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat source_stat {};
  const bool intact = source.get() >= 0 && ::fstat(source.get(), &source_stat) == 0 &&
                      S_ISREG(source_stat.st_mode) && MatchesMarkLoosely(source_stat, mark);
  const bool owner_ok =
      record_stat.st_uid == ::geteuid() || (intact && record_stat.st_uid == source_stat.st_uid);
  if (!owner_ok) return 0;
  std::size_t removed = 0;

  const std::string copy_name = kMoveCopyPrefix + key;
  Fd copy(::openat(dir, copy_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (copy.get() >= 0) {
    // Without the source as it was, the copy may hold what nothing else does.
    struct stat copy_stat {};
    if (!intact || ::fstat(copy.get(), &copy_stat) != 0 || !S_ISREG(copy_stat.st_mode) ||
        (copy_stat.st_uid != record_stat.st_uid && copy_stat.st_uid != source_stat.st_uid) ||
        !share_lock::Take(copy.get(), F_RDLCK) || !IsPrefixOf(copy.get(), source.get()))
      return 0;
    if (::unlinkat(dir, copy_name.c_str(), 0) != 0) return 0;
    ++removed;
  }

  Fd target(::openat(dir, target_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat target_stat {};
  if (target.get() >= 0 && ::fstat(target.get(), &target_stat) == 0 &&
      S_ISREG(target_stat.st_mode)) {
    MoveMark reserved;
    const std::optional<std::string> held =
        static_cast<std::size_t>(target_stat.st_size) < kMarkLimit && LooksReserved(target.get())
            ? ReadSmall(target.get(), kMarkLimit)
            : std::nullopt;
    if (held && ParseReservation(*held, reserved) && reserved.source == mark.source &&
        target_stat.st_uid == record_stat.st_uid) {
      if (::unlinkat(dir, target_name.c_str(), 0) == 0) ++removed;
    } else if (intact && target_stat.st_size == source_stat.st_size) {
      return removed;  // perhaps the complete copy: the record stays for FinishInterruptedMove
    }
  }
  (void)::unlinkat(dir, record_name.c_str(), 0);
  return removed;
}

// Writes the record of a move before its hidden copy exists, so that nothing the move makes
// is ever unnamed by it. A record already there for this target is a killed move's: what it
// left is cleaned first; one that stays (a live move of the same name) refuses this move.
bool WriteRecord(int dir, const std::string& record_name, const std::string& text, int& error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd record(::openat(dir, record_name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (record.get() >= 0) {
      if (posix_io::WriteFully(record.get(), text.data(), text.size()) == 0 &&
          ::close(record.Release()) == 0)
        return true;
      error = errno;
      (void)::unlinkat(dir, record_name.c_str(), 0);
      return false;
    }
    error = errno;
    if (error != EEXIST) return false;
    (void)CleanRecord(dir, record_name);
  }
  return false;
}

// The move across file systems: the copy is made under a hidden name (the scanner never
// lists it, and nobody takes it for the file), made durable, and only then given the
// target's name; the source goes last. Killed at any point, the source is still there; what
// may be left is the hidden copy or, after the rename, a second complete file, both marked
// (an attribute, or a record beside them).
// The target's folder is opened for its path only: a folder that may be written and
// searched but not read takes the move as it takes mv's.
MoveAttempt CopyThenRemove(const PathAt& from, const std::string& source,
                           const struct stat& source_stat, const std::string& target, int& error) {
  const SplitPath to = Split(target);
  if (to.name.empty()) {
    error = EISDIR;
    return MoveAttempt::kFailed;
  }
  Fd in(::openat(from.Dir(), from.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) {
    error = errno;
    return MoveAttempt::kNotTheSource;
  }
  struct stat st {};
  // The file opened must be the one that was examined, as it was.
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !(IdentityOfStat(st) == IdentityOfStat(source_stat)))
    return MoveAttempt::kNotTheSource;
  // Opened for reading, so that the same descriptor syncs it; a folder that may not be read
  // (mode 0333) is opened for its path only, and synced through its file system.
  const PathAt folder_at(to.folder);
  Fd dir(folder_at.Ok()
             ? ::openat(folder_at.Dir(), folder_at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
             : -1);
  const bool readable = dir.get() >= 0;
  if (!readable && folder_at.Ok() && errno == EACCES)
    dir.Reset(::openat(folder_at.Dir(), folder_at.Name(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto sync_folder = [&](int on_it) {
    return readable ? ::fsync(dir.get()) == 0 : SyncFolderAt(dir.get(), ".", on_it);
  };
  if (dir.get() < 0) {
    error = folder_at.Ok() ? errno : folder_at.Error();
    return error == ENOENT || error == ENOTDIR ? MoveAttempt::kNoFolder : MoveAttempt::kFailed;
  }
  struct stat existing {};
  if (::fstatat(dir.get(), to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    error = EEXIST;
    return MoveAttempt::kTargetTaken;
  }
  const std::string full = FullPath(source);

  // Where the file system keeps no attributes, the record comes first, and names the copy.
  std::string record_name, temp_name;
  Fd out;
  bool refused = MarkText(full, st).size() > kLongestAttributeMark;
  if (!refused) out.Reset(CreateCopy(dir.get(), source, st, temp_name, refused).Release());
  if (refused && !full.empty()) {
    const std::string key = RecordKey(to.name);
    record_name = kMoveRecordPrefix + key;
    if (!WriteRecord(dir.get(), record_name, RecordText(full, st, to.name), error))
      return MoveAttempt::kFailed;
    temp_name = kMoveCopyPrefix + key;
    out.Reset(::openat(dir.get(), temp_name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() >= 0) (void)share_lock::Take(out.get(), F_WRLCK);
  }
  const auto drop_record = [&] {
    if (!record_name.empty()) (void)::unlinkat(dir.get(), record_name.c_str(), 0);
  };
  if (out.get() < 0) {
    error = errno;
    drop_record();
    return MoveAttempt::kFailed;
  }
  Pass(Step::kMoveCopyCreated, target);

  bool ok = CopyContent(in.get(), out.get());
  if (!ok) error = errno;
  Pass(Step::kMoveCopyFilled, target);
  if (ok) {
    // Ownership only when allowed (as root); a file we cannot give away stays ours. The test
    // is there because glibc's fortified headers refuse a (void) discard of the result.
    if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) {
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = Kept(::fchmod(out.get(), st.st_mode & 07777)) && Kept(::futimens(out.get(), times)) &&
         ::fsync(out.get()) == 0;
    if (!ok) error = errno;
    Pass(Step::kMoveCopySynced, target);
  }
  // A second descriptor stays open to take the mark off at the end (and keeps the lock);
  // the checked close still reports what a network file system only reports on close.
  // Without it the mark stays, naming a source that will be gone, which is harmless
  // (FinishInterruptedMove).
  Fd copy(ok ? ::dup(out.get()) : -1);
  if (::close(out.Release()) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok) {
    ok = RenameNoReplace(dir.get(), temp_name.c_str(), dir.get(), to.name.c_str(),
                         ReservationText(full, st), target, error);
    Pass(Step::kMoveCopyNamed, target);
  }
  if (!ok) {
    (void)::unlinkat(dir.get(), temp_name.c_str(), 0);
    drop_record();
    return MoveAttempt::kFailed;
  }
  const bool named = sync_folder(copy.get());
  if (!named) error = errno;
  Pass(Step::kMoveTargetFolderSynced, target);
  bool removed = false;
  if (named) {
    removed = ::unlinkat(from.Dir(), from.Name(), 0) == 0;
    if (!removed) error = errno;
    Pass(Step::kMoveSourceRemoved, source);
  }
  if (!removed) {
    // The copy must not stay beside the source: remove it, so the file exists once.
    (void)::unlinkat(dir.get(), to.name.c_str(), 0);
    (void)sync_folder(copy.get());
    drop_record();
    return MoveAttempt::kFailed;
  }
  // The mark goes at once: killed before this, a later run meets a mark naming a source that
  // is gone, and only clears it. The source's folder is synced after, so that a power cut
  // may bring the source back beside its copy (both whole), never take both.
  if (!record_name.empty()) {
    drop_record();
  } else if (copy.get() >= 0) {
    RemoveMark(copy.get());
  }
  Pass(Step::kMoveMarkRemoved, target);
  (void)SyncFolder(Split(source).folder, in.get());
  Pass(Step::kMoveSourceFolderSynced, source);
  error = 0;
  return MoveAttempt::kMoved;
}

// The move, telling why it found no way, with the errno of the step that refused in error.
// tell_refusal: whether a rename refused for a taken target or a missing folder passes its
// step, as every rename tried does for the plain move; a caller that then looks closer and
// may try again passes none until it has decided.
// seen: the caller's look at the source, just made, found the file expected (see
// TryMoveFileNoReplace).
MoveAttempt AttemptMove(const std::string& source, const std::string& target,
                        const std::optional<FileIdentity>& expected, bool tell_refusal, int& error,
                        bool seen = false) {
  error = 0;
  const PathAt from(source);
  if (!from.Ok()) {
    error = from.Error();
    return MoveAttempt::kNotTheSource;
  }
  struct stat st {};
  // The look at the source: true when it is a regular file and, where one is expected, that
  // very file, unchanged.
  const auto still_the_source = [&] {
    if (::fstatat(from.Dir(), from.Name(), &st, 0) != 0) {
      error = errno;
      return false;
    }
    // Another file under the source's name, or this one written to since it was read, is not
    // the file the target was chosen for.
    return S_ISREG(st.st_mode) && (!expected || IdentityOfStat(st) == *expected);
  };
  const bool looked = seen && expected.has_value();
  if (!looked && !still_the_source()) return MoveAttempt::kNotTheSource;
  if (target.empty()) {
    error = ENOENT;
    return MoveAttempt::kFailed;
  }
  const PathAt to(target);
  int reason = to.Ok() ? 0 : to.Error();
  if (to.Ok()) {
    if (::renameat2(from.Dir(), from.Name(), to.Dir(), to.Name(), RENAME_NOREPLACE) == 0) {
      Pass(Step::kMoveRenamed, target);
      return MoveAttempt::kMoved;
    }
    reason = errno;
    if (reason == EINVAL || reason == ENOSYS) {
      // The reservation names the source as it stands: looked at here, where the caller's
      // look said only which file it was.
      if (looked && !still_the_source()) return MoveAttempt::kNotTheSource;
      const MoveAttempt attempt =
          ReserveAndRename(from.Dir(), from.Name(), to.Dir(), to.Name(),
                           ReservationText(FullPath(source), st), target, error);
      if (attempt == MoveAttempt::kMoved || attempt == MoveAttempt::kFailed || tell_refusal)
        Pass(Step::kMoveRenamed, target);
      return attempt;
    }
  }
  // Across file systems the copy looks at the target's folder and name before it begins, and
  // copies the source's mode and times, which only a look here gives.
  if (reason == EXDEV) {
    if (looked && !still_the_source()) return MoveAttempt::kNotTheSource;
    return CopyThenRemove(from, source, st, target, error);
  }
  // The rename changed nothing. (ENOENT may also mean that the source went since it was
  // looked at; a closer look finds that too.)
  error = reason;
  MoveAttempt attempt = MoveAttempt::kFailed;
  if (reason == EEXIST) attempt = MoveAttempt::kTargetTaken;
  if (reason == ENOENT || reason == ENOTDIR) attempt = MoveAttempt::kNoFolder;
  if (attempt == MoveAttempt::kFailed || tell_refusal) Pass(Step::kMoveRenamed, target);
  return attempt;
}

bool IsFinishable(CopyState state) {
  return state == CopyState::kFinishable || state == CopyState::kTwoNames ||
         state == CopyState::kReserved || state == CopyState::kRecordedCopy;
}

}  // namespace

MoveAttempt TryMoveFileNoReplace(const std::string& source, const std::string& target,
                                 const std::optional<FileIdentity>& expected, int* error_number,
                                 bool expected_seen) {
  int error = 0;
  const MoveAttempt attempt = AttemptMove(source, target, expected, false, error, expected_seen);
  if (error_number != nullptr) *error_number = error;
  return attempt;
}

MoveResult MoveFileNoReplace(const std::string& source, const std::string& target,
                             const std::optional<FileIdentity>& expected, int* error_number) {
  int error = 0;
  const MoveAttempt attempt = AttemptMove(source, target, expected, true, error);
  if (error_number != nullptr) *error_number = error;
  return attempt == MoveAttempt::kMoved ? MoveResult::kMoved : MoveResult::kFailed;
}

bool CanFinishInterruptedMove(const std::string& source, const std::string& target) {
  InterruptedMove move;
  return IsFinishable(CheckInterruptedMove(source, target, move));
}

bool FinishInterruptedMove(const std::string& source, const std::string& target) {
  InterruptedMove move;
  const CopyState state = CheckInterruptedMove(source, target, move);
  switch (state) {
    case CopyState::kNotACopy:
      return false;
    case CopyState::kSourceGone:
      RemoveMark(move.target.get());
      return false;
    case CopyState::kRecordSourceGone:
      (void)UnlinkPath(move.record);
      return false;
    case CopyState::kReservationAbandoned:
      // Nothing but this tool's own text, for a move that can no longer happen.
      (void)UnlinkPath(target);
      return false;
    case CopyState::kReserved: {
      // The move took the name and was stopped before its rename: take the name back, and
      // move the file, which is still the one the reservation names.
      move.target.Reset(-1);
      if (!UnlinkPath(target)) return false;
      return MoveFileNoReplace(source, target, IdentityOfStat(move.source_stat)) ==
             MoveResult::kMoved;
    }
    case CopyState::kTwoNames: {
      // The target's name is durable before the source's goes.
      const bool durable = SyncFolder(Split(target).folder, move.target.get());
      Pass(Step::kMoveTargetFolderSynced, target);
      if (!durable) return false;
      const bool removed = UnlinkPath(source);
      Pass(Step::kMoveSourceRemoved, source);
      if (!removed) return false;
      (void)SyncFolder(Split(source).folder, move.target.get());
      Pass(Step::kMoveSourceFolderSynced, source);
      return true;
    }
    case CopyState::kFinishable:
    case CopyState::kRecordedCopy:
      break;
  }
  // The copy may have been killed before its name reached the disk: make sure it did before
  // the only other copy goes.
  const bool durable =
      ::fsync(move.target.get()) == 0 && SyncFolder(Split(target).folder, move.target.get());
  Pass(Step::kMoveTargetFolderSynced, target);
  if (!durable) return false;
  // The name must still lead to the file that was checked, not one put there since.
  struct stat now {};
  if (!StatPath(source, now) || now.st_dev != move.source_stat.st_dev ||
      now.st_ino != move.source_stat.st_ino)
    return false;
  const bool removed = UnlinkPath(source);
  Pass(Step::kMoveSourceRemoved, source);
  if (!removed) return false;
  // In the order the move itself keeps (CopyThenRemove).
  if (state == CopyState::kRecordedCopy) {
    (void)UnlinkPath(move.record);
  } else {
    RemoveMark(move.target.get());
  }
  Pass(Step::kMoveMarkRemoved, target);
  (void)SyncFolder(Split(source).folder, move.source.get());
  Pass(Step::kMoveSourceFolderSynced, source);
  return true;
}

std::size_t RemoveLeftoverCopies(const std::string& folder) {
  const int opened = OpenPath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return 0;
  DIR* listing = ::fdopendir(opened);
  if (listing == nullptr) {
    ::close(opened);
    return 0;
  }
  const std::string_view prefix = kMoveCopyPrefix;
  const std::string_view record_prefix = kMoveRecordPrefix;
  std::vector<std::string> candidates, records;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (name.substr(0, prefix.size()) == prefix) candidates.emplace_back(name);
    if (name.substr(0, record_prefix.size()) == record_prefix) records.emplace_back(name);
  }
  const int dir = ::dirfd(listing);
  std::size_t removed = 0;
  for (const std::string& name : records) removed += CleanRecord(dir, name);
  for (const std::string& name : candidates) {
    Fd copy(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat copy_stat {};
    MoveMark mark;
    if (copy.get() < 0 || ::fstat(copy.get(), &copy_stat) != 0 || !S_ISREG(copy_stat.st_mode) ||
        !ReadMark(copy.get(), mark) || mark.source[0] != '/')
      continue;
    // The source must still hold everything the copy could: the very file that was copied,
    // unchanged, and not the copy itself under another name.
    struct stat st {};
    if (!StatPath(mark.source, st) || !S_ISREG(st.st_mode) || !MatchesMark(st, mark) ||
        (st.st_dev == copy_stat.st_dev && st.st_ino == copy_stat.st_ino) ||
        (copy_stat.st_uid != st.st_uid && copy_stat.st_uid != ::geteuid()))
      continue;
    // A move making this copy right now holds its write lock.
    if (!share_lock::Take(copy.get(), F_RDLCK)) continue;
    // Every byte of it must be at its place in the source: a copy someone wrote to since is
    // theirs now.
    const Fd source(OpenPath(mark.source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (source.get() < 0 || ::fstat(source.get(), &opened) != 0 || !MatchesMark(opened, mark) ||
        !IsPrefixOf(copy.get(), source.get()))
      continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace morvelin
