#pragma once

// File systems for the tests: small tmpfs mounts that are always unmounted, fresh tmpfs,
// ext4, btrfs, xfs and overlayfs mounts, exFAT, FAT and NTFS loop images through their FUSE
// drivers, sshfs to a server of the test's own on 127.0.0.1, filling one up, and whether two
// folders lie on two file systems. Mounting needs root.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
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

enum class Fs { kTmpfs, kExt4, kBtrfs, kOverlay, kXfs };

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
      case Fs::kXfs:
        // mkfs.xfs needs at least 300 MB.
        mounted_ = MountImage(scratch, "xfs", 320, {"mkfs.xfs", "-q", "-f"});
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

// The FUSE drivers of file systems this machine's kernel lacks (Debian packages exfat-fuse,
// fusefat and ntfs-3g; images made with mkfs.exfat, mkfs.vfat and mkntfs).
enum class FuseFs {
  kExfat,             // exfat-fuse: no RENAME_NOREPLACE, no hard links, no extended attributes
  kFat,               // fusefat: the same
  kNtfs,              // ntfs-3g: hard links and extended attributes, no RENAME_NOREPLACE
  kNtfsIgnoreCase,    // lowntfs-3g -o ignore_case: as ntfs-3g, letter case not counted
  kNtfsWindowsNames,  // ntfs-3g -o windows_names: refuses : * ? " < > | and a trailing dot or space
};

inline const char* FuseFsName(FuseFs kind) {
  switch (kind) {
    case FuseFs::kExfat:
      return "exfat-fuse";
    case FuseFs::kFat:
      return "fusefat";
    case FuseFs::kNtfs:
      return "ntfs-3g";
    case FuseFs::kNtfsIgnoreCase:
      return "lowntfs-3g ignore_case";
    case FuseFs::kNtfsWindowsNames:
      return "ntfs-3g windows_names";
  }
  return "?";
}

// Whether letter case tells names apart on the file system.
inline bool CaseCounts(FuseFs kind) {
  return kind == FuseFs::kNtfs || kind == FuseFs::kNtfsWindowsNames;
}

// One program of a mount's making, run in scratch: false, with why saying its exit status and
// what it wrote on stderr, when it failed.
inline bool RunMountProgram(const std::vector<std::string>& argv, const std::string& scratch,
                            std::string& why) {
  const ProgramRun run = RunProgramInChild(argv, scratch);
  if (run.code == 0) return true;
  why = argv[0] + " exited " + std::to_string(run.code) + ": " + run.err;
  return false;
}

// Unmounts a FUSE mount through umount (which ends its driver), or detaches it where umount
// refuses, so that it goes as soon as nothing holds it.
inline void UnmountOrDetach(const std::string& where, const std::string& scratch) {
  if (RunProgramInChild({"umount", where}, scratch).code != 0) ::umount2(where.c_str(), MNT_DETACH);
}

