#include "platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace morvelin {

namespace {

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Sorts an entry by what it leads to once links are followed.
void Classify(const struct stat& st, FolderEntry& entry) {
  if (S_ISDIR(st.st_mode)) {
    entry.is_folder = true;
    entry.device = static_cast<std::uint64_t>(st.st_dev);
    entry.inode = static_cast<std::uint64_t>(st.st_ino);
  } else if (S_ISREG(st.st_mode)) {
    entry.length = static_cast<std::uint64_t>(st.st_size);
  } else {
    entry.is_system = true;
  }
}

class PosixFolderListing final : public FolderListing {
 public:
  PosixFolderListing(DIR* dir, std::uint64_t device, bool replayable)
      : dir_(dir), device_(device), replayable_(replayable) {}
  PosixFolderListing(const PosixFolderListing&) = delete;
  PosixFolderListing& operator=(const PosixFolderListing&) = delete;
  ~PosixFolderListing() override { ::closedir(dir_); }

  bool Next(FolderEntry& entry, bool want_length) override {
    if (replay_next_ < given_.size()) {
      last_ = replay_next_++;
      entry = given_[last_].entry;
      length_pending_ = given_[last_].length_pending;
      if (want_length && length_pending_ && !TakeLength(entry)) entry.is_system = true;
      return true;
    }
    if (!ReadNext(entry, want_length)) return false;
    if (replayable_) {
      given_.push_back({entry, length_pending_});
      last_ = given_.size() - 1;
      replay_next_ = given_.size();
    }
    return true;
  }

  bool TakeLength(FolderEntry& entry) override {
    if (!length_pending_) return !entry.is_folder && !entry.is_system;
    length_pending_ = false;
    const bool file = StatFollowing(entry) && !entry.is_folder && !entry.is_system;
    if (!file) entry.is_system = true;  // gone or no longer a file: never listed again
    if (replayable_ && last_ < given_.size()) given_[last_] = {entry, false};
    return file;
  }

  bool Rewind() override {
    if (!replayable_) return false;
    replay_next_ = 0;
    length_pending_ = false;
    return true;
  }

 private:
  struct Given {
    FolderEntry entry;
    bool length_pending;
  };

  bool ReadNext(FolderEntry& entry, bool want_length) {
    for (;;) {
      // A read error in the middle of a folder ends its listing like its end does; the
      // walk has no way to report it and goes on with what it has.
      const struct dirent* d = ::readdir(dir_);
      if (d == nullptr) return false;
      if (IsDotOrDotDot(d->d_name)) continue;

      entry.name.assign(d->d_name);
      entry.is_folder = false;
      entry.is_hidden = d->d_name[0] == '.';
      entry.is_system = false;
      entry.length = 0;
      entry.device = 0;
      entry.inode = 0;
      length_pending_ = false;

      switch (d->d_type) {
        case DT_DIR:
          // No stat: the entry's inode number and the device of the folder being listed
          // name the subfolder. (For a mount point that is the folder it covers, which is
          // still one fixed identity per entry, so cycle checks keep working.)
          entry.is_folder = true;
          entry.device = device_;
          entry.inode = static_cast<std::uint64_t>(d->d_ino);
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

  bool StatFollowing(FolderEntry& entry) const {
    struct stat st {};
    if (::fstatat(::dirfd(dir_), entry.name.c_str(), &st, 0) != 0) return false;
    Classify(st, entry);
    return true;
  }

  DIR* dir_;
  std::uint64_t device_;
  bool replayable_;
  bool length_pending_ = false;
  std::vector<Given> given_;  // what Next has given, kept only when replayable
  std::size_t replay_next_ = 0;
  std::size_t last_ = 0;  // index in given_ of the entry Next returned last
};

}  // namespace

std::unique_ptr<FolderListing> FolderListing::Open(const std::string& path, bool replayable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFolderListing>(dir, static_cast<std::uint64_t>(st.st_dev),
                                              replayable);
}

bool FolderIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace morvelin
