#include "codec/chacha.hpp"

#include "core/error.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace kavlen::codec {

std::vector<std::uint8_t> chacha20_stream(const std::array<std::uint8_t, 32> &key,
                                          std::size_t length) {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
      EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // OpenSSL's 16-byte IV is the 32-bit block counter followed by the 96-bit nonce.
  const std::array<std::uint8_t, 16> counter_and_nonce{};
  // The key stream is what enciphering zeros gives.
  std::vector<std::uint8_t> stream(length, 0);
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_chacha20(), nullptr, key.data(),
                                          counter_and_nonce.data()) == 1;
  for (std::size_t done = 0; ok && done < length;) {
    const int piece = int(std::min<std::size_t>(length - done, INT_MAX / 2));
    int written = 0;
    ok = EVP_EncryptUpdate(context.get(), stream.data() + done, &written, stream.data() + done,
                           piece) == 1 &&
         written == piece;
    done += std::size_t(piece);
  }
  if (!ok)
    throw Error("cannot make the ChaCha20 key stream");
  return stream;
}

} // namespace kavlen::codec
