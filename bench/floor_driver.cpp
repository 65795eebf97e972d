// The floor loops: the least a program can do for the work an export, an audit or an
// identification with every file moved does, for bench/groups/floor.sh to set the runs
// against, over the same files in the same order.
//
//   floor_driver list ROOT              the files an export of ROOT with mask "*.*" reads, in
//                                       its order, to standard output, each ended by NUL
//   floor_driver a LIST THREADS         loop A over LIST (paths ended by NUL): for each file
//                                       stat, open, read in 1 MiB pieces with UpdateCrc32 over
//                                       each, close
//   floor_driver b PAIRS THREADS        loop B over PAIRS (source NUL target NUL ...): first
//                                       the targets' folders, each made once, then for each
//                                       file loop A's steps and renameat2(RENAME_NOREPLACE)
//                                       to its target
//   floor_driver g LIST THREADS         loop G: loop A with the calls an export's promises add
//                                       to each file: the fstat that takes the length and
//                                       identity of the file opened, the share lock (an
//                                       open-file-description read lock, released by the
//                                       close) and, with THREADS above 1, the stat at the
//                                       file's turn that finds it unchanged since read
//   floor_driver walk ROOT              the export's listing of ROOT alone (getdents and a stat
//                                       per file), timed; prints what loop A prints
//
// With THREADS above 1 the threads take the files in list order, a batch at a time, from one
// shared counter. Prints "seconds=<wall time of the loop> files=<n> bytes=<read>
// threads=<n> crc=<XOR of every CRC>" (the XOR keeps the CRCs from being left out). The time
// covers the loop only: reading the list comes before it.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/CRC32.h"
#include "core/Scanner.h"
#include "core/StatusSink.h"
#include "platform/ShareLock.h"

namespace {

using namespace morvelin;

// The piece a read asks for: what PlainRead in crc_bench did best with (1 MiB).
constexpr std::size_t kPiece = std::size_t{1} << 20;
// Files a thread takes from the shared counter at a time: enough that the counter is not
// what the threads wait on, few enough that they end together.
constexpr std::size_t kBatch = 32;

class NoStatus final : public WalkSink {
 public:
  void ShowStatus(std::string_view) override {}
  void FolderUnreadable(std::string_view folder, int) override {
    std::fprintf(stderr, "folder not read: %.*s\n", static_cast<int>(folder.size()), folder.data());
  }
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The CRC of the first length bytes of fd, read in the loops' pieces; adds the bytes read.
// Exactly the length stat gave, as the program reads: no read to find the end.
std::uint32_t ReadCrc(int fd, off_t length, const std::string& path, unsigned char* buffer,
                      std::uint64_t& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  auto left = static_cast<std::uint64_t>(length);
  while (left > 0) {
    const ssize_t n =
        ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece)));
    if (n <= 0) Fail("read " + path);
    UpdateCrc32(buffer, static_cast<std::size_t>(n), crc);
    left -= static_cast<std::uint64_t>(n);
    bytes += static_cast<std::uint64_t>(n);
  }
  return ~crc;
}

// Loop A's steps for one file; returns its CRC and adds the bytes read.
std::uint32_t CrcOfFile(const std::string& path, unsigned char* buffer, std::uint64_t& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail("stat " + path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  const std::uint32_t crc = ReadCrc(fd, st.st_size, path, buffer, bytes);
  ::close(fd);
  return crc;
}

// Loop G's steps for one file: loop A's, and what the export adds to them for its promises.
std::uint32_t GuardedCrcOfFile(const std::string& path, bool look_at_turn, unsigned char* buffer,
                               std::uint64_t& bytes) {
  struct stat listed {};
  if (::stat(path.c_str(), &listed) != 0) Fail("stat " + path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) Fail("open " + path);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) Fail("fstat " + path);
  if (!share_lock::Take(fd, F_RDLCK)) Fail("lock " + path);
  const std::uint32_t crc = ReadCrc(fd, opened.st_size, path, buffer, bytes);
  ::close(fd);
  if (look_at_turn) {
    struct stat at_turn {};
    if (::stat(path.c_str(), &at_turn) != 0 || at_turn.st_ino != opened.st_ino)
      Fail("turn " + path);
  }
  return crc;
}

