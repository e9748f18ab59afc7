#include "codec/position_order.hpp"

#include "codec/mt19937.hpp"
#include "codec/sha.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kavlen::codec {

namespace {

constexpr const char *stopped_draws = "the key's draws were stopped before they were complete";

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

// One pass over a block of candidates for draws whose bound starts at `top` and falls by one with
// each accepted candidate. Candidate t meets a bound between top - t and top: at most top - t it
// is accepted, above top it is not, whatever came before it. When every candidate is one or the
// other, each is told on its own, and its pick packed into picks; otherwise the block is
// unsettled and taken candidate by candidate. Counting instead of branching keeps the
// unpredictable rejections from stalling the loops.
struct Pass {
  std::size_t read = 0;
  std::size_t accepted = 0;
  bool settled = true;
};

void settle(std::span<const std::uint32_t> words, int shift, std::uint32_t top,
            std::uint32_t *picks, Pass &pass) {
  for (std::size_t t = pass.read; t < words.size(); ++t) {
    const std::uint32_t pick = words[t] >> shift;
    const bool accepted = std::uint64_t(pick) + t <= top;
    pass.settled &= accepted || pick > top;
    picks[pass.accepted] = pick;
    pass.accepted += accepted;
  }
  pass.read = words.size();
}

#if defined(__x86_64__)
// For each mask of eight lanes, the lanes that are set, lowest first, one byte each: how the
// accepted picks of eight candidates are packed together.
constexpr std::array<std::uint64_t, 256> packing = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask)
    for (unsigned lane = 0, at = 0; lane < 8; ++lane)
      if ((mask >> lane) & 1U)
        table[mask] |= std::uint64_t(lane) << (8 * at++);
  return table;
}();

// settle() eight candidates at a time, as far as whole groups of eight go.
__attribute__((target("avx2"))) void settle_eights(std::span<const std::uint32_t> words, int shift,
                                                   std::uint32_t top, std::uint32_t *picks,
                                                   Pass &pass) {
  const __m128i by = _mm_cvtsi32_si128(shift);
  const __m256i tops = _mm256_set1_epi32(int(top));
  // top - t for the eight candidates; t <= top, as a block has no more words than draws left.
  __m256i limits = _mm256_sub_epi32(tops, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  __m256i unsettled = _mm256_setzero_si256();
  std::size_t t = 0;
  for (; t + 8 <= words.size(); t += 8) {
    const __m256i pick = _mm256_srl_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words.data() + t)), by);
    // Unsigned pick <= limit, as max(pick, limit) == limit.
    const __m256i accepted = _mm256_cmpeq_epi32(_mm256_max_epu32(pick, limits), limits);
    const __m256i within = _mm256_cmpeq_epi32(_mm256_max_epu32(pick, tops), tops);
    unsettled = _mm256_or_si256(unsettled, _mm256_andnot_si256(accepted, within));
    const auto mask = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(accepted)));
    const __m256i lanes =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(packing[mask])));
    // Lanes past the accepted ones land where the next group's picks go, within the t read.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(picks + pass.accepted),
                        _mm256_permutevar8x32_epi32(pick, lanes));
    pass.accepted += std::size_t(std::popcount(mask));
    limits = _mm256_sub_epi32(limits, _mm256_set1_epi32(8));
  }
  pass.read = t;
  pass.settled = _mm256_testz_si256(unsettled, unsettled) != 0;
}
#endif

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
#if defined(__x86_64__)
  const bool eights = vector_draws();
