// The floor loop of an extraction: the least a program can do for the durable work that
// `identify --archives` does with the zip members it extracts, for bench/groups/archives.sh to
// set the run against, over the same members in the same order.
//
//   archives_floor_driver LIST DEST THREADS
//
// LIST holds one member per entry, its fields each ended by NUL: the archive's path, where the
// member's compressed bytes start in it, their length, the member's length, its CRC-32 and
// its method (0 stored, 8 deflated), both in decimal, its modification time (seconds), and its
// target below DEST. The loop first makes the targets' folders, each once, and opens each
// archive once; then on THREADS threads, which take the members in list order a batch at a
// time from one shared counter, for each member: one pread of its compressed bytes, inflate
// (zlib, raw deflate) and the CRC-32 of what comes out checked against the archive's, the
// content written to a hidden file created in the target's folder, its modification time set,
// fsync, and renameat2(RENAME_NOREPLACE) to the target. Nothing is read back, no journal is
// kept, no name is looked at before the rename.
//
// Prints "seconds=<wall time of the loop> members=<n> bytes=<written> threads=<n>
// crc=<XOR of every CRC>". The time covers the loop only: reading the list comes before it.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/CRC32.h"

namespace {

using namespace morvelin;

// Members a thread takes from the shared counter at a time: the floor loop of plain files'.
constexpr std::size_t kBatch = 32;

struct Member {
  std::size_t archive = 0;  // index into the archives
  std::uint64_t offset = 0, packed = 0, size = 0;
  std::uint32_t crc = 0;
  int method = 0;
  std::int64_t mtime = 0;
  std::string target;  // the full path
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::uint64_t Number(const std::string& text) {
  std::size_t used = 0;
  const unsigned long long value = std::stoull(text, &used);
  if (used != text.size()) throw std::runtime_error("not a number: " + text);
  return value;
}

std::vector<std::string> ReadFields(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\0', at);
    if (end == std::string::npos) throw std::runtime_error(path + ": last field not ended by NUL");
    fields.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

constexpr std::size_t kFields = 8;

void ReadList(const std::string& path, const std::string& dest, std::vector<std::string>& archives,
              std::vector<Member>& members) {
  const std::vector<std::string> f = ReadFields(path);
  if (f.size() % kFields != 0) throw std::runtime_error(path + ": a member without every field");
  std::map<std::string, std::size_t> known;
  for (std::size_t i = 0; i < f.size(); i += kFields) {
    Member m;
    const auto [at, added] = known.emplace(f[i], archives.size());
    if (added) archives.push_back(f[i]);
    m.archive = at->second;
    m.offset = Number(f[i + 1]);
    m.packed = Number(f[i + 2]);
    m.size = Number(f[i + 3]);
    m.crc = static_cast<std::uint32_t>(Number(f[i + 4]));
    m.method = static_cast<int>(Number(f[i + 5]));
    m.mtime = static_cast<std::int64_t>(Number(f[i + 6]));
    m.target = dest + "/" + f[i + 7];
    if (m.method != 0 && m.method != 8)
      throw std::runtime_error("method neither stored nor deflated");
    members.push_back(std::move(m));
  }
}

std::string HiddenName(const Member& m) {
  const std::size_t slash = m.target.rfind('/') + 1;
  // Unique per member: its target's name suffices in this loop.
  return m.target.substr(0, slash) + ".floor-" + m.target.substr(slash);
}

void MakeFolders(const std::string& dest, const std::vector<Member>& members) {
  std::set<std::string> folders{dest};
  for (const Member& m : members) {
    for (std::size_t slash = m.target.find('/', dest.size() + 1); slash != std::string::npos;
         slash = m.target.find('/', slash + 1))
      folders.insert(m.target.substr(0, slash));
  }
  // The set is sorted, so a folder comes after every folder above it.
  for (const std::string& folder : folders)
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) Fail("mkdir " + folder);
}

// The member's content into out (its length), from its compressed bytes in packed.
void Inflate(const Member& m, std::vector<unsigned char>& packed, std::vector<unsigned char>& out) {
  if (m.method == 0) {
    std::copy_n(packed.begin(), m.size, out.begin());
    return;
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = packed.data();
  z.avail_in = static_cast<uInt>(m.packed);
  z.next_out = out.data();
  // One byte more than stated: a member that fills it holds more than its directory says.
  z.avail_out = static_cast<uInt>(m.size + 1);
  const int status = inflate(&z, Z_FINISH);
  const std::uint64_t made = z.total_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END || made != m.size)
    throw std::runtime_error("member does not inflate to its length: " + m.target);
}

// The member's content, checked, written to its hidden file (returned open) with its time set.
int WriteHidden(const Member& m, int archive_fd, std::vector<unsigned char>& packed,
                std::vector<unsigned char>& out, std::uint64_t& bytes, std::uint32_t& crcs) {
  packed.resize(std::max<std::size_t>(packed.size(), m.packed));
  out.resize(std::max<std::size_t>(out.size(), m.size + 1));
  const ssize_t got = ::pread(archive_fd, packed.data(), m.packed, static_cast<off_t>(m.offset));
  if (got != static_cast<ssize_t>(m.packed)) Fail("pread for " + m.target);
  Inflate(m, packed, out);
  std::uint32_t crc = 0xFFFFFFFFu;
  UpdateCrc32(out.data(), m.size, crc);
  crc = ~crc;
  if (crc != m.crc) throw std::runtime_error("CRC-32 differs: " + m.target);
  crcs ^= crc;
  const std::string hidden = HiddenName(m);
  const int fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) Fail("create " + hidden);
  std::size_t at = 0;
  while (at < m.size) {
    const ssize_t n = ::write(fd, out.data() + at, m.size - at);
    if (n <= 0) Fail("write " + hidden);
    at += static_cast<std::size_t>(n);
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(m.mtime), 0}};
  if (::futimens(fd, times) != 0) Fail("futimens " + hidden);
  bytes += m.size;
  return fd;
}

