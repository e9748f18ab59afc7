#include "core/memory.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace kavlen {

namespace {

// Advises the whole pages of `page` bytes inside a buffer: from its first page boundary to its
// last. Only advice: where the system does not follow it, nothing changes.
void advise_whole_pages(void *data, std::size_t bytes, std::size_t page, int advice) {
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(data) % page;
  const std::size_t skip = misalignment ? page - misalignment : 0;
  if (bytes <= skip)
    return;
  const std::size_t length = (bytes - skip) / page * page;
  if (length > 0)
    ::madvise(static_cast<char *>(data) + skip, length, advice);
}

} // namespace

void advise_huge_pages(void *data, std::size_t bytes) {
  if (bytes >= (std::size_t(8) << 20))
    advise_whole_pages(data, bytes, std::size_t(2) << 20, MADV_HUGEPAGE);
}

void prefault(void *data, std::size_t bytes) {
  // Kernels before Linux 5.14 do not know this advice and fault the pages in one by one later.
  advise_whole_pages(data, bytes, std::size_t(::sysconf(_SC_PAGESIZE)), MADV_POPULATE_WRITE);
}

} // namespace kavlen
