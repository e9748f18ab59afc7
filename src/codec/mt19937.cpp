#include "codec/mt19937.hpp"

#include <algorithm>
#include <cstdlib>

namespace kavlen::codec {

namespace {

constexpr int shift_m = 397;
constexpr std::uint32_t matrix_a = 0x9908b0dfU;
constexpr std::uint32_t upper_mask = 0x80000000U;
constexpr std::uint32_t lower_mask = 0x7fffffffU;

[[gnu::always_inline]] inline std::uint32_t twist(std::uint32_t upper, std::uint32_t lower,
                                                  std::uint32_t far) {
  const std::uint32_t y = (upper & upper_mask) | (lower & lower_mask);
  return far ^ (y >> 1) ^ (matrix_a & (0U - (y & 1U)));
}

[[gnu::always_inline]] inline std::uint32_t temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  return y;
}

} // namespace

Mt19937::Mt19937(std::span<const std::uint32_t> init_key) {
  const int n = state_size;
  auto &mt = state_;
  mt[0] = 19650218U;
  for (int i = 1; i < n; ++i)
    mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + std::uint32_t(i);

  // init_key is never empty for a key; an empty one is treated as the single word 0.
  const std::uint32_t zero = 0;
  if (init_key.empty())
    init_key = std::span<const std::uint32_t>(&zero, 1);
  const std::size_t length = init_key.size();

  int i = 1;
  std::size_t j = 0;
  for (std::size_t k = std::max<std::size_t>(n, length); k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + init_key[j] + std::uint32_t(j);
    ++i;
    ++j;
    if (i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
    if (j >= length)
      j = 0;
  }
  for (int k = n - 1; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - std::uint32_t(i);
    ++i;
    if (i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000U;
}

namespace {

using Words = std::array<std::uint32_t, Mt19937::state_size>;

// The next block of state, and its outputs tempered. A word's twist reads only words at least
// 227 places away that are already twisted, and tempering reads nothing else, so the compiler
// runs the loops eight words at a time in the AVX2 copy below.
[[gnu::always_inline]] inline void twist_block(Words &mt, Words &output) {
  const int n = int(mt.size());
  int kk = 0;
  for (; kk < n - shift_m; ++kk)
    mt[kk] = twist(mt[kk], mt[kk + 1], mt[kk + shift_m]);
  for (; kk < n - 1; ++kk)
    mt[kk] = twist(mt[kk], mt[kk + 1], mt[kk + shift_m - n]);
  mt[n - 1] = twist(mt[n - 1], mt[0], mt[shift_m - 1]);
  for (int i = 0; i < n; ++i)
    output[i] = temper(mt[i]);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void twist_block_avx2(Words &mt, Words &output) {
  twist_block(mt, output);
}
#endif

} // namespace

bool vector_draws() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2") && !std::getenv("KAVLEN_SCALAR_DRAWS");
  return avx2;
#else
  return false;
#endif
}

void Mt19937::refill() {
#if defined(__x86_64__)
  if (vector_draws()) {
    twist_block_avx2(state_, output_);
    index_ = 0;
    return;
  }
#endif
  twist_block(state_, output_);
  index_ = 0;
}

} // namespace kavlen::codec
