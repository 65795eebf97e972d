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
  // With one job everything happens on the run's own thread, the listing too.
  if (threads.fingerprint == 1) return threads;
  // The listing's stats are most of an identification's system time when few files are
  // recorded; its helpers keep the walk's order. bench/groups/identify.d/cli.sh, 20,000
  // files, 15 cores: four listing threads took the tenth-recorded run from 0.148 s to
  // 0.110 s. A library's listing goes ahead on as many threads as its fingerprints
  // (bench/groups/cli.sh).
  threads.listing = run == FingerprintRun::kIdentify ? std::max(threads.fingerprint, library)
                                                     : threads.fingerprint;
  return threads;
}

MachineFacts ThisMachine() { return MachineFacts{DefaultJobs()}; }

unsigned DefaultJobs() { return std::max(1u, UsableProcessorCount()); }

}  // namespace morvelin
