/*
 * Walks folders by descriptor rather than by path string, then looks at, syncs, removes or renames
 * names relative to the folder reached. A relative path is checked, cut into chunks the kernel
 * accepts, and opened chunk by chunk, each from the descriptor the one before gave; openat2 is
 * tried first, and plain openat calls per level take over for the whole process once it is
 * refused. Failures travel as -1 with errno through the helpers and become a handle that carries
 * the error. Removals and moves look at the entry first and act only on the file expected.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>
#include <utility>

#include "platform/HeldFolder.h"
#include "platform/PathAt.h"
#include "platform/StatIdentity.h"
#include "platform/Steps.h"

namespace morvelin {

namespace {

// Whether the kernel has openat2; a kernel (or a sandbox) without it gets the same
// guarantee one level at a time.
std::atomic<bool> openat2_missing{false};

// One level, never a link: a folder opened for reading (so that it can be synced), or, where
// it may be entered but not read, a path descriptor checked to be a folder.
int OpenLevel(int dir, const char* piece) {
  // A link, a file and a missing level all fail here; the branches below sort out which it was, so
  // that callers see the same errno values as from openat2.
  int fd = ::openat(dir, piece, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno == ENOTDIR) {
    // O_DIRECTORY answers before O_NOFOLLOW does: a link is told apart from a file here.
    struct stat st {};
    // Rewriting errno matters to LinkInTheWay, which knows a link only by ELOOP; a plain file
    // keeps ENOTDIR and counts as missing.
    errno = ::fstatat(dir, piece, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP
                                                                                        : ENOTDIR;
    return -1;
  }
  if (errno != EACCES) return -1;
  // O_PATH with O_NOFOLLOW opens a link itself rather than refusing it: fstat tells.
  fd = ::openat(dir, piece, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    // st starts zeroed, so when fstat itself failed this yields ENOTDIR. The reason is put into
    // errno after the close, which may change errno.
    const int reason = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    ::close(fd);
    errno = reason;
    return -1;
  }
  return fd;
}

// The pieces of chunk one at a time. -1 with errno set.
int OpenLevels(int dir, const std::string& chunk) {
  // dir belongs to the caller and is never closed here; every other descriptor at takes on is
  // closed once the next level has been opened from it, or has failed to.
  int at = dir;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = chunk.find('/', start);
    const std::string piece =
        chunk.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Empty pieces and "." are skipped, so "a//./b" opens just "a" and then "b".
    if (!piece.empty() && piece != ".") {
      const int next = OpenLevel(at, piece.c_str());
      const int reason = errno;
      if (at != dir) ::close(at);
      if (next < 0) {
        errno = reason;
        return -1;
      }
      at = next;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // If no piece moved down (a chunk such as "."), a new descriptor is opened, because the caller
  // will close what it gets and must not close dir that way.
  return at == dir ? ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : at;
}

// chunk (shorter than PATH_MAX) below dir with no link anywhere in it. -1 with errno set.
int OpenChunk(int dir, const std::string& chunk, bool last) {
  if (!openat2_missing) {
    // Zeroed first: the kernel refuses a nonzero mode when nothing is being created.
    open_how how{};
    // A chunk in the middle is only passed through, so O_PATH is enough and needs no read
    // permission; the last is opened for reading so that fsync works on it.
    how.flags = static_cast<std::uint64_t>((last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, dir, chunk.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // The final folder may allow entry but not reading. A path descriptor still serves for lookups
    // below it, and Sync copes with it.
    if (errno == EACCES && last) {
      how.flags = static_cast<std::uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC);
      const long path_fd = ::syscall(SYS_openat2, dir, chunk.c_str(), &how, sizeof how);
      if (path_fd >= 0) return static_cast<int>(path_fd);
    }
    // Only these three mean that the call itself is not available: no such call, a sandbox
    // forbidding it, or a structure the kernel does not accept. Any other errno is a real answer
    // about the path and is returned without a second attempt.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
    openat2_missing = true;
  }
  return OpenLevels(dir, chunk);
}

// The pieces of rel in chunks shorter than PATH_MAX, each ending where a piece does.
std::vector<std::string> Chunks(std::string_view rel) {
  // With PATH_MAX at 4096, a rel of 5000 characters with slashes at 4000 and 4200 gives a first
  // chunk of 4000 characters and, once the slash is dropped, a second of 999.
  std::vector<std::string> chunks;
  while (!rel.empty()) {
    std::size_t end = rel.size();
    if (end >= PATH_MAX) {
      // The search starts at PATH_MAX - 2, so a chunk cut at a slash has room for its closing NUL.
      const std::size_t slash = rel.rfind('/', PATH_MAX - 2);
      // A single piece too long to cut at a slash is taken at PATH_MAX characters, which the
      // kernel refuses as too long, so no shortened name is ever opened.
      end = slash == std::string_view::npos || slash == 0 ? PATH_MAX : slash;
    }
    chunks.emplace_back(rel.substr(0, end));
    rel.remove_prefix(end);
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  }
  return chunks;
}

}  // namespace

// A NUL has to be refused because the system calls take C strings and would stop at it, opening a
// shorter path than the one checked.
bool IsPlainRelative(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos || (!rel.empty() && rel.front() == '/'))
    return false;
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    // Whole pieces are compared: "a/../b" is refused, while "a..b" and "..." are ordinary names.
    if (rel.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Takes ownership of fd. If fstat fails the handle stays Ok, with device and inode left at zero.
HeldFolder::HeldFolder(int fd, int error) : fd_(fd), error_(error) {
  if (fd_ < 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
  }
}

bool HeldFolder::IsMissing() const { return fd_ < 0 && (error_ == ENOENT || error_ == ENOTDIR); }

bool HeldFolder::LinkInTheWay() const { return fd_ < 0 && error_ == ELOOP; }

// The source is left with -1, so just one of the two handles closes the descriptor.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      device_(other.device_),
      inode_(other.inode_) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

HeldFolder::~HeldFolder() { Close(); }

void HeldFolder::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HeldFolder HeldFolder::Open(const std::string& path) {
  const PathAt at(path);
  if (!at.Ok()) return Failed(at.Error());
  int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without read permission the folder can still be held by a path descriptor.
  if (fd < 0 && errno == EACCES)
    fd = ::openat(at.Dir(), at.Name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(errno);
  return HeldFolder(fd, 0);
}

// Applies to the whole process. After true, the next chunk tries openat2 again, and a kernel
// without it switches back to the other way.
void HeldFolder::UseOpenat2(bool use) { openat2_missing = !use; }

HeldFolder HeldFolder::Duplicate() const {
  // A default-made or moved-from handle can have no error of its own, so EBADF stands in; a failed
  // one passes its reason on.
  if (fd_ < 0) return Failed(error_ == 0 ? EBADF : error_);
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? Failed(errno) : HeldFolder(fd, 0);
}

HeldFolder HeldFolder::Below(std::string_view rel) const {
  if (fd_ < 0) return Failed(error_ == 0 ? EBADF : error_);
  if (!IsPlainRelative(rel)) return Failed(EINVAL);
  const std::vector<std::string> chunks = Chunks(rel);
  if (chunks.empty()) return Duplicate();
  int at = fd_;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const int next = OpenChunk(at, chunks[i], i + 1 == chunks.size());
    const int reason = errno;
    // The previous chunk's descriptor is done with, but fd_ still belongs to this handle. errno
    // was saved above because this close may change it.
    if (at != fd_) ::close(at);
    if (next < 0) return Failed(reason);
    at = next;
  }
  return HeldFolder(at, 0);
}

HeldFolder HeldFolder::MakeBelow(std::string_view rel, std::vector<std::string>* made) const {
  HeldFolder whole = Below(rel);
  // Only ENOENT leads to making folders; a link or a file in the way is returned as it is. When
  // everything exists already, made gets nothing.
  if (whole.Ok() || whole.Error() != ENOENT) return whole;
  // A level is missing: go down one piece at a time, making what is not there.
  HeldFolder at = Duplicate();
  for (std::size_t start = 0; at.Ok() && start <= rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string piece(rel.substr(start, end - start));
    if (!piece.empty() && piece != ".") {
      bool made_here = false;
      // Making first and opening after leaves no gap between a check and the mkdir. EEXIST may
      // stand for a folder, a file or a link, and OpenLevel decides which, refusing the last two.
      if (::mkdirat(at.fd_, piece.c_str(), 0777) == 0) {
        made_here = true;
      } else if (errno != EEXIST) {
        return Failed(errno);
      }
      const int next = OpenLevel(at.fd_, piece.c_str());
      if (next < 0) return Failed(errno);
      // For "a/b/c" where only "a" existed, made receives "a/b" and then "a/b/c".
      if (made_here && made != nullptr) made->emplace_back(rel.substr(0, end));
      // The move assignment closes the level above.
      at = HeldFolder(next, 0);
    }
    start = end + 1;
  }
  return at;
}

HeldFolder::Entry HeldFolder::Look(const std::string& name) const {
  Entry entry;
  struct stat st {};
  if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.error = fd_ < 0 ? EBADF : errno;
    // An absent name is an answer, kNothing; any other failure leaves the question open, and
    // callers that want a regular file treat both as no match.
    entry.kind = entry.error == ENOENT ? Kind::kNothing : Kind::kUnknown;
    return entry;
  }
  if (S_ISREG(st.st_mode)) {
    entry.kind = Kind::kFile;
    entry.identity = IdentityOfStat(st);
    entry.links = static_cast<std::uint64_t>(st.st_nlink);
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = Kind::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = Kind::kLink;
  } else {
    entry.kind = Kind::kOther;
  }
  return entry;
}

bool HeldFolder::Sync() const {
  if (fd_ < 0) return false;
  if (::fsync(fd_) == 0) return true;
  // fsync answers EBADF for a path descriptor, so only that case is worth opening the folder again
  // for reading.
  if (errno != EBADF) return false;
  // A folder that may be entered but not read holds only a path descriptor.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void HeldFolder::SyncAll(const std::vector<HeldFolder>& folders) {
  constexpr std::size_t kAtOnce = 8;
  if (folders.size() <= 1) {
    for (const HeldFolder& folder : folders) (void)folder.Sync();
    return;
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The shared counter hands each index to one thread, so no folder is synced twice and a slow
    // one does not hold up the rest. Results are dropped: a caller who needs them uses Sync.
    for (std::size_t i = next++; i < folders.size(); i = next++) (void)folders[i].Sync();
  };
  std::vector<std::thread> threads;
  // Counting starts at 1 because the calling thread works too: three folders start two threads,
  // and twenty start seven.
  for (std::size_t t = 1; t < std::min(kAtOnce, folders.size()); ++t) threads.emplace_back(work);
  work();
  // The threads use next and folders by reference, so they must end before this returns.
  for (std::thread& thread : threads) thread.join();
}

bool HeldFolder::RemoveEmptyFolder(const std::string& name) const {
  // rmdir never follows a link in its last piece: a link there is refused (ENOTDIR).
  return fd_ >= 0 && ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

bool HeldFolder::RemoveFileIf(const std::string& name, const FileIdentity& expected) const {
  const Entry here = Look(name);
  if (here.kind != Kind::kFile || !(here.identity == expected)) return false;
  // From here on the result is true even if the sync fails: it tells that the name is gone, not
  // that its removal is durable.
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return false;
  (void)Sync();
  return true;
}

bool HeldFolder::RemoveSecondName(const std::string& name, const HeldFolder& other,
                                  const std::string& other_name,
                                  const FileIdentity& expected) const {
  const Entry here = Look(name), there = other.Look(other_name);
  // Both names must show the expected identity, and a link count of at least 2 means that the file
  // keeps another name after the unlink.
  if (here.kind != Kind::kFile || there.kind != Kind::kFile || !(here.identity == expected) ||
      !(there.identity == expected) || here.links < 2)
    return false;
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return false;
  (void)Sync();
  return true;
}

HeldFolder::Move HeldFolder::MoveTo(const std::string& name, const HeldFolder& to,
                                    const std::string& to_name, const FileIdentity& expected,
                                    const std::string& target_path, int* error_number) const {
  const Entry entry = Look(name);
  if (entry.kind != Kind::kFile || !(entry.identity == expected)) return Move::kNotTheFile;
  // A source that is not open has already come back as kNotTheFile, since Look finds kUnknown
  // there. This return leaves error_number untouched.
  if (fd_ < 0 || to.fd_ < 0) return Move::kFailed;
  if (::renameat2(fd_, name.c_str(), to.fd_, to_name.c_str(), RENAME_NOREPLACE) == 0) {
    PassStep(Step::kMoveRenamed, target_path);
    return Move::kMoved;
  }
  const int reason = errno;
  if (error_number != nullptr) *error_number = reason;
  // These say that this kind of rename is not possible here, so the step is not passed and the
  // caller can choose another way.
  if (reason == EXDEV || reason == EINVAL || reason == ENOSYS || reason == EOPNOTSUPP)
    return Move::kOtherWay;
  PassStep(Step::kMoveRenamed, target_path);
  // The step may have changed errno, so the rename's own reason is put back.
  errno = reason;
  return reason == EEXIST ? Move::kTaken : Move::kFailed;
}

}  // namespace morvelin
