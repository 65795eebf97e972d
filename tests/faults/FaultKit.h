#pragma once

// Tools for the fault-injection tests: an independent CRC-32 for database lines, content
// digests of whole trees, an unprivileged child, a small tmpfs that is always unmounted,
// other programs run in a child, and the tally each test prints.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/RecordingHost.h"

namespace morvelin::faults {

// ---- Database lines, computed without the code under test ------------------------------

// The reflected CRC-32 (polynomial 0xEDB88320), one byte at a time, table built here from
// the polynomial. Checked against the published value for "123456789" (0xCBF43926).
inline std::uint32_t ReferenceCrc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFFu] ^ (c >> 8);
  return ~c;
}

// "CRC;SIZE;NAME" CR LF: the CRC as 11 and the length as 12 zero-padded decimal digits.
inline std::string DbLine(std::string_view content, std::string_view cp1251_name) {
  char head[48];
  std::snprintf(head, sizeof head, "%011lu;%012zu;",
                static_cast<unsigned long>(ReferenceCrc32(content)), content.size());
  return std::string(head) + std::string(cp1251_name) + "\r\n";
}

inline std::string SizeTextOf(std::uint64_t length) {
  char text[32];
  std::snprintf(text, sizeof text, "%012llu", static_cast<unsigned long long>(length));
  return text;
}

// ---- Content digests ---------------------------------------------------------------------

// Length and FNV-1a 64 of a file's bytes: enough to tell an intact file from a cut,
// grown or mixed one.
struct Digest {
  std::uint64_t length = 0;
  std::uint64_t hash = 0;
  bool operator==(const Digest&) const = default;
};

inline Digest DigestOf(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return {bytes.size(), h};
}

inline std::ostream& operator<<(std::ostream& os, const Digest& d) {
  return os << d.length << " bytes #" << std::hex << d.hash << std::dec;
}

// Reads through an open folder, so that paths deeper than PATH_MAX still work.
inline std::optional<std::string> ReadAt(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

inline std::optional<Digest> DigestOfFile(const std::string& path) {
  const auto bytes = ReadAt(AT_FDCWD, path.c_str());
  if (!bytes) return std::nullopt;
  return DigestOf(*bytes);
}

namespace detail {

// Each folder's subfolders are opened before the folder is closed, so a deep chain holds
// only a few descriptors at a time.
inline void WalkTree(int dir, const std::string& prefix, std::map<std::string, Digest>& out) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return;
  }
  std::vector<std::pair<int, std::string>> subfolders;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) subfolders.emplace_back(sub, prefix + name + "/");
    } else if (S_ISREG(st.st_mode)) {
      if (const auto bytes = ReadAt(::dirfd(d), name.c_str()))
        out[prefix + name] = DigestOf(*bytes);
    }
  }
  ::closedir(d);
  for (const auto& [sub, sub_prefix] : subfolders) WalkTree(sub, sub_prefix, out);
}

}  // namespace detail

// Every regular file below root, relative path -> digest. Links are not followed (each file
// is seen under its real name once); folders of any depth are walked.
inline std::map<std::string, Digest> FileTree(const std::string& root) {
  std::map<std::string, Digest> out;
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) detail::WalkTree(dir, "", out);
  return out;
}

// Empties a folder however deep its tree goes (std::filesystem gives up past PATH_MAX): the
// subfolders of each folder are first renamed up into the top folder, so no path grows long
// and only two folders are open at a time.
inline void EmptyFolder(const std::string& path) {
  const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  std::vector<std::string> pending;
  if (DIR* d = ::fdopendir(::dup(top))) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        pending.emplace_back(e->d_name);
    ::closedir(d);
  }
  unsigned counter = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    struct stat st {};
    if (::fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(top, name.c_str(), 0);
      continue;
    }
    ::fchmodat(top, name.c_str(), 0700, 0);
    const int sub = ::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub < 0) continue;
    std::vector<std::string> entries;
    if (DIR* d = ::fdopendir(::dup(sub))) {
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          entries.emplace_back(e->d_name);
      ::closedir(d);
    }
    for (const std::string& entry : entries) {
      struct stat est {};
      if (::fstatat(sub, entry.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(est.st_mode)) {
        ::unlinkat(sub, entry.c_str(), 0);
        continue;
      }
      const std::string moved = ".up-" + std::to_string(++counter);
      if (::renameat(sub, entry.c_str(), top, moved.c_str()) == 0) pending.push_back(moved);
    }
    ::close(sub);
    ::unlinkat(top, name.c_str(), AT_REMOVEDIR);
  }
  ::close(top);
}

// ---- The tally ---------------------------------------------------------------------------

// Counts of one test, printed when it ends: how many faults were injected, how many files
// were checked for place and content, how many were lost (at no allowed place intact).
struct Tally {
  int faults = 0;
  int checked = 0;
  int lost = 0;
  ~Tally() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::cout << "[ tally    ] " << (info ? info->name() : "?") << ": faults injected " << faults
              << ", files checked " << checked << ", files lost " << lost << std::endl;
  }
};

