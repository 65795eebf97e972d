#include "runs/fingerprints/JobPolicy.h"

#include <algorithm>

#include "platform/Process.h"

namespace morvelin {

namespace {

// An identification moves every file on the run's own thread, in list order, so the
// fingerprints only have to keep ahead of that one thread; a large file is read in parts by
// FileCrc32's own helpers whatever the count. Measured with bench/groups/identify.sh (20,000
// files of 1-64 KiB, warm cache, 15 cores, alternating runs): two workers were as fast as one
// per core with every file recorded and about 10 % faster with a tenth recorded, where the
// extra threads only wait on each other.
constexpr unsigned kIdentifyJobs = 2;

// The fingerprint threads of an export or an audit: no more than this many. Past that many,
// the trees measured (bench/groups/cli.sh: 20,000 small files, the same with 200 large ones,
// 200,000 tiny ones) went a little faster on one and slower on the others, as the kernel's
// work per open and read grows with every thread that opens and reads beside it; four came
// within a few per cent of the best on each.
constexpr unsigned kLibraryJobs = 4;

// Readers of a device that queues requests in parallel, once files come from it: measured
// with morvelin-cli export --no-cache over 20,000 files of 1-64 KiB after drop_caches, on a
// virtio disk (one hardware queue, 256 requests deep, 15 processors): 1.13 s with 16, 0.78 s
// with 32, 0.79 s with 48, against 1.99 s with 4. A warm run never starts them: it reads at
// the processors' pace, where 16 threads were up to 1.6 times slower than 4. An identification
// moves each file on its own thread, and its renames and journal syncs share the device with
// the readers: 20,000 files moved after drop_caches took 1.40 s with 8 readers, 1.54 s with
// 16, 1.87 s with 32, 2.84 s with 4.
constexpr unsigned kDeviceJobs = 32;
constexpr unsigned kIdentifyDeviceJobs = 16;

// The fingerprint threads once files are found to come from the device. A spinning disk
// serves one place at a time, so readers beyond the warm count would only make it seek; a
// device of unknown kind (no block device: tmpfs never waits, a network file system cannot
// say) keeps the warm count too. No more readers than the device queues requests.
unsigned DeviceJobs(FingerprintRun run, const StorageDevice& device, unsigned warm) {
  if (!device.known) return warm;
  if (device.rotational && !device.virtual_disk && !device.nvme) return warm;
  unsigned jobs = run == FingerprintRun::kIdentify ? kIdentifyDeviceJobs : kDeviceJobs;
  if (device.queue_depth != 0) jobs = std::min(jobs, device.queue_depth);
  return std::max(jobs, warm);
}

// What the threads that ask for files during the listing may bring into memory ahead of
// the files' turns: a small part of the machine's memory (a sixteenth, at most 512 MiB), so
// that the page cache still holds the first when the last is asked for and nothing else of
// note is pushed out. The 20,000 files of 1-64 KiB (671 MB) that bench/groups/floor.sh reads
// after drop_caches are listed in about 0.2 s, in which the device brings in about 300 MB.
constexpr std::uint64_t kMostReadAhead = std::uint64_t{512} << 20;
constexpr std::uint64_t kReadAheadUnknownMemory = std::uint64_t{64} << 20;

std::uint64_t ReadAheadBytes(std::uint64_t memory) {
  if (memory == 0) return kReadAheadUnknownMemory;
  return std::min(kMostReadAhead, memory / 16);
}

// The threads that ask for an export's or an audit's files ahead of their turns. Each only
// opens a file, asks for it and closes it, and the asking waits only while the device's
// queue is full, so that one keeps the queue filled: measured over the 20,000 files of
// 1-64 KiB after drop_caches (virtio disk, 15 processors), one thread asked for them all in
// 0.42 s, about what the device takes to read them, and 2, 4, 8 or 16 no sooner. Two, so that
// one thread that waits for the file system (a name to look up, an inode to read) does not
// leave the queue to run dry. A spinning disk, which serves one place at a time, is left to
// the listing and the readers, as its seeks would slow the listing by more than the reads
// ahead gain.
constexpr unsigned kReadAheadThreads = 2;

unsigned ReadAheadThreads(FingerprintRun run, const StorageDevice& device, unsigned processors) {
  if (run == FingerprintRun::kIdentify) return 0;
  if (device.known && device.rotational && !device.virtual_disk && !device.nvme) return 0;
  return std::min(processors, kReadAheadThreads);
}

}  // namespace

RunThreads ChooseRunThreads(FingerprintRun run, unsigned requested, const MachineFacts& facts) {
  const unsigned processors = std::max(1u, facts.processors);
  const unsigned library = std::min(processors, kLibraryJobs);
  RunThreads threads;
  if (requested != 0) {
    threads.fingerprint = requested;
  } else {
    threads.fingerprint =
        run == FingerprintRun::kIdentify ? std::min(processors, kIdentifyJobs) : library;
  }
  // With one job everything happens on the run's own thread, the listing too; a single
  // processor shares nothing with workers, whatever the device (a worker's hand-overs and
  // wake-ups would come out of the one processor's time). A count the user gave is kept.
  threads.fingerprint_cold = threads.fingerprint;
  if (threads.fingerprint == 1) return threads;
  if (requested == 0) threads.fingerprint_cold = DeviceJobs(run, facts.device, threads.fingerprint);
  // The listing's stats are most of an identification's system time when few files are
  // recorded; its helpers keep the walk's order. bench/groups/identify.d/cli.sh, 20,000
  // files, 15 cores: four listing threads took the tenth-recorded run from 0.148 s to
  // 0.110 s. A library's listing goes ahead on as many threads as its fingerprints
  // (bench/groups/cli.sh).
  threads.listing = run == FingerprintRun::kIdentify ? std::max(threads.fingerprint, library)
                                                     : threads.fingerprint;
  threads.read_ahead = ReadAheadThreads(run, facts.device, processors);
  if (threads.read_ahead != 0) threads.read_ahead_bytes = ReadAheadBytes(facts.memory);
  return threads;
}

MachineFacts ThisMachine(const std::string& folder) {
  return MachineFacts{DefaultJobs(), StorageDeviceOf(folder), PhysicalMemoryBytes()};
}

unsigned DefaultJobs() { return std::max(1u, UsableProcessorCount()); }

}  // namespace morvelin
