#pragma once

#include "core/image.hpp"

#include <cstddef>

namespace kavlen::codec {

// What evening out a secret's bits changed.
struct Balance {
  std::size_t pixels_changed = 0;
  int largest_change = 0; // in levels of one channel: 0, 1 or 2
};

// Changes the pixel bytes of a secret, in the form embedding stores it (L or RGB), by the
// smallest steps, ±1 first and ±2 only where those do not suffice, so that the n_bits groups of
// its payload take their 2^n_bits values as evenly as such steps allow: at depth 1, as close to
// half ones as the secret allows. The digest's bits, which depend on the pixels, count as even.
// The same secret gives the same result. Throws Error for a secret in another mode.
Balance balance_secret(Image &secret, int n_bits);

} // namespace kavlen::codec
