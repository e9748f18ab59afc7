#include "core/memory.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace kavlen {

void advise_huge_pages(void *data, std::size_t bytes) {
  constexpr std::size_t huge_page = std::size_t(2) << 20;
  if (bytes < (std::size_t(8) << 20))
    return;
  // The whole huge pages inside the buffer: from its first 2 MiB boundary to its last.
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(data) % huge_page;
  const std::size_t skip = misalignment ? huge_page - misalignment : 0;
  const std::size_t length = (bytes - skip) / huge_page * huge_page;
  // Only advice: where the system offers no huge pages, nothing changes.
  if (length > 0)
    ::madvise(static_cast<char *>(data) + skip, length, MADV_HUGEPAGE);
}

void prefault(void *data, std::size_t bytes) {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  // Only a hint: a kernel without it (before Linux 5.14) faults the pages in one by one later.
  if (end > first)
    ::madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
}

} // namespace kavlen
