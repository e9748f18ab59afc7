#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavlen::codec {

// The first `length` bytes of the ChaCha20 key stream for `key`, with nonce and counter zero:
// bytes that look random to anyone without the key, the same for the same key everywhere.
std::vector<std::uint8_t> chacha20_stream(const std::array<std::uint8_t, 32> &key,
                                          std::size_t length);

} // namespace kavlen::codec
