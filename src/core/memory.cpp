#include "core/memory.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace kavlen {

void advise_huge_pages(void *data, std::size_t bytes) {
  constexpr std::uintptr_t huge_page = std::uintptr_t(2) << 20;
  if (bytes < (std::size_t(8) << 20))
    return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (start + bytes) & ~(huge_page - 1);
  // Only advice: where the system offers no huge pages, nothing changes.
  if (last > first)
    ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

} // namespace kavlen
