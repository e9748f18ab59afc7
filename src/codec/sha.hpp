#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kavlen::codec {

// SHA-256 digest of bytes (32 bytes).
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// SHA-512 digest of bytes (64 bytes).
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> bytes);

} // namespace kavlen::codec