void SyncAndName(const Member& m, int fd) {
  if (::fsync(fd) != 0) Fail("fsync " + m.target);
  ::close(fd);
  const std::string hidden = HiddenName(m);
  if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, m.target.c_str(), RENAME_NOREPLACE) != 0)
    Fail("rename " + hidden + " to " + m.target);
}

// One batch of a thread's members: "each" writes, syncs and names one member after another;
// "batch" writes every member of the batch, its writeback started at once, before the first
// sync, so that each sync finds its content on its way to the disk already.
void ExtractBatch(const std::vector<Member>& members, std::size_t first, std::size_t last,
                  bool batch, const std::vector<int>& archive_fds,
                  std::vector<unsigned char>& packed, std::vector<unsigned char>& out,
                  std::uint64_t& bytes, std::uint32_t& crcs) {
  if (!batch) {
    for (std::size_t i = first; i < last; ++i) {
      const Member& m = members[i];
      SyncAndName(m, WriteHidden(m, archive_fds[m.archive], packed, out, bytes, crcs));
    }
    return;
  }
  std::vector<int> fds;
  for (std::size_t i = first; i < last; ++i) {
    const Member& m = members[i];
    fds.push_back(WriteHidden(m, archive_fds[m.archive], packed, out, bytes, crcs));
    (void)::sync_file_range(fds.back(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  for (std::size_t i = first; i < last; ++i) SyncAndName(members[i], fds[i - first]);
}

// "group": the members in groups of kGroup in list order; in each group every member is
// written (its writeback started) before the first is synced, every one synced before the
// first is named, each step on every thread at once.
constexpr std::size_t kGroup = 256;

void ExtractInGroups(const std::vector<Member>& members, unsigned threads,
                     const std::vector<int>& archive_fds, std::vector<std::uint64_t>& bytes,
                     std::vector<std::uint32_t>& crcs) {
  std::vector<int> fds(members.size(), -1);
  std::barrier step(static_cast<std::ptrdiff_t>(threads));
  std::mutex failed_mutex;
  std::string failed;
  // A phase of one thread's members; the first failure of any thread is kept, and the
  // thread still meets the others at the barrier.
  const auto phase = [&](const auto& each) {
    try {
      each();
    } catch (const std::exception& e) {
      const std::lock_guard lock(failed_mutex);
      if (failed.empty()) failed = e.what();
    }
  };
  const auto work = [&](unsigned t) {
    std::vector<unsigned char> packed, out;
    for (std::size_t first = 0; first < members.size(); first += kGroup) {
      const std::size_t last = std::min(members.size(), first + kGroup);
      phase([&] {
        for (std::size_t i = first + t; i < last; i += threads) {
          const Member& m = members[i];
          fds[i] = WriteHidden(m, archive_fds[m.archive], packed, out, bytes[t], crcs[t]);
          (void)::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
        }
      });
      step.arrive_and_wait();
      phase([&] {
        for (std::size_t i = first + t; i < last; i += threads) {
          if (fds[i] < 0) continue;
          if (::fsync(fds[i]) != 0) Fail("fsync " + members[i].target);
          ::close(fds[i]);
        }
      });
      step.arrive_and_wait();
      phase([&] {
        for (std::size_t i = first + t; i < last; i += threads) {
          const std::string hidden = HiddenName(members[i]);
          if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, members[i].target.c_str(),
                          RENAME_NOREPLACE) != 0)
            Fail("rename " + hidden + " to " + members[i].target);
        }
      });
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (std::thread& th : pool) th.join();
  if (!failed.empty()) throw std::runtime_error(failed);
}

int Usage() {
  std::fprintf(stderr, "usage: archives_floor_driver LIST DEST THREADS each|batch|group\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Usage();
  const std::string style = argv[4];
  if (style != "each" && style != "batch" && style != "group") return Usage();
  try {
    const std::string dest = argv[2];
    const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[3])));
    std::vector<std::string> archives;
    std::vector<Member> members;
    ReadList(argv[1], dest, archives, members);

    const auto start = std::chrono::steady_clock::now();
    MakeFolders(dest, members);
    std::vector<int> fds;
    for (const std::string& a : archives) {
      const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) Fail("open " + a);
      fds.push_back(fd);
    }
    // The descriptor table grown once before the threads start, as the run does: growing it
    // while threads share it waits for an RCU grace period.
    const int high = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 1023);
    if (high >= 0) ::close(high);
    std::atomic<std::size_t> next{0};
    std::vector<std::uint64_t> bytes(threads);
    std::vector<std::uint32_t> crcs(threads);
    std::mutex failed_mutex;
    std::string failed;
    const auto work = [&](unsigned t) {
      std::vector<unsigned char> packed, out;
      try {
        for (;;) {
          const std::size_t first = next.fetch_add(kBatch, std::memory_order_relaxed);
          if (first >= members.size()) break;
          const std::size_t last = std::min(members.size(), first + kBatch);
          ExtractBatch(members, first, last, style == "batch", fds, packed, out, bytes[t], crcs[t]);
        }
      } catch (const std::exception& e) {
        const std::lock_guard lock(failed_mutex);
        if (failed.empty()) failed = e.what();
        next = members.size();  // the others stop at their next batch
      }
    };
    if (style == "group") {
      ExtractInGroups(members, threads, fds, bytes, crcs);
    } else {
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
      for (std::thread& th : pool) th.join();
    }
    for (const int fd : fds) ::close(fd);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!failed.empty()) throw std::runtime_error(failed);

    std::uint64_t all_bytes = 0;
    std::uint32_t all_crc = 0;
    for (unsigned t = 0; t < threads; ++t) {
      all_bytes += bytes[t];
      all_crc ^= crcs[t];
    }
    std::printf("seconds=%.6f members=%zu bytes=%llu threads=%u crc=%08x\n", took.count(),
                members.size(), static_cast<unsigned long long>(all_bytes), threads, all_crc);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "archives_floor_driver: %s\n", e.what());
    return 1;
  }
}