std::vector<std::string> ReadList(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\0', at);
    if (end == std::string::npos) throw std::runtime_error(path + ": last entry not ended by NUL");
    items.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

struct Totals {
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
};

// Runs step(i, buffer, totals) for every i below count on threads threads, in order.
template <typename Step>
Totals OnThreads(std::size_t count, unsigned threads, const Step& step) {
  std::atomic<std::size_t> next{0};
  std::vector<Totals> totals(threads);
  std::mutex failed_mutex;
  std::string failed;
  const auto work = [&](unsigned t) {
    std::vector<unsigned char> buffer(kPiece);
    try {
      for (;;) {
        const std::size_t first = next.fetch_add(kBatch, std::memory_order_relaxed);
        if (first >= count) break;
        const std::size_t last = std::min(count, first + kBatch);
        for (std::size_t i = first; i < last; ++i) step(i, buffer.data(), totals[t]);
      }
    } catch (const std::exception& e) {
      const std::lock_guard lock(failed_mutex);
      if (failed.empty()) failed = e.what();
      next = count;  // the others stop at their next batch
    }
  };
  if (threads == 1) {
    work(0);
  } else {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
    for (std::thread& th : pool) th.join();
  }
  if (!failed.empty()) throw std::runtime_error(failed);
  Totals all;
  for (const Totals& t : totals) {
    all.bytes += t.bytes;
    all.crc ^= t.crc;
  }
  return all;
}

void MakeFolders(const std::vector<std::string>& targets) {
  std::set<std::string> folders;
  for (const std::string& target : targets) {
    for (std::size_t slash = target.find('/', 1); slash != std::string::npos;
         slash = target.find('/', slash + 1)) {
      folders.insert(target.substr(0, slash));
    }
  }
  // The set is sorted, so a folder comes after every folder above it.
  for (const std::string& folder : folders) {
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) Fail("mkdir " + folder);
  }
}

void Print(double seconds, std::size_t files, unsigned threads, const Totals& totals) {
  std::printf("seconds=%.6f files=%zu bytes=%llu threads=%u crc=%08x\n", seconds, files,
              static_cast<unsigned long long>(totals.bytes), threads, totals.crc);
}

int Usage() {
  std::fprintf(stderr,
               "usage: floor_driver list ROOT | walk ROOT | a|g LIST THREADS | b PAIRS THREADS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  try {
    if (mode == "list" && argc == 3) {
      const std::string folder_text = std::string(argv[2]) + "/";
      FoundFiles found;
      NoStatus status;
      ScanFiles(folder_text, "*.*", found, status);
      ScanSubfolders(folder_text, "*.*", found, status);
      for (const std::string& path : found.Paths)
        std::fwrite(path.c_str(), 1, path.size() + 1, stdout);
      return 0;
    }
    if (mode == "walk" && argc == 3) {
      const std::string folder_text = std::string(argv[2]) + "/";
      const auto start = std::chrono::steady_clock::now();
      FoundFiles found;
      NoStatus status;
      ScanFiles(folder_text, "*.*", found, status);
      ScanSubfolders(folder_text, "*.*", found, status);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      Print(took.count(), found.Count(), 1, Totals{});
      return 0;
    }
    if ((mode != "a" && mode != "b" && mode != "g") || argc != 4) return Usage();
    const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[3])));
    const std::vector<std::string> items = ReadList(argv[2]);
    std::vector<std::string> sources, targets;
    if (mode != "b") {
      sources = items;
    } else {
      if (items.size() % 2 != 0) throw std::runtime_error("a source without a target");
      for (std::size_t i = 0; i < items.size(); i += 2) {
        sources.push_back(items[i]);
        targets.push_back(items[i + 1]);
      }
    }
    const auto start = std::chrono::steady_clock::now();
    Totals totals;
    if (mode == "g") {
      totals =
          OnThreads(sources.size(), threads, [&](std::size_t i, unsigned char* buffer, Totals& t) {
            t.crc ^= GuardedCrcOfFile(sources[i], threads > 1, buffer, t.bytes);
          });
    } else if (mode == "a") {
      totals =
          OnThreads(sources.size(), threads, [&](std::size_t i, unsigned char* buffer, Totals& t) {
            t.crc ^= CrcOfFile(sources[i], buffer, t.bytes);
          });
    } else {
      MakeFolders(targets);
      totals =
          OnThreads(sources.size(), threads, [&](std::size_t i, unsigned char* buffer, Totals& t) {
            t.crc ^= CrcOfFile(sources[i], buffer, t.bytes);
            if (::renameat2(AT_FDCWD, sources[i].c_str(), AT_FDCWD, targets[i].c_str(),
                            RENAME_NOREPLACE) != 0) {
              Fail("rename " + sources[i] + " to " + targets[i]);
            }
          });
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Print(took.count(), sources.size(), threads, totals);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floor_driver: %s\n", e.what());
    return 1;
  }
}