// A fresh 64 MB image below scratch, formatted and mounted at where through its FUSE driver
// for the object's lifetime. The destructor unmounts it and detaches the loop device it took
// (exfat-fuse needs one). Needs root; Ok() says whether it worked, Why() why not.
class FuseMount {
 public:
  FuseMount(FuseFs kind, const std::string& scratch, const std::string& where)
      : scratch_(scratch), where_(where) {
    std::filesystem::create_directories(where);
    const std::string image = scratch + "/" + FuseFsName(kind) + ".img";
    {
      const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const bool sized = fd >= 0 && ::ftruncate(fd, off_t{64} << 20) == 0;
      if (fd >= 0) ::close(fd);
      if (!sized) {
        why_ = image + ": " + std::strerror(errno);
        return;
      }
    }
    std::vector<std::string> mkfs, mount;
    switch (kind) {
      case FuseFs::kExfat:
        mkfs = {"mkfs.exfat", image};
        break;
      case FuseFs::kFat:
        mkfs = {"mkfs.vfat", image};
        // One thread, so that requests are served in the order they came: the release of a
        // killed process's file comes after the process is reaped, and fusefat's threads may
        // serve it while the next run removes and makes that name anew. With them, a kill
        // test saw an extra entry beside the target about once in a thousand runs under load.
        mount = {"fusefat", "-s", "-o", "rw+", image, where};
        break;
      case FuseFs::kNtfs:
        mkfs = {"mkntfs", "-F", "-Q", image};
        mount = {"ntfs-3g", image, where};
        break;
      case FuseFs::kNtfsIgnoreCase:
        mkfs = {"mkntfs", "-F", "-Q", image};
        mount = {"lowntfs-3g", "-o", "ignore_case", image, where};
        break;
      case FuseFs::kNtfsWindowsNames:
        mkfs = {"mkntfs", "-F", "-Q", image};
        mount = {"ntfs-3g", "-o", "windows_names", image, where};
        break;
    }
    if (!Run(mkfs)) return;
    if (kind == FuseFs::kExfat) {
      const ProgramRun loop = RunProgramInChild({"losetup", "-f", "--show", image}, scratch);
      if (loop.code != 0) {
        why_ = "losetup: " + loop.err;
        return;
      }
      loop_ = loop.out.substr(0, loop.out.find('\n'));
      mount = {"mount.exfat-fuse", loop_, where};
    }
    mounted_ = Run(mount);
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  ~FuseMount() {
    if (mounted_) UnmountOrDetach(where_, scratch_);
    // A device the driver still holds is let go as soon as the driver ends.
    if (!loop_.empty()) (void)RunProgramInChild({"losetup", "-d", loop_}, scratch_);
  }
  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  bool Run(const std::vector<std::string>& argv) { return RunMountProgram(argv, scratch_, why_); }

  std::string scratch_, where_, why_, loop_;
  bool mounted_ = false;
};

// remote (a folder on this machine) mounted at where through sshfs, from an sshd of the
// object's own on a free port of 127.0.0.1, with keys made for it below scratch. Root only
// (the server logs its user in as root). The destructor unmounts and ends that server, by its
// process id. Ok() says whether it worked, Why() why not.
class SshfsMount {
 public:
  SshfsMount(const std::string& scratch, const std::string& remote, const std::string& where)
      : scratch_(scratch), where_(where) {
    std::filesystem::create_directories(where);
    const std::string keys = scratch + "/ssh";
    std::filesystem::create_directories(keys);
    for (const char* key : {"host", "client"})
      if (!Run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keys + "/" + key})) return;
    std::error_code ec;
    std::filesystem::copy_file(keys + "/client.pub", keys + "/authorized_keys", ec);
    // sshd wants its privilege separation folder; Debian's service would make it.
    std::filesystem::create_directories("/run/sshd", ec);
    const int port = FreePort();
    if (port <= 0) {
      why_ = "no free port on 127.0.0.1";
      return;
    }
    const std::string port_text = std::to_string(port);
    std::cout.flush();
    std::cerr.flush();
    server_ = ::fork();
    if (server_ == 0) {
      const int log = ::open((keys + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = ::open("/dev/null", O_RDONLY);
      if (log < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
        ::_exit(126);
      ::close_range(3, ~0u, 0);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-p", port_text.c_str(), "-h",
              (keys + "/host").c_str(), "-o", "ListenAddress=127.0.0.1", "-o",
              ("AuthorizedKeysFile=" + keys + "/authorized_keys").c_str(), "-o", "StrictModes=no",
              "-o", "PidFile=none", "-o", "UsePAM=no", "-o", "PermitRootLogin=yes", nullptr);
      ::_exit(127);
    }
    if (server_ < 0 || !WaitForServer(port)) {
      why_ = "sshd did not start on port " + port_text;
      return;
    }
    mounted_ = Run({"sshfs", "-p", port_text, "-o", "IdentityFile=" + keys + "/client", "-o",
                    "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                    "BatchMode=yes", "root@127.0.0.1:" + remote, where});
  }
  SshfsMount(const SshfsMount&) = delete;
  SshfsMount& operator=(const SshfsMount&) = delete;
  ~SshfsMount() {
    if (mounted_) UnmountOrDetach(where_, scratch_);
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      int status = 0;
      while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  bool Run(const std::vector<std::string>& argv) { return RunMountProgram(argv, scratch_, why_); }
  // A port the kernel gives for the asking, let go again for the server to take.
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = fd >= 0 &&
                    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) ::close(fd);
    return ok ? ntohs(address.sin_port) : -1;
  }
  // Until the server accepts a connection, or it ended, or ten seconds have passed.
  bool WaitForServer(int port) const {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      int status = 0;
      if (::waitpid(server_, &status, WNOHANG) == server_) return false;
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up =
          fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      if (fd >= 0) ::close(fd);
      if (up) return true;
      ::usleep(10000);
    }
    return false;
  }

  std::string scratch_, where_, why_;
  pid_t server_ = -1;
  bool mounted_ = false;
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
