#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace morvelin {

void AdviseHugePages(void* buffer, std::size_t length) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  // Below two huge pages there is rarely a whole one inside, and little to gain.
  if (buffer == nullptr || length < 2 * kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + length) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace morvelin
