#include "platform/Process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace morvelin {

unsigned UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

bool UseOwnFileTable() {
  // One call unshares the table and closes, in the new one, every descriptor past the
  // standard streams, so that the thread holds no other file open unawares (a file another
  // thread closes would otherwise stay open, its locks held, until this thread ends).
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps one table of descriptors for the whole process: one number open in
  // two threads' tables would look to it like one descriptor used by both without a lock.
  return false;
#else
  return ::close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0;
#endif
}

std::size_t OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > 1024)
    return 1024;
  return static_cast<std::size_t>(limit.rlim_cur);
}

void ReserveOpenFiles(std::size_t count) {
  if (count < 2) return;
  const std::size_t highest = std::min(count, OpenFileLimit()) - 1;
  // A copy of a descriptor at the highest place makes the table that large; it goes at once.
  const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(highest));
  if (copy >= 0) ::close(copy);
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::string WorkingFolder() {
  std::string folder(256, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return {};
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

std::string UtcTimestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  char text[48];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + n, sizeof text - n, ".%09ldZ", static_cast<long>(now.tv_nsec));
  return text;
}

bool IsTerminal(StandardStream stream) {
  const int fd = stream == StandardStream::kIn    ? STDIN_FILENO
                 : stream == StandardStream::kOut ? STDOUT_FILENO
                                                  : STDERR_FILENO;
  return ::isatty(fd) == 1;
}

}  // namespace morvelin
