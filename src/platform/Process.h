#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvelin {

// The number of processors this process may run on (its CPU affinity, which a container or
// taskset may have narrowed below what the machine has). When the system cannot say, the
// processors the machine has; 0 when that is unknown too.
unsigned UsableProcessorCount();

// How many files this process may hold open at once (its soft RLIMIT_NOFILE); 1024 when the
// system cannot say or sets no limit above that.
std::size_t OpenFileLimit();

// Grows the process's table of descriptors at once to hold count of them (at most the
// limit). The table grows by doubling as descriptors are opened, and each growth while
// threads share it waits for the kernel's readers of the old table (an RCU grace period,
// tens of milliseconds on a busy machine): a run that is to hold hundreds of files open
// pays that once, before its threads start, instead of at each doubling.
void ReserveOpenFiles(std::size_t count);

// Gives the calling thread a table of open files of its own that holds the standard streams
// alone, so that the files it opens and closes no longer wait on the lock every other thread's
// opens and closes take: a reader that opens thousands of small files beside others spends a
// good part of each open waiting there. From then on the descriptors the thread opens are
// its own (no other thread can use them), and it can use none of the others' but the
// standard streams. Threads it starts share its table. False when the system cannot do it:
// the thread keeps the process's table.
bool UseOwnFileTable();

// The machine's memory in bytes; 0 when the system cannot say.
std::uint64_t PhysicalMemoryBytes();

// The working folder of the process (getcwd), without a trailing "/" but for "/" itself;
// "" when it cannot be had.
std::string WorkingFolder();

// The time now as the journals write it: "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ" (UTC).
std::string UtcTimestamp();

enum class StandardStream { kIn, kOut, kErr };

// Whether the process's standard input, output or error is a terminal (a person may be
// reading it, or typing into it), not a file or a pipe.
bool IsTerminal(StandardStream stream);

}  // namespace morvelin
