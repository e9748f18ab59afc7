#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kavlen::codec {

// Throws Error when the key is not valid UTF-8 text (stray continuation bytes, truncated
// sequences, overlong forms, surrogate code points, values above U+10FFFF), naming the offset.
void check_key(std::string_view key);

// The order in which n channel bytes carry payload groups: a permutation of 0 .. n - 1 that
// depends only on the key's UTF-8 bytes and n. An empty key gives the identity order.
// Throws Error when the key is not valid UTF-8 or n exceeds 2^32.
std::vector<std::uint32_t> position_order(std::string_view key, std::uint64_t n);

// The inverse of position_order(key, n): entry p is the t with position_order(key, n)[t] = p,
// the payload group that channel byte p carries. Computed at about the cost of the order itself.
std::vector<std::uint32_t> inverse_position_order(std::string_view key, std::uint64_t n);

} // namespace kavlen::codec