#endif
  std::uint32_t picks[Mt19937::state_size];
  while (i >= 1) {
    const int k = int(std::bit_width(i + 1));
    const int shift = 32 - k;
    const std::uint64_t last = (std::uint64_t(1) << (k - 1)) - 1; // lowest i with this k
    while (i >= last && i >= 1) {
      // One candidate per word, and at most as many words as draws are left for this k.
      const auto words = generator.take(i - last + 1);
      const std::uint32_t top = std::uint32_t(i);
      Pass pass;
#if defined(__x86_64__)
      if (eights)
        settle_eights(words, shift, top, picks, pass);
#endif
      settle(words, shift, top, picks, pass);
      if (!pass.settled) { // an accepted candidate completes the draw for bound
        pass.accepted = 0;
        std::uint32_t bound = top;
        for (const std::uint32_t word : words) {
          const std::uint32_t pick = word >> shift;
          const bool accepted = pick <= bound;
          picks[pass.accepted] = pick;
          pass.accepted += accepted;
          bound -= accepted;
        }
      }
      take(i, picks, pass.accepted);
      i -= pass.accepted;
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

ShuffleDraws::ShuffleDraws(std::string_view key, std::uint64_t n)
    : key_(key), n_(n), count_(key.empty() || n <= 1 ? 0 : std::size_t(n - 1)) {
  check_arguments(key, n);
  // Written once, in the order drawn: the table gets no pass of zeros before it.
  if (count_ > 0)
    draws_ = std::make_unique_for_overwrite<std::uint32_t[]>(count_);
}

void ShuffleDraws::make() noexcept {
  if (count_ == 0)
    return;
  // Mapped in a stretch at a time just ahead of the writes: one call per stretch instead of a
  // fault per page. The call holds the process's memory map locked, so a stretch is kept short
  // enough not to hold up the allocations of the thread decoding the page meanwhile.
  constexpr std::size_t stretch = std::size_t(256) << 10; // draws, 1 MiB
  // Draws are handed on in parts of this many, each with one wake-up of a waiting reader.
  constexpr std::size_t part = std::size_t(16) << 10;
  try {
    std::size_t made = 0, mapped = 0, handed_on = 0;
    Mt19937 generator(seed_words(key_));
    draw_all(n_, generator, [&](std::uint64_t, const std::uint32_t *picks, std::uint64_t count) {
      check_stop();
      if (made + count > mapped) {
        const std::size_t more = std::min(stretch, count_ - mapped);
        prefault(draws_.get() + mapped, more * sizeof(std::uint32_t));
        mapped += more;
      }
      std::copy_n(picks, count, draws_.get() + made);
      made += count;
      if (made == count_ || made - handed_on >= part) {
        handed_on = made;
        made_.store(made, std::memory_order_release);
        made_.notify_all();
      }
    });
  } catch (...) {
    error_ = std::current_exception();
    made_.store(failed, std::memory_order_release);
    made_.notify_all();
  }
}

void ShuffleDraws::check_stop() const {
  if (stop_asked())
    throw Error(stopped_draws);
}

std::span<const std::uint32_t> ShuffleDraws::wait_past(std::size_t made) const {
  for (;;) {
    const std::size_t now = made_.load(std::memory_order_acquire);
    if (now == failed)
      std::rethrow_exception(error_);
    if (now > made)
      return {draws_.get(), now};
    made_.wait(now, std::memory_order_acquire);
  }
}

void put_in_key_order(std::span<std::uint8_t> values, const ShuffleDraws &draws) {
  if (draws.values() != values.size())
    throw Error("the key's draws are for " + std::to_string(draws.values()) + " values, not " +
                std::to_string(values.size()));
  // The exchanges land in values, a quarter of the size of an order table, and their places are
  // known ahead: they are fetched some way before they are needed.
  constexpr std::size_t ahead = 32;
  // Draws made already are taken a stretch at a time, with a look for a stop between stretches.
  constexpr std::size_t stretch = std::size_t(1) << 20;
  std::uint8_t *entries = values.data();
  const std::size_t last = values.size() - 1;
  for (std::size_t k = 0; k < draws.size();) {
    const std::span<const std::uint32_t> made = draws.wait_past(k);
    while (k < made.size()) {
      draws.check_stop();
      for (const std::size_t end = std::min(made.size(), k + stretch); k < end; ++k) {
        if (k + ahead < made.size())
          __builtin_prefetch(entries + made[k + ahead], 1);
        std::swap(entries[last - k], entries[made[k]]);
      }
    }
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
  if (const auto offset = invalid_utf8_offset(key))
    throw Error("the key is not valid UTF-8 text (bad byte at offset " + std::to_string(*offset) +
                ")");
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
