#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;

namespace kavlen::codec {

// The ChaCha20 key stream for a 32-byte key, with nonce and counter zero, handed out in pieces:
// bytes that look random to anyone without the key, the same for the same key everywhere.
class KeyStream {
public:
  // Throws Error when the cipher is not available.
  explicit KeyStream(const std::array<std::uint8_t, 32> &key);
  ~KeyStream();
  KeyStream(const KeyStream &) = delete;
  KeyStream &operator=(const KeyStream &) = delete;

  // Overwrites bytes with the next bytes of the stream.
  void fill(std::span<std::uint8_t> bytes);

private:
  evp_cipher_ctx_st *context_;
};

} // namespace kavlen::codec
