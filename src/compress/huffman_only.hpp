#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kavlen::compress {

// The bytes as a zlib stream of literals alone, in Huffman codes made for each block of 16 KiB
// (a block whose codes would not save anything is stored as it is). This is what zlib writes with
// Z_HUFFMAN_ONLY, a few times faster: on filtered photographs, whose residuals are noise to a
// match finder, codes alone give the smallest files of the fast ways. Throws Error when out of
// memory.
std::vector<std::uint8_t> zlib_huffman_only(std::span<const std::uint8_t> data);

} // namespace kavlen::compress
