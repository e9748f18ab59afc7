#include "codec/chacha.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::codec {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// The key stream must stay ChaCha20 with a zero nonce from block 0 to the bit: the stealth
// embedding's coins are drawn from it. RFC 8439, appendix A.1: vectors 1 and 2 are blocks 0 and 1
// of the zero key; vector 3 is block 1 of the key whose last byte is 1.
TEST(chacha, key_stream_is_chacha20_with_a_zero_nonce) {
  struct Case {
    std::uint8_t last_key_byte;
    std::size_t skipped;
    const char *stream;
  };
  const Case cases[] = {
      {0, 0,
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"
       "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
       "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
      {1, 64,
       "3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a"
       "8eca00bbb4a73bdad192b5c42f73f2fd4e273644c8b36125a64addeb006c13a0"},
  };
  for (const Case &c : cases) {
    std::array<std::uint8_t, 32> key{};
    key.back() = c.last_key_byte;
    KeyStream stream(key);
    std::vector<std::uint8_t> skipped(c.skipped);
    stream.fill(skipped);
    const std::vector<std::uint8_t> expected = from_hex(c.stream);
    std::vector<std::uint8_t> bytes(expected.size());
    stream.fill(bytes);
    EXPECT_EQ(bytes, expected) << "key ending in " << int(c.last_key_byte);
  }
}

// The stream goes on across calls of any size, whatever the bytes held before.
TEST(chacha, pieces_continue_the_stream) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = std::uint8_t(i * 7 + 1);
  std::vector<std::uint8_t> whole(300);
  KeyStream(key).fill(whole);
  KeyStream pieces(key);
  std::vector<std::uint8_t> joined;
  for (const std::size_t size : {1, 63, 64, 100, 0, 72}) {
    std::vector<std::uint8_t> piece(size, 0xff);
    pieces.fill(piece);
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, whole);
}

} // namespace
} // namespace kavlen::codec
