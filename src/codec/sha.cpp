#include "codec/sha.hpp"

#include "core/error.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string>

namespace kavlen::codec {

namespace {

template <std::size_t size>
std::array<std::uint8_t, size> digest(const EVP_MD *md, std::span<const std::uint8_t> bytes,
                                      const char *name) {
  // A digest needs nothing from the system's OpenSSL configuration, whose reading took a reveal
  // longer than its digests. Idempotent and safe from any thread.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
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
