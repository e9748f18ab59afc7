// The libFuzzer driver of one entry, chosen by KAVLEN_FUZZ_ENTRY when it is built.
#include "fuzz/entries.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kavlen::fuzz::KAVLEN_FUZZ_ENTRY(std::span(data, size));
  return 0;
}
