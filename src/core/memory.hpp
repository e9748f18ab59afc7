#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

namespace kavlen {

// Asks the system for transparent huge pages over the whole 2 MiB pages of a large buffer that
// has not been touched yet. First touches are costly per page, and random access over a large
// table misses the translation cache far less with 2 MiB pages: on a 13000 × 13000 reveal with a
// key this took a fifth off the time. Buffers under 8 MiB are left alone.
void advise_huge_pages(void *data, std::size_t bytes);

// Maps in, in one call, the whole pages of a buffer about to be written from start to end: each
// first touch of a page would otherwise stop for the kernel on its own. For tables read in order,
// which gain nothing from huge pages but must not wait for the compaction those may bring.
void prefault(void *data, std::size_t bytes);

// A vector of n values for large working tables: its storage is advised for huge pages before
// the values are written, a stretch at a time with a look at `stop` (which may be null) between,
// as the first touches of a buffer of hundreds of megabytes take most of a second. Nothing once
// `stop` is set.
template <class T>
std::optional<std::vector<T>> large_vector(std::size_t n, const std::atomic<bool> *stop,
                                           const T &value = T()) {
  constexpr std::size_t stretch = (std::size_t(16) << 20) / sizeof(T);
  std::vector<T> values;
  values.reserve(n);
  advise_huge_pages(values.data(), n * sizeof(T));
  while (values.size() < n) {
    if (stop && stop->load(std::memory_order_relaxed))
      return std::nullopt;
    values.resize(std::min(n, values.size() + stretch), value);
  }
  return values;
}

// The same, never stopped.
template <class T> std::vector<T> large_vector(std::size_t n, const T &value = T()) {
  return *large_vector(n, nullptr, value);
}

} // namespace kavlen
