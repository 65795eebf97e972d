// FileCrc32 (declared in CRC32.h): a file's content read in chunks, large files in parts by
// helper threads whose CRCs CombineCrc32 joins.

#include "core/CRC32.h"
#include "core/DeviceReads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Error.h"
#include "platform/InputFile.h"
#include "platform/Process.h"

namespace morvelin {

namespace {

// The most one read() asks for. Larger pieces save calls, but the CRC reads each piece back
// right after read() has copied it, and it should still be in the core's L2 cache then (1 MiB
// on the machine measured). Measured with morvelin-cli export --jobs 1 over 200 files of
// 1-8 MB (task-clock, alternating rounds): 128 KiB and 256 KiB pieces took the same processor
// time, 512 KiB and 1 MiB pieces (a plain read loop's best, which computes nothing) 5-10 % more.
constexpr std::size_t kChunkSize = std::size_t{256} * 1024;
// Where the parts of a file read in parallel begin: a multiple of this, fine enough that the
// parts of a file of a few MiB are of about the same length.
constexpr std::uint64_t kPartAlignment = std::uint64_t{128} * 1024;

// One buffer per thread, kept between calls: identifying thousands of small files must not
// pay for an allocation (and, past malloc's mmap threshold, for fresh zero pages) each time.
unsigned char* ChunkBuffer() {
  struct alignas(64) Chunk {
    unsigned char bytes[kChunkSize];
  };
  thread_local const std::unique_ptr<Chunk> chunk = std::make_unique_for_overwrite<Chunk>();
  return chunk->bytes;
}

// Files from kParallelCrcMinimum on are read in parts by several threads at once. Copying a chunk
// out of the page cache costs about as much as its CRC, and one thread does the two one
// after the other; parts read and summed side by side overlap them. Measured with
// bench/crc_bench on files in the page cache: four parts take half the time of one pass from
// 4 MiB up (0.22 against 0.45 ms at 4 MiB, 38 against 138 ms at 1 GiB); at 1 MiB starting
// the threads costs more than it saves. Two parts gained nothing below 32 MiB, three were
// between two and four.
constexpr unsigned kParts = 4;

// Helper threads running in the whole process at a time. Callers that compute CRCs on
// several threads of their own do not multiply it: a call takes the helpers that are free,
// and one that finds none reads its file alone, as a small file is read.
unsigned HelperCap() {
  static const unsigned cap = [] {
    const unsigned processors = UsableProcessorCount();
    return processors <= 1 ? 0u : std::min(kParts - 1, processors - 1);
  }();
  return cap;
}

std::atomic<unsigned> g_helpers_running{0};

// Takes up to `wanted` helpers from the process-wide cap for the life of the object.
class HelperReservation {
 public:
  explicit HelperReservation(unsigned wanted) {
    const unsigned cap = HelperCap();
    unsigned running = g_helpers_running.load(std::memory_order_relaxed);
    for (;;) {
      const unsigned take = running >= cap ? 0 : std::min(wanted, cap - running);
      if (take == 0) return;
      if (g_helpers_running.compare_exchange_weak(running, running + take,
                                                  std::memory_order_relaxed)) {
        count_ = take;
        return;
      }
    }
  }
  ~HelperReservation() {
    if (count_ > 0) g_helpers_running.fetch_sub(count_, std::memory_order_relaxed);
  }
  HelperReservation(const HelperReservation&) = delete;
  HelperReservation& operator=(const HelperReservation&) = delete;
  unsigned Count() const { return count_; }

