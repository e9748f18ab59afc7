#pragma once

#include <cstdint>
#include <span>

namespace kavlen {

// Inflates a zlib stream of literals alone, as zlib_huffman_only writes it, into exactly
// out.size() bytes, decoding up to three literals per table lookup: a few times faster than a
// general inflater on such data. Returns false, with out partly written, at anything else: a
// back-reference, a block in the fixed codes, a code that is not complete, damage, a checksum that
// does not match, or data of another size. The caller then inflates with a general inflater,
// which also says what is wrong.
bool inflate_literals(std::span<const std::uint8_t> zlib, std::span<std::uint8_t> out);

} // namespace kavlen
