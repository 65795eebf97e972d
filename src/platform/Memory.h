#pragma once

#include <cstddef>

namespace morvelin {

// Asks that the whole 2 MB pages inside [buffer, buffer + length) be backed by huge pages when
// first touched. Large buffers that are filled once (a database's text, the index's lists)
// would otherwise fault in 4 KB at a time, which costs about as much as filling them. Only a
// hint: nothing outside the buffer is affected, and where the kernel has transparent huge
// pages off it does nothing.
void AdviseHugePages(void* buffer, std::size_t length);

}  // namespace morvelin
