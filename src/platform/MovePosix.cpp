#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "platform/FileSystem.h"

namespace morvelin {

namespace {

// Closes a descriptor when it goes; Release() hands it over to an explicit, checked close.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct SplitPath {
  std::string folder;  // "." when the path has no "/"
  std::string name;
};

SplitPath Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool WriteAll(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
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
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

// Gives the file at from_name the name to_name in the same folder, never replacing
// anything. Some file systems lack RENAME_NOREPLACE; a hard link refuses an existing name
// just as well.
bool RenameNoReplace(int from_dir, const char* from_name, int to_dir, const char* to_name) {
  if (::renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(from_dir, from_name, to_dir, to_name, 0) != 0) return false;
  if (::unlinkat(from_dir, from_name, 0) == 0) return true;
  // The file now has both names; keep the old one, as nothing may be replaced or lost.
  (void)::unlinkat(to_dir, to_name, 0);
  return false;
}

std::string TemporaryName() {
  static std::mt19937_64 generator{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, ".morvelin-move-%012llx",
                static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
  return text;
}

// The move across file systems: the copy is made under a hidden name (the scanner never
// lists it, and nobody takes it for the file), made durable, and only then given the
// target's name; the source goes last. Killed at any point, the source is still there; what
// may be left is the hidden copy or, after the rename, a second complete file.
MoveResult CopyThenRemove(const std::string& source, const struct stat& source_stat,
                          const std::string& target) {
  const SplitPath to = Split(target);
  if (to.name.empty()) return MoveResult::kFailed;
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) return MoveResult::kFailed;
  struct stat st {};
  // The file opened must be the one that was examined.
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != source_stat.st_dev ||
      st.st_ino != source_stat.st_ino)
    return MoveResult::kFailed;
  Fd dir(::open(to.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return MoveResult::kFailed;
  struct stat existing {};
  if (::fstatat(dir.get(), to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    return MoveResult::kFailed;

  std::string temp_name;
  Fd out;
  for (int attempt = 0; attempt < 100 && out.get() < 0; ++attempt) {
    temp_name = TemporaryName();
    out.Reset(::openat(dir.get(), temp_name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0 && errno != EEXIST) return MoveResult::kFailed;
  }
  if (out.get() < 0) return MoveResult::kFailed;

  bool ok = CopyContent(in.get(), out.get());
  if (ok) {
    // Ownership only when allowed (as root); a file we cannot give away stays ours.
    (void)::fchown(out.get(), st.st_uid, st.st_gid);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::fchmod(out.get(), st.st_mode & 07777) == 0 && ::futimens(out.get(), times) == 0 &&
         ::fsync(out.get()) == 0;
  }
  ok = (::close(out.Release()) == 0) && ok;
  if (ok) ok = RenameNoReplace(dir.get(), temp_name.c_str(), dir.get(), to.name.c_str());
  if (!ok) {
    (void)::unlinkat(dir.get(), temp_name.c_str(), 0);
    return MoveResult::kFailed;
  }
  if (::fsync(dir.get()) != 0 || ::unlink(source.c_str()) != 0) {
    // The copy must not stay beside the source: remove it, so the file exists once.
    (void)::unlinkat(dir.get(), to.name.c_str(), 0);
    (void)::fsync(dir.get());
    return MoveResult::kFailed;
  }
  const SplitPath from = Split(source);
  Fd source_dir(::open(from.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (source_dir.get() >= 0) (void)::fsync(source_dir.get());
  return MoveResult::kMoved;
}

}  // namespace

MoveResult MoveFileNoReplace(const std::string& source, const std::string& target) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return MoveResult::kFailed;
  if (target.empty()) return MoveResult::kFailed;
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return MoveResult::kMoved;
  if (errno == EXDEV) return CopyThenRemove(source, st, target);
  if (errno == EINVAL || errno == ENOSYS) {
    // No RENAME_NOREPLACE here: link and unlink give the same guarantee.
    if (::link(source.c_str(), target.c_str()) == 0) {
      if (::unlink(source.c_str()) == 0) return MoveResult::kMoved;
      (void)::unlink(target.c_str());
      return MoveResult::kFailed;
    }
    if (errno == EXDEV) return CopyThenRemove(source, st, target);
  }
  return MoveResult::kFailed;
}

}  // namespace morvelin
