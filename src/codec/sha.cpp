#include "codec/sha.hpp"

#include "core/error.hpp"

#include <openssl/evp.h>

#include <string>

namespace kavlen::codec {

namespace {

template <std::size_t size>
std::array<std::uint8_t, size> digest(const EVP_MD *md, std::span<const std::uint8_t> bytes,
                                      const char *name) {
  std::array<std::uint8_t, size> out{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1 ||
      length != size)
    throw Error(std::string("cannot compute the ") + name + " digest");
  return out;
}

} // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  return digest<32>(EVP_sha256(), bytes, "SHA-256");
}

std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> bytes) {
  return digest<64>(EVP_sha512(), bytes, "SHA-512");
}

} // namespace kavlen::codec
