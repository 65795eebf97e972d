#pragma once

// File systems for the tests: small tmpfs mounts that are always unmounted, fresh tmpfs,
// ext4, btrfs and overlayfs mounts, filling one up, and whether two folders lie on two file
// systems. Mounting needs root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "support/ChildProcess.h"

namespace morvelin::test {

// A tmpfs mounted at where (made if missing) for the object's lifetime. The destructor
// detaches it, which succeeds even while something inside is still open, so a failing test
// never leaves a mount behind.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& where, const std::string& options) : where_(where) {
    std::error_code ec;
    std::filesystem::create_directories(where, ec);
    if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      reason_ = std::strerror(errno);
    }
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string where_;
  bool mounted_ = false;
  std::string reason_;
};

// Fills the file system that holds folder until at most `room` bytes are left for others.
inline bool FillUpTo(const std::string& folder, std::size_t room) {
  const std::string filler = folder + "/.filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  off_t written = 0;
  while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
    written += static_cast<off_t>(block.size());
  const off_t keep = written > static_cast<off_t>(room) ? written - static_cast<off_t>(room) : 0;
  const bool ok = ::ftruncate(fd, keep) == 0;
  ::close(fd);
  return ok;
}

enum class Fs { kTmpfs, kExt4, kBtrfs, kOverlay };

// A file system of its own, made fresh and mounted at where for the object's lifetime (loop
// images below scratch). fill writes the first files: into the mount itself, or for
// overlayfs into its lower layer before the overlay is mounted, so that moving them copies
// them up. Mounting needs root; Ok() says whether it worked, Why() why not.
class FreshFs {
 public:
  FreshFs(Fs kind, const std::string& scratch, const std::string& where,
          const std::function<void(const std::string&)>& fill)
      : where_(where) {
    std::filesystem::create_directories(where);
    switch (kind) {
      case Fs::kTmpfs:
        mounted_ = MountTmpfs(where);
        break;
      case Fs::kExt4:
        mounted_ = MountImage(scratch, "ext4", 64, {"mkfs.ext4", "-q", "-F"});
        break;
      case Fs::kBtrfs:
        // mkfs.btrfs needs at least 114 MB.
        mounted_ = MountImage(scratch, "btrfs", 160, {"mkfs.btrfs", "-q", "-f"});
        break;
      case Fs::kOverlay: {
        layers_ = where + ".layers";
        std::filesystem::create_directories(layers_);
        if (!MountTmpfs(layers_)) break;
        layers_mounted_ = true;
        for (const char* layer : {"lower", "upper", "work"})
          std::filesystem::create_directories(layers_ + "/" + layer);
        fill(layers_ + "/lower");
        const std::string options = "lowerdir=" + layers_ + "/lower,upperdir=" + layers_ +
                                    "/upper,workdir=" + layers_ + "/work";
        mounted_ = ::mount("overlay", where.c_str(), "overlay", 0, options.c_str()) == 0;
        if (!mounted_) why_ = std::string("overlay: ") + std::strerror(errno);
        return;
      }
    }
    if (mounted_) fill(where);
  }
  FreshFs(const FreshFs&) = delete;
  FreshFs& operator=(const FreshFs&) = delete;
  ~FreshFs() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    if (layers_mounted_) ::umount2(layers_.c_str(), MNT_DETACH);
  }
  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  bool MountTmpfs(const std::string& at) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m") == 0) return true;
    why_ = std::string("tmpfs: ") + std::strerror(errno);
    return false;
  }
  bool MountImage(const std::string& scratch, const std::string& type, int megabytes,
                  std::vector<std::string> mkfs) {
    const std::string image = scratch + "/" + type + "-" + std::to_string(++images_) + ".img";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, off_t{megabytes} << 20) == 0;
    if (fd >= 0) ::close(fd);
    mkfs.push_back(image);
    if (!sized || RunProgramInChild(mkfs, scratch).code != 0) {
      why_ = mkfs[0] + " failed";
      return false;
    }
    // mount -o loop takes a free loop device and lets it go with the mount.
    if (RunProgramInChild({"mount", "-t", type, "-o", "loop", image, where_}, scratch).code != 0) {
      why_ = "mount -o loop " + image + " failed";
      return false;
    }
    return true;
  }

  std::string where_, layers_, why_;
  bool mounted_ = false, layers_mounted_ = false;
  int images_ = 0;
};

// The device of the file system that holds path; 0 when path cannot be looked at.
inline dev_t DeviceOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Whether a and b lie on two different file systems.
inline bool OnTwoFileSystems(const std::string& a, const std::string& b) {
  return DeviceOf(a) != DeviceOf(b);
}

}  // namespace morvelin::test

// Skips the test unless folders a and b lie on two file systems (a move between them copies).
#define REQUIRE_TWO_FILE_SYSTEMS(a, b)                \
  if (::morvelin::test::OnTwoFileSystems((a), (b))) { \
  } else                                              \
    GTEST_SKIP() << (a) << " and " << (b)             \
                 << " are one file system; the move across file systems is untested"
