#include "platform/StorageDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/PathAt.h"

namespace morvelin {

namespace {

// The first line of a small sysfs file, without its line break; nullopt when it cannot be read.
std::optional<std::string> FirstLine(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[256];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::string line(text, static_cast<std::size_t>(n));
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

unsigned NumberIn(const std::string& path) {
  const std::optional<std::string> line = FirstLine(path);
  if (!line || line->empty()) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(line->c_str(), &end, 10);
  return *end == '\0' && value < 1u << 20 ? static_cast<unsigned>(value) : 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The last piece of what a link points to ("" when path is no link).
std::string LinkTarget(const std::string& path) {
  char target[512];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string text(target, static_cast<std::size_t>(n));
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

unsigned EntriesIn(const std::string& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return 0;
  unsigned count = 0;
  while (const dirent* e = ::readdir(dir.get()))
    if (e->d_name[0] != '.') ++count;
  return count;
}

// The folder's name in /sys/block ("nvme0n1", "vda", "sda").
std::string NameOf(const std::string& folder) {
  char resolved[4096];
  if (::realpath(folder.c_str(), resolved) == nullptr) return {};
  const std::string path(resolved);
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

StorageDevice StorageDeviceAt(const std::string& sysfs_folder) {
  StorageDevice device;
  // A partition has no queue of its own: its disk, the folder above, has it.
  std::string disk = sysfs_folder;
  if (Exists(disk + "/partition")) disk += "/..";
  if (!Exists(disk + "/queue/rotational")) return device;
  device.known = true;
  device.rotational = NumberIn(disk + "/queue/rotational") != 0;
  device.queue_depth = NumberIn(disk + "/queue/nr_requests");
  device.hardware_queues = EntriesIn(disk + "/mq");
  const std::string driver = LinkTarget(disk + "/device/driver");
  const std::string name = NameOf(disk);
  device.nvme = name.rfind("nvme", 0) == 0 || driver == "nvme";
  // A loop device is a file of another file system, whose device is what it goes by.
  device.virtual_disk = driver == "virtio_blk" || driver == "vbd" || name.rfind("vd", 0) == 0 ||
                        name.rfind("xvd", 0) == 0 || name.rfind("loop", 0) == 0;
  return device;
}

StorageDevice StorageDeviceOf(const std::string& folder) {
  const PathAt at(folder);
  struct stat st {};
  if (!at.Ok() || ::fstatat(at.Dir(), at.Name(), &st, 0) != 0) return {};
  // Device numbers of major 0 are the kernel's own (tmpfs, overlay, btrfs): no block device.
  if (major(st.st_dev) == 0) return {};
  return StorageDeviceAt("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                         std::to_string(minor(st.st_dev)));
}

}  // namespace morvelin
