#pragma once

#include <cstdint>

namespace morvelin {

// How many files FileCrc32 has read on the calling thread whose first bytes were not in
// memory and had to come from the device. A thread that fingerprints files tells from it that
// the device, not the processor, sets the pace, so that more readers would keep it busier.
std::uint64_t FilesReadFromDevice();

}  // namespace morvelin
