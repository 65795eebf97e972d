#include "platform/FolderListing.h"
#include "platform/StatIdentity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/Error.h"
#include "platform/PathAt.h"
#include "platform/PosixIo.h"

namespace morvelin {

namespace {

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The failures that say nothing about the folder but everything about this process: the
// next folder would fail the same way, so the walk must not go on as if it were empty.
bool OutOfResources(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM;
}

FolderId IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Sorts an entry by what it leads to once links are followed.
void Classify(const struct stat& st, FolderEntry& entry) {
  if (S_ISDIR(st.st_mode)) {
    entry.is_folder = true;
  } else if (S_ISREG(st.st_mode)) {
    entry.length = static_cast<std::uint64_t>(st.st_size);
    entry.stamp = StampOfStat(st);
  } else {
    entry.is_system = true;
  }
}

class PosixFolderListing final : public FolderListing {
 public:
  PosixFolderListing(const std::string& path, FolderId identity)
      : path_(path), identity_(identity) {}
  PosixFolderListing(const PosixFolderListing&) = delete;
  PosixFolderListing& operator=(const PosixFolderListing&) = delete;
  ~PosixFolderListing() override {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  // Takes over the descriptor: from here on the destructor closes it.
  void Adopt(DIR* dir) { dir_ = dir; }

  FolderId Identity() const override { return identity_; }
  int Error() const override { return error_; }

  bool Next(FolderEntry& entry, bool want_length) override {
    for (;;) {
      errno = 0;
      const struct dirent* d = ::readdir(dir_);
      if (d == nullptr) {
        // Any other read error in the middle of a folder ends its listing like its end
        // does (the folder was removed meanwhile, or the disk cannot give the rest), and
        // is kept: what came after it is missing.
        if (OutOfResources(errno)) ThrowFileError(kCannotRead, path_, errno);
        if (errno != 0) Miss(errno);
        return false;
      }
      if (IsDotOrDotDot(d->d_name)) continue;

      entry.name.assign(d->d_name);
      entry.is_folder = false;
      entry.is_hidden = d->d_name[0] == '.';
      entry.is_system = false;
      entry.length = 0;
      entry.stamp = {};
      length_pending_ = false;

      switch (d->d_type) {
        case DT_DIR:
          // No stat: which folder it is shows only once it is opened (d_ino does not name
          // it, see FolderId).
          entry.is_folder = true;
          return true;
        case DT_REG:
          if (want_length) {
            if (!StatFollowing(entry)) entry.is_system = true;
          } else {
            length_pending_ = true;
          }
          return true;
        case DT_LNK:
        case DT_UNKNOWN:
          // The kind is only known once the link is followed; a dangling or looping link
          // (or an entry gone meanwhile) is neither a file nor a folder.
          if (!StatFollowing(entry)) entry.is_system = true;
          return true;
        default:  // FIFO, socket, character or block device
          entry.is_system = true;
          return true;
      }
    }
  }

  bool TakeLength(FolderEntry& entry) override {
    if (!length_pending_) return !entry.is_folder && !entry.is_system;
    length_pending_ = false;
    const bool file = StatFollowing(entry) && !entry.is_folder && !entry.is_system;
    if (!file) entry.is_system = true;  // gone or no longer a file
    return file;
  }

 private:
  bool StatFollowing(FolderEntry& entry) {
    struct stat st {};
    if (::fstatat(::dirfd(dir_), entry.name.c_str(), &st, 0) != 0) {
      const int reason = errno;
      if (OutOfResources(reason)) ThrowFileError(kCannotRead, path_ + entry.name, reason);
      // Gone since it was listed, or a link to nothing: nothing is missed; nor is anything
      // by a hidden entry, which no walk lists. Anything else (no search permission on the
      // folder, an I/O error, links too deep) hides what the entry is.
      if (reason != ENOENT && reason != ENOTDIR && !entry.is_hidden) Miss(reason);
      return false;
    }
    Classify(st, entry);
    return true;
  }

  void Miss(int error_number) {
    if (error_ == 0) error_ = error_number;
  }

  std::string path_;  // as opened, for error texts
  FolderId identity_;
  int error_ = 0;
  DIR* dir_ = nullptr;
  bool length_pending_ = false;
};

[[noreturn]] void ThrowOpenError(const std::string& path, int error_number) {
  ThrowFileError(kCannotOpen, path, error_number);
}

}  // namespace

std::unique_ptr<FolderListing> FolderListing::Open(const std::string& path, int* error_number) {
  int ignored = 0;
  int& reason = error_number != nullptr ? *error_number : ignored;
  reason = 0;
  const auto fail = [&](int error) -> std::unique_ptr<FolderListing> {
    if (OutOfResources(error)) ThrowOpenError(path, error);
    reason = error;
    return nullptr;
  };
  const PathAt at(path);
  if (!at.Ok()) return fail(at.Error());
  const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  posix_io::Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  // Made before the descriptor becomes a DIR, so that a failed allocation closes it.
  auto listing = std::make_unique<PosixFolderListing>(path, IdentityOf(st));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) return fail(errno);
  guard.Release();
  listing->Adopt(dir);
  return listing;
}

bool FolderIdentity(const std::string& path, FolderId& identity) {
  const PathAt at(path);
  struct stat st {};
  if (!at.Ok() || ::fstatat(at.Dir(), at.Name(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) return false;
  identity = IdentityOf(st);
  return true;
}

}  // namespace morvelin
