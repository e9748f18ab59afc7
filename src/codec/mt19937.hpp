#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kavlen::codec {

// The 32-bit Mersenne Twister of Matsumoto and Nishimura, seeded with the reference
// init_by_array. next() is the reference genrand_int32: one tempered 32-bit word per call.
class Mt19937 {
public:
  explicit Mt19937(std::span<const std::uint32_t> init_key);

  std::uint32_t next() {
    if (index_ == state_size)
      refill();
    return output_[index_++];
  }

  // The next outputs in one go, as next() would give them: at most `most` and, for most >= 1, at
  // least one.
  std::span<const std::uint32_t> take(std::size_t most) {
    if (index_ == state_size)
      refill();
    const std::size_t count = std::min(most, state_size - index_);
    const std::span<const std::uint32_t> words(output_.data() + index_, count);
    index_ += count;
    return words;
  }

  static constexpr std::size_t state_size = 624;

private:
  void refill();

  std::array<std::uint32_t, state_size> state_;
  std::array<std::uint32_t, state_size> output_;
  std::size_t index_ = state_size; // not an int: stores of 32-bit draws cannot alias it
};

// Whether the key's draws use the processor's AVX2 instructions: where it has them, unless the
// environment variable KAVLEN_SCALAR_DRAWS is set, so that the tests can hold the plain code and
// the vector code to the same results on one machine. Decided once per process.
bool vector_draws();

// A k-bit candidate, 1 <= k <= 64: for k <= 32 the top k bits of one output; above, the first
// output gives the lowest 32 bits, the next the bits above, and a last partial word keeps only
// its top bits.
inline std::uint64_t random_bits(Mt19937 &generator, int k) {
  if (k <= 32)
    return generator.next() >> (32 - k);
  std::uint64_t low = generator.next();
  std::uint64_t high = generator.next() >> (64 - k);
  return low | high << 32;
}

// A uniform draw from 0 .. m - 1 (m >= 1) by rejection: k-bit candidates, k the bit length of m,
// until one is below m.
inline std::uint64_t random_below(Mt19937 &generator, std::uint64_t m) {
  const int k = int(std::bit_width(m));
  std::uint64_t candidate = random_bits(generator, k);
  while (candidate >= m)
    candidate = random_bits(generator, k);
  return candidate;
}

} // namespace kavlen::codec
