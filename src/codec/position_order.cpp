#include "codec/position_order.hpp"

#include "codec/mt19937.hpp"
#include "codec/sha.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <string>
#include <utility>

namespace kavlen::codec {

namespace {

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

// The draws of a Fisher-Yates shuffle from the last index down: for i = n - 1 .. 1, in that order,
// a uniform draw from 0 .. i. They are handed on in batches, take(i, picks, count), where
// picks[c] is the draw for index i - c.
template <class Take> void draw_all(std::uint64_t n, Mt19937 &generator, Take take) {
  std::uint64_t i = n - 1;
  while (i >= 1 && std::bit_width(i + 1) > 32) { // only n = 2^32 reaches this
    const auto pick = std::uint32_t(random_below(generator, i + 1));
    take(i, &pick, 1);
    --i;
  }
  std::uint32_t picks[Mt19937::state_size];
  while (i >= 1) {
    const int k = int(std::bit_width(i + 1));
    const int shift = 32 - k;
    const std::uint64_t last = (std::uint64_t(1) << (k - 1)) - 1; // lowest i with this k
    while (i >= last && i >= 1) {
      // One candidate per word, and at most as many words as draws are left for this k. An
      // accepted candidate completes the draw for index bound, and the next draw is one smaller.
      const auto words = generator.take(i - last + 1);
      const std::uint32_t top = std::uint32_t(i);
      // Candidate t meets a bound between top - t and top. At most top - t it is accepted, above
      // top it is not, whatever came before it: when every candidate is one or the other, each is
      // told on its own. Counting instead of branching keeps the unpredictable rejections from
      // stalling either loop.
      std::size_t count = 0;
      bool settled = true;
      for (std::size_t t = 0; t < words.size(); ++t) {
        const std::uint32_t pick = words[t] >> shift;
        const bool accepted = std::uint64_t(pick) + t <= top;
        settled &= accepted || pick > top;
        picks[count] = pick;
        count += accepted;
      }
      if (!settled) { // some bound decides: candidate by candidate
        count = 0;
        std::uint32_t bound = top;
        for (const std::uint32_t word : words) {
          const std::uint32_t pick = word >> shift;
          const bool accepted = pick <= bound;
          picks[count] = pick;
          count += accepted;
          bound -= accepted;
        }
      }
      take(i, picks, count);
      i -= count;
    }
  }
}

void check_arguments(std::string_view key, std::uint64_t n) {
  constexpr std::uint64_t most = std::uint64_t(1) << 32;
  if (n > most)
    throw Error("cannot order " + std::to_string(n) + " channel bytes: at most " +
                std::to_string(most) + " are supported");
  if (!key.empty())
    check_key(key);
}

std::vector<std::uint32_t> identity(std::uint64_t n) {
  auto order = large_vector<std::uint32_t>(n);
  std::iota(order.begin(), order.end(), std::uint32_t(0));
  return order;
}

} // namespace

std::vector<std::uint32_t> position_order(std::string_view key, std::uint64_t n) {
  check_arguments(key, n);
  std::vector<std::uint32_t> order = identity(n);
  if (key.empty() || n <= 1)
    return order;
  Mt19937 generator(seed_words(key));
  // Draws do not depend on the table, so the entries a batch exchanges are prefetched before the
  // exchanges: they then rarely wait on memory.
  std::uint32_t *entries = order.data();
  draw_all(n, generator,
           [entries](std::uint64_t i, const std::uint32_t *picks, std::uint64_t count) {
             for (std::uint64_t c = 0; c < count; ++c)
               __builtin_prefetch(entries + picks[c], 1);
             for (std::uint64_t c = 0; c < count; ++c)
               std::swap(entries[i - c], entries[picks[c]]);
           });
  return order;
}

std::vector<std::uint32_t> shuffle_draws(std::string_view key, std::uint64_t n) {
  check_arguments(key, n);
  std::vector<std::uint32_t> draws;
  if (key.empty() || n <= 1)
    return draws;
  // Written once, in the order drawn: reserved rather than sized, the table gets no pass of zeros
  // before it.
  draws.reserve(n - 1);
  prefault(draws.data(), (n - 1) * sizeof(std::uint32_t));
  Mt19937 generator(seed_words(key));
  draw_all(n, generator, [&draws](std::uint64_t, const std::uint32_t *picks, std::uint64_t count) {
    draws.insert(draws.end(), picks, picks + count);
  });
  return draws;
}

void put_in_key_order(std::span<std::uint8_t> values, std::span<const std::uint32_t> draws) {
  if (draws.empty())
    return;
  if (draws.size() + 1 != values.size())
    throw Error("the key's draws are for " + std::to_string(draws.size() + 1) + " values, not " +
                std::to_string(values.size()));
  // The exchanges land in values, a quarter of the size of an order table, and their places are
  // known ahead: they are fetched some way before they are needed.
  constexpr std::size_t ahead = 32;
  std::uint8_t *entries = values.data();
  const std::size_t last = values.size() - 1;
  for (std::size_t k = 0; k < draws.size(); ++k) {
    if (k + ahead < draws.size())
      __builtin_prefetch(entries + draws[k + ahead], 1);
    std::swap(entries[last - k], entries[draws[k]]);
  }
}

std::vector<std::uint32_t> inverse_position_order(std::string_view key, std::uint64_t n) {
  check_arguments(key, n);
  if (key.empty() || n <= 1)
    return identity(n);
  // Entry 0 holds 0, as in the identity; no draw is for it.
  auto inverse = large_vector<std::uint32_t>(n);
  Mt19937 generator(seed_words(key));
  // The order is the identity with the exchanges (i, j_i) made for i descending; its inverse is
  // the identity with the same exchanges made for i ascending. Before the exchange for i, entry i
  // is still i, so the slot can hold j_i until then.
  std::uint32_t *entries = inverse.data();
  draw_all(n, generator,
           [entries](std::uint64_t i, const std::uint32_t *picks, std::uint64_t count) {
             for (std::uint64_t c = 0; c < count; ++c)
               entries[i - c] = picks[c];
           });
  constexpr std::uint64_t ahead = 64;
  for (std::uint64_t i = 1; i < n; ++i) {
    if (i + ahead < n)
      __builtin_prefetch(entries + entries[i + ahead], 1);
    const std::uint32_t j = entries[i];
    entries[i] = entries[j]; // j itself when j = i
    entries[j] = std::uint32_t(i);
  }
  return inverse;
}

void check_key(std::string_view key) {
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

std::shared_ptr<const std::vector<std::uint32_t>> InverseOrders::get(std::uint64_t n) {
  std::unique_lock lock(mutex_);
  if (!order_.valid() || n_ != n) {
    std::promise<std::shared_ptr<const std::vector<std::uint32_t>>> made;
    order_ = made.get_future().share();
    n_ = n;
    // Made outside the lock: other sizes need not wait, and a thread needing this one waits on
    // the future.
    auto waiting = order_;
    lock.unlock();
    try {
      made.set_value(
          std::make_shared<const std::vector<std::uint32_t>>(inverse_position_order(key_, n)));
    } catch (...) {
      made.set_exception(std::current_exception());
    }
    return waiting.get();
  }
  auto waiting = order_;
  lock.unlock();
  return waiting.get();
}

} // namespace kavlen::codec
