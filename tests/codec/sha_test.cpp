/*
 * Checks sha256 and sha512 by turning their digests into lowercase hex text and comparing that
 * with fixed strings, for inputs from empty up to a million bytes.
 */
#include "codec/sha.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::codec {
namespace {

template <std::size_t size> std::string hex(const std::array<std::uint8_t, size> &digest) {
  std::string text;
  for (auto byte : digest) {
    // Room for two hex digits and the terminating NUL. The zero padding in the format keeps each
    // byte two characters wide, so 0x0a gives "0a" and not "a".
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(sha, known_digests) {
  struct Case {
    std::string input;
    const char *sha256;
    const char *sha512_start;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "cf83e1357eefb8bd"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ddaf35a193617aba"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", "e718483d0ce76964"},
  };
  for (const auto &c : cases) {
    const auto input = bytes_of(c.input);
    EXPECT_EQ(hex(sha256(input)), c.sha256) << c.input.size() << " bytes";
    // The table holds just the first 8 digest bytes, 16 hex digits; the next test compares all 64
    // for "abc".
    EXPECT_EQ(hex(sha512(input)).substr(0, 16), c.sha512_start) << c.input.size() << " bytes";
  }
}

TEST(sha, sha512_full_digest_of_abc) {
  EXPECT_EQ(hex(sha512(bytes_of("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

} // namespace
} // namespace kavlen::codec
