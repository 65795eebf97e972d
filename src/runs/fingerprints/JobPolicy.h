#pragma once

#include <cstdint>
#include <string>

#include "platform/StorageDevice.h"

namespace morvelin {

// The runs that fingerprint the files of their listings.
enum class FingerprintRun { kIdentify, kExport, kAudit };

// The threads a run works with besides its own.
struct RunThreads {
  // Threads that fingerprint files ahead of the run; 1: the run's own thread reads each file
  // at its turn, with no worker at all.
  unsigned fingerprint = 1;
  // Threads that list folders ahead of the walk; 0: the run's thread lists alone.
  unsigned listing = 0;
  // The fingerprint threads there may come to be once files are found not to be in memory,
  // so that the device, not the processor, sets the pace (ParallelCrcSource's most_jobs).
  unsigned fingerprint_cold = 1;
  // Threads that, while the listing is still being made, ask the device for the files it has
  // found, so that the device works through them during the listing (ListingReadAhead); 0:
  // none. They give up at once on a warm cache.
  unsigned read_ahead = 0;
  // The most those threads ask for in one listing: what the page cache can be expected to
  // hold until the files' turns come.
  std::uint64_t read_ahead_bytes = 0;
  bool operator==(const RunThreads&) const = default;
};

// What the choice of a run's threads goes by.
struct MachineFacts {
  unsigned processors = 1;   // the processors this process may run on, at least 1
  StorageDevice device;      // below the run's first folder
  std::uint64_t memory = 0;  // the machine's memory in bytes; 0: not known
};

// The threads a run gets. requested: the count the user gave (--jobs), which wins; 0 when
// none was given, and the count is chosen for the kind of run and the machine. Pure.
RunThreads ChooseRunThreads(FingerprintRun run, unsigned requested, const MachineFacts& facts);

// The facts of this process and machine now, for a run that reads below folder.
MachineFacts ThisMachine(const std::string& folder);

// Threads the machine offers this process (its CPU affinity), at least 1.
unsigned DefaultJobs();

}  // namespace morvelin
