/*
 * Opens, checks and locks each entry whose name the caller's predicate accepts, and unlinks it
 * only when every test holds. A failing entry is skipped without ending the scan. NamedWithTail
 * looks at a name's text alone.
 */
#include "platform/Leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ShareLock.h"

namespace morvelin::leftovers {

std::size_t RemoveIn(int folder, const std::function<bool(std::string_view name)>& ours) {
  // A new open of the folder gives the stream its own read position, and closedir then leaves the
  // caller's descriptor open.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!ours(entry->d_name)) continue;
    // For writing: only a descriptor open for writing can take the writer's lock.
    const int fd =
        ::openat(folder, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A symbolic link, or a FIFO that nobody reads, fails to open instead of being followed or
    // blocking the scan.
    if (fd < 0) continue;
    struct stat st {
    }, now{};
    // Still the file that was looked at when its name goes: nobody put another there.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_nlink == 1 && share_lock::Take(fd, F_WRLCK) &&
        ::fstatat(folder, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
        ::unlinkat(folder, entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

bool NamedWithTail(std::string_view name, std::string_view prefix, std::size_t length) {
  // With prefix "ab" and length 3, "ab1Zz" passes, while "ab1-z" and "ab1Z" do not.
  if (name.size() != prefix.size() + length || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

}  // namespace morvelin::leftovers