// Checks that a file with the original digest exists at exactly one of the places, and
// counts it. Returns the index of the place where it is, or -1.
inline int ExpectOnceAt(Tally& tally, const Digest& original,
                        const std::vector<std::string>& places) {
  ++tally.checked;
  int where = -1;
  int count = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto d = DigestOfFile(places[i]);
    if (!d) continue;
    EXPECT_EQ(*d, original) << places[i] << " is not the file intact";
    if (*d == original) {
      ++count;
      if (where < 0) where = static_cast<int>(i);
    }
  }
  if (count == 0) {
    ++tally.lost;
    std::string list;
    for (const auto& p : places) list += "\n  " + p;
    ADD_FAILURE() << "the file is nowhere intact:" << list;
  }
  EXPECT_LE(count, 1) << "the file exists " << count << " times, first at " << places[where];
  return where;
}

// ---- What a run told the user, carried out of a child process ----------------------------

struct RunReport {
  std::vector<std::string> messages;
  std::string error;  // the Error that ended the run, "" when it finished
  bool notebook_enabled = false;
  std::string last_status;
};

template <typename Run>
RunReport Capture(Run&& run) {
  test::RecordingHost host;
  host.record_statuses = false;
  RunReport report;
  try {
    run(host);
  } catch (const std::exception& e) {
    report.error = e.what();
    if (report.error.empty()) report.error = "(empty error text)";
  }
  report.messages = host.Messages();
  report.notebook_enabled = host.NotebookEnabled();
  report.last_status = host.LastStatus();
  return report;
}

// One field per line, a letter first; the texts hold no line breaks.
inline std::string Encode(const RunReport& r) {
  std::string out;
  for (const auto& m : r.messages) out += "M" + m + "\n";
  if (!r.error.empty()) out += "E" + r.error + "\n";
  out += std::string("N") + (r.notebook_enabled ? "on" : "off") + "\n";
  out += "S" + r.last_status + "\n";
  return out;
}

inline RunReport Decode(const std::string& text) {
  RunReport r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::string rest = line.substr(1);
    switch (line[0]) {
      case 'M':
        r.messages.push_back(rest);
        break;
      case 'E':
        r.error = rest;
        break;
      case 'N':
        r.notebook_enabled = rest == "on";
        break;
      case 'S':
        r.last_status = rest;
        break;
    }
  }
  return r;
}

// ---- Child processes ---------------------------------------------------------------------

inline constexpr uid_t kNobody = 65534;
inline constexpr int kCannotDrop = 77;  // the child could not give up root

// Gives up every privilege for good: no groups, nobody's ids. Child processes only.
inline bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0 && ::geteuid() == kNobody;
}

struct ChildOutcome {
  int exit_code = -1;  // -signal when killed
  std::string text;    // what the body returned
};

// Runs body in a forked child (as nobody when asked) and returns the text it produced.
// while_running, when given, runs in the parent with the child's pid before its text is read.
inline ChildOutcome RunInChild(const std::function<std::string()>& body, bool as_nobody,
                               const std::function<void(pid_t)>& while_running = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (as_nobody && !BecomeNobody()) ::_exit(kCannotDrop);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("Eunexpected: ") + e.what() + "\n";
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  if (while_running) while_running(pid);
  ChildOutcome outcome;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return outcome;
}

// A file of length bytes of a repeating, position-dependent pattern, written fast.
inline std::string PatternBytes(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::size_t i = 0; i < length; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, std::min<std::size_t>(8, length - i));
  }
  return bytes;
}

// ---- A small file system -----------------------------------------------------------------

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

// ---- Other programs ----------------------------------------------------------------------

struct ProgramRun {
  int code = -1;  // exit status; 128 + signal when killed; 127 when it could not be started
  std::string out, err;
};

// Runs argv[0] (looked up in PATH, then /usr/sbin and /sbin) in a forked child with standard
// input from /dev/null, messages in English (LC_ALL=C.UTF-8), and standard output and error
// caught in two files below scratch, which are removed again. The child closes every other
// descriptor, so it starts with 0, 1 and 2 only; then prepare, when given, runs (to lower a
// limit, say), and when it returns false the child ends with 126 before the program starts.
inline ProgramRun RunProgramInChild(std::vector<std::string> argv, const std::string& scratch,
                                    const std::function<bool()>& prepare = {}) {
  const std::string out_path = scratch + "/.program.out", err_path = scratch + "/.program.err";
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {};
  }
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::close_range(3, ~0u, 0);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin").c_str(), 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    if (prepare && !prepare()) ::_exit(126);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProgramRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (auto [path, text] : {std::pair{&out_path, &run.out}, std::pair{&err_path, &run.err}}) {
    if (const auto bytes = ReadAt(AT_FDCWD, path->c_str())) *text = *bytes;
    ::unlink(path->c_str());
  }
  return run;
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

// The record lines of a database's text after its comment line, CR LF kept, in file order.
inline std::vector<std::string> RecordLines(const std::string& db) {
  std::vector<std::string> lines;
  std::size_t at = db.find("\r\n");
  if (at == std::string::npos) return lines;
  for (at += 2; at < db.size();) {
    std::size_t end = db.find("\r\n", at);
    end = end == std::string::npos ? db.size() : end + 2;
    lines.push_back(db.substr(at, end - at));
    at = end;
  }
  return lines;
}

}  // namespace morvelin::faults
