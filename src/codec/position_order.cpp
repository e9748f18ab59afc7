#include "codec/position_order.hpp"

#include "codec/mt19937.hpp"
#include "codec/sha.hpp"
#include "core/error.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <string>
#include <utility>

namespace kavlen::codec {

namespace {

// Rejects malformed UTF-8: stray continuation bytes, truncated sequences, overlong forms,
// surrogate code points and values above U+10FFFF.
void check_utf8(std::string_view key) {
  const auto fail = [](std::size_t offset) {
    throw Error("the key is not valid UTF-8 text (bad byte at offset " + std::to_string(offset) +
                ")");
  };
  std::size_t i = 0;
  while (i < key.size()) {
    const auto lead = static_cast<std::uint8_t>(key[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if ((lead & 0xe0) == 0xc0) {
      length = 2;
      code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      code = lead & 0x07;
    } else {
      fail(i);
    }
    for (std::size_t t = 1; t < length; ++t) {
      if (i + t >= key.size())
        fail(i);
      const auto next = static_cast<std::uint8_t>(key[i + t]);
      if ((next & 0xc0) != 0x80)
        fail(i + t);
      code = code << 6 | (next & 0x3f);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
      fail(i);
    i += length;
  }
}

// The key's bytes followed by their SHA-512 digest, read as one big-endian integer and cut into
// 32-bit words, least significant first. The word count follows the integer's bit length, so
// leading zero bytes (a key starting with U+0000) add no words.
std::vector<std::uint32_t> seed_words(std::string_view key) {
  std::vector<std::uint8_t> bytes(key.begin(), key.end());
  const auto digest = sha512(bytes);
  bytes.insert(bytes.end(), digest.begin(), digest.end());

  const auto first = std::find_if(bytes.begin(), bytes.end(), [](auto b) { return b != 0; });
  const std::size_t significant = std::size_t(bytes.end() - first);
  const std::size_t bits =
      significant == 0 ? 0 : 8 * (significant - 1) + std::bit_width(unsigned(*first));
  std::vector<std::uint32_t> words(std::max<std::size_t>(1, (bits + 31) / 32), 0);
  for (std::size_t q = 0; q < significant; ++q)
    words[q / 4] |= std::uint32_t(bytes[bytes.size() - 1 - q]) << (8 * (q % 4));
  return words;
}

// Fisher-Yates from the last index down; the draw for index i is uniform below i + 1. Draws do
// not depend on the table, so a batch of them is made first and the entries they pick are
// prefetched before the exchanges: the exchanges then rarely wait on memory.
void shuffle(std::uint32_t *order, std::uint64_t n, Mt19937 &generator) {
  std::uint64_t i = n - 1;
  while (i >= 1 && std::bit_width(i + 1) > 32) { // only n = 2^32 reaches this
    std::swap(order[i], order[random_below(generator, i + 1)]);
    --i;
  }
  constexpr std::uint64_t batch = 32;
  std::uint32_t picks[batch];
  while (i >= 1) {
    const int k = std::bit_width(i + 1);
    const int shift = 32 - k;
    const std::uint64_t last = (std::uint64_t(1) << (k - 1)) - 1; // lowest i with this k
    while (i >= last && i >= 1) {
      const std::uint64_t count = std::min(batch, i - last + 1);
      for (std::uint64_t c = 0; c < count; ++c) {
        const std::uint32_t bound = std::uint32_t(i - c); // the draw accepts 0 .. i - c
        std::uint32_t pick = generator.next() >> shift;
        while (pick > bound)
          pick = generator.next() >> shift;
        picks[c] = pick;
        __builtin_prefetch(order + pick, 1);
      }
      for (std::uint64_t c = 0; c < count; ++c)
        std::swap(order[i - c], order[picks[c]]);
      i -= count;
    }
  }
}

} // namespace

std::vector<std::uint32_t> position_order(std::string_view key, std::uint64_t n) {
  constexpr std::uint64_t most = std::uint64_t(1) << 32;
  if (n > most)
    throw Error("cannot order " + std::to_string(n) + " channel bytes: at most " +
                std::to_string(most) + " are supported");
  if (!key.empty())
    check_utf8(key);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), std::uint32_t(0));
  if (key.empty() || n <= 1)
    return order;
  Mt19937 generator(seed_words(key));
  shuffle(order.data(), n, generator);
  return order;
}

} // namespace kavlen::codec
