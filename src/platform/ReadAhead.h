#pragma once

#include <string>

namespace morvelin {

// Where a file's first bytes were when they were asked for ahead of their reading.
enum class FileResidence {
  kInMemory,    // the page cache held them (or the file is empty): nothing was asked for
  kRequested,   // they were not in memory, and the device was asked for the whole file
  kNotLearned,  // the file could not be opened or looked at, or the system cannot tell
};

// Asks the system to begin bringing the regular file at path (any length) into the page
// cache, and returns at once, without waiting for the device: the reads go on in the
// background, and a later read of the file finds its bytes in memory or already on their way.
// look_first: first learn whether the file's first bytes are in memory, and ask for nothing
// then (kInMemory); otherwise the file is asked for as it stands (kRequested), which costs
// little for what is in memory. Only a hint: nothing is read into the caller's memory, no
// share lock is taken, nothing that is not a regular file is looked at beyond its opening
// (which, as any reader's, may set its access time), and whatever goes wrong is only told as
// kNotLearned.
FileResidence BeginReadingAhead(const std::string& path, bool look_first);

}  // namespace morvelin
