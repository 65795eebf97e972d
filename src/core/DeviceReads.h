#pragma once

#include <cstdint>

namespace morvelin {

// How many files FileCrc32 has read on the calling thread whose first bytes were not in
// memory and had to come from the device. A thread that fingerprints files tells from it that
// the device, not the processor, sets the pace, so that more readers would keep it busier.
// Counted only while the calling thread has asked for it (NoteDeviceReads).
std::uint64_t FilesReadFromDevice();

// Whether FileCrc32 on the calling thread tells the files it reads from the device from those
// in memory, from now on. Telling costs a first read that takes only what memory holds, and
// for a file that is not there a second read that waits for it: after drop_caches one more
// system call per file. Off until a thread asks, so that only a thread that acts on the count
// pays for it.
void NoteDeviceReads(bool on);

}  // namespace morvelin