 private:
  unsigned count_ = 0;
};

// One part of a file read in parallel: bytes [begin, end), their running value (starting
// at 0, or at 0xFFFFFFFF for the first part), and how the read went.
struct Part {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint32_t value = 0;
  enum class State { kPending, kDone, kFailed, kStopped } state = State::kPending;
  int error_number = 0;  // kFailed: the failed read's errno, 0 for a read that found the end
};

thread_local std::uint64_t t_files_from_device = 0;
thread_local bool t_note_device_reads = false;

void ReadPart(const InputFile& file, Part& part, const std::atomic<bool>& failed) {
  unsigned char* const chunk = ChunkBuffer();
  std::uint32_t value = part.value;
  // The file's first read says whether its bytes were in memory (FilesReadFromDevice), where
  // the thread asked; the rest read as they come, the device's read-ahead going before them.
  bool first = part.begin == 0 && t_note_device_reads;
  for (std::uint64_t at = part.begin; at < part.end;) {
    // Another part has failed: the result is {0, 1} whatever this one brings.
    if (failed.load(std::memory_order_relaxed)) {
      part.state = Part::State::kStopped;
      return;
    }
    const std::uint64_t left = part.end - at;
    const std::size_t want = left < kChunkSize ? static_cast<std::size_t>(left) : kChunkSize;
    std::optional<std::size_t> got;
    if (first) {
      bool from_device = false;
      got = file.ReadAtNotingDevice(chunk, want, at, from_device);
      if (from_device) ++t_files_from_device;
      first = false;
    } else {
      got = file.ReadAt(chunk, want, at);
    }
    if (!got || *got == 0) {
      part.error_number = got ? 0 : errno;
      part.state = Part::State::kFailed;
      return;
    }
    UpdateCrc32(chunk, *got, value);
    at += *got;
  }
  part.value = value;
  part.state = Part::State::kDone;
}

// The file's CRC over its first `length` bytes, read as `parts` parts of which the calling
// thread reads the first; a read error when any part failed, with the first failed part's
// reason.
FileCrc ParallelCrc(const InputFile& file, std::uint64_t length, unsigned parts) {
  const std::uint64_t per_part =
      (length / parts + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
  std::vector<Part> list(parts);
  for (unsigned i = 0; i < parts; ++i) {
    list[i].begin = std::min(length, i * per_part);
    list[i].end = i + 1 == parts ? length : std::min(length, (i + 1) * per_part);
  }
  list[0].value = 0xFFFFFFFFu;
  std::atomic<bool> failed{false};
  // Joined however this function is left, so no helper outlives the parts it writes to.
  std::vector<std::jthread> threads;
  threads.reserve(parts - 1);
  for (unsigned i = 1; i < parts; ++i) {
    try {
      threads.emplace_back([&file, &part = list[i], &failed] {
        try {
          ReadPart(file, part, failed);
          if (part.state == Part::State::kFailed) failed.store(true, std::memory_order_relaxed);
        } catch (...) {
          // No buffer for this thread: the part stays pending and the caller reads it.
          part.state = Part::State::kPending;
        }
      });
    } catch (const std::system_error&) {
      break;  // No thread to be had now: the caller reads the parts left.
    }
  }
  ReadPart(file, list[0], failed);
  if (list[0].state == Part::State::kFailed) failed.store(true, std::memory_order_relaxed);
  for (std::jthread& t : threads) t.join();
  std::uint32_t value = 0;
  for (Part& part : list)
    if (part.state == Part::State::kPending) ReadPart(file, part, failed);
  // A part that stopped because another failed says nothing of its own.
  for (const Part& part : list)
    if (part.state == Part::State::kFailed) return FileCrc{0, 1, {}, part.error_number};
  for (const Part& part : list) {
    if (part.state != Part::State::kDone) return FileCrc{0, 1};
    value = CombineCrc32(value, part.value, part.end - part.begin);
  }
  return FileCrc{~value, 0};
}

}  // namespace

FileCrc FileCrc32(const std::string& path) {
  // Errors opening the file (missing, no access, a folder, held open for writing) propagate.
  const InputFile file = InputFile::Open(path);
  FileCrc result = FileCrc32(file);
  // The identity taken at opening: the bytes read are the file as it was then, so a file
  // put under this name since differs in its inode, and one written to since (also while it
  // was read, or still growing) in its length or time.
  if (result.error == 0) result.identity = file.Identity();
  return result;
}

FileCrc FileCrc32(const InputFile& file) {
  // Exactly the length taken at opening: a file that grew since is read no further, one that
  // shrank ends early, which is a read error like any other.
  const std::uint64_t length = file.Length();
  if (length >= kParallelCrcMinimum) {
    const HelperReservation helpers(kParts - 1);
    if (helpers.Count() > 0) {
      return ParallelCrc(file, length, helpers.Count() + 1);
    }
  }
  Part whole{0, length, 0xFFFFFFFFu};
  const std::atomic<bool> failed{false};
  ReadPart(file, whole, failed);
  return whole.state == Part::State::kDone ? FileCrc{~whole.value, 0}
                                           : FileCrc{0, 1, {}, whole.error_number};
}

std::uint64_t FilesReadFromDevice() { return t_files_from_device; }

void NoteDeviceReads(bool on) { t_note_device_reads = on; }

std::string ReadErrorReason(const FileCrc& crc) {
  if (crc.error_number != 0) return SystemReason(crc.error_number);
  return "the file is shorter than its length when it was opened";
}

}  // namespace morvelin
