/*
 * Makes a uniquely named folder for a test, writes and reads files, and deletes the tree when the
 * object goes. Path-based system calls refuse paths of PATH_MAX bytes or more, so those are
 * handled relative to folder descriptors: MakeDeepDir walks down with mkdirat and openat,
 * WriteFile opens through PathAt, and the destructor falls back on rm. ReadFileBytes has no such
 * route and takes ordinary paths.
 */
#include "support/TempDir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/PathAt.h"

extern char** environ;

namespace morvelin::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& base) {
  std::string parent = base;
  if (parent.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    parent = (tmp && *tmp) ? tmp : "/tmp";
  }
  // mkdtemp replaces the six X's in place, so pattern must be writable and holds the real path
  // afterwards.
  std::string pattern = parent + "/morvelin-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed under " + parent);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without write or search permission behind.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions are added before the iterator's next increment steps into the folder. Links are
    // left out because the change would follow them to a target that may lie outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
  // A path longer than PATH_MAX defeats remove_all; rm walks relative to descriptors.
  if (PathExists(path_)) {
    const char* argv[] = {"rm", "-rf", "--", path_.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
      int status = 0;
      (void)waitpid(pid, &status, 0);
    }
  }
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::string TempDir::Write(std::string_view relative, std::string_view bytes) const {
  return WriteFile(*this / relative, bytes);
}

std::string TempDir::MakeDir(std::string_view relative) const {
  const std::string full = *this / relative;
  fs::create_directories(full);
  return full;
}

std::string TempDir::MakeDeepDir(std::size_t min_length) const {
  std::string full = path_;
  int dir = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Each level adds 201 bytes, a slash and a 200-byte name. From a 25-byte path with min_length
  // 4096, 20 levels give 4045, so a 21st is made and the result has 4246.
  for (int level = 0; dir >= 0 && full.size() < min_length; ++level) {
    std::string name = "level" + std::to_string(level) + "-";
    name.resize(200, 'x');
    // EEXIST is accepted because the names depend only on the level: a second call walks down the
    // same chain.
    if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) break;
    const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    full += "/" + name;
  }
  if (dir < 0 || full.size() < min_length)
    throw std::runtime_error("cannot make a deep folder under " + path_);
  ::close(dir);
  return full;
}

std::string WriteFile(const std::string& path, std::string_view bytes) {
  // Below PATH_MAX the missing folders are made here; a deeper folder must be there already
  // (MakeDeepDir), as no path-based call reaches it.
  if (path.size() < PATH_MAX) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
  }
  const PathAt at(path);
  const int fd =
      at.Ok() ? ::openat(at.Dir(), at.Name(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
  // Saved at once, as the write and close below may change errno.
  const int open_error = at.Ok() ? errno : at.Error();
  const bool written =
      fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const int write_error = errno;
  const bool closed = fd >= 0 && ::close(fd) == 0;
  if (!written || !closed) {
    const std::string shown =
        path.size() < 200 ? path : "a path of " + std::to_string(path.size()) + " bytes";
    throw std::runtime_error("cannot write " + shown + ": " +
                             std::strerror(fd < 0 ? open_error : write_error));
  }
  return path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // The link itself is looked at, so a dangling link exists; a path that cannot be examined gives
  // false.
  return fs::exists(fs::symlink_status(path, ec));
}

std::string RandomBytes(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(count, '\0');
  // One draw per byte, so with the same seed a shorter result is a prefix of a longer one.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(gen() & 0xFF);
  return out;
}

}  // namespace morvelin::test
