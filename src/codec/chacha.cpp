/*
 * Makes a ChaCha20 key stream with OpenSSL: the constructor keys one cipher context, and
 * successive fill() calls carry on in it, so two fills of 10 bytes give the same bytes as one of
 * 20.
 */
#include "codec/chacha.hpp"

#include "core/error.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace kavlen::codec {

KeyStream::KeyStream(const std::array<std::uint8_t, 32> &key) {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  // OpenSSL's 16-byte IV is the 32-bit block counter followed by the 96-bit nonce.
  const std::array<std::uint8_t, 16> counter_and_nonce{};
  context_ = EVP_CIPHER_CTX_new();
  if (!context_ || EVP_EncryptInit_ex(context_, EVP_chacha20(), nullptr, key.data(),
                                      counter_and_nonce.data()) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here; freeing
    // null does nothing.
    EVP_CIPHER_CTX_free(context_);
    throw Error("cannot start the ChaCha20 key stream");
  }
}

KeyStream::~KeyStream() { EVP_CIPHER_CTX_free(context_); }

void KeyStream::fill(std::span<std::uint8_t> bytes) {
  // The key stream is what enciphering zeros gives.
  std::fill(bytes.begin(), bytes.end(), 0);
  for (std::size_t done = 0; done < bytes.size();) {
    // OpenSSL takes the length as an int, so 3 GiB goes in three pieces of 1073741823 bytes and
    // one of 3.
    const int piece = int(std::min<std::size_t>(bytes.size() - done, INT_MAX / 2));
    int written = 0;
    if (EVP_EncryptUpdate(context_, bytes.data() + done, &written, bytes.data() + done, piece) !=
            1 ||
        written != piece)
      throw Error("cannot make the ChaCha20 key stream");
    done += std::size_t(piece);
  }
}

} // namespace kavlen::codec
