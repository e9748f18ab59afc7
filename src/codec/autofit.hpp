#pragma once

#include "core/image.hpp"

namespace kavlen::codec {

// The secret made to fit the cover at n_bits: grey (L) first when grayscale is set, then, if its
// payload would not fit, reduced uniformly (Lanczos-3) to the largest size that does. A secret
// that already fits keeps its size and mode. Only the cover's width and height are used.
// Throws Error when the cover cannot hold the header or a side would shrink to 0.
Image autofit_secret(const Image &secret, const Image &cover, int n_bits, bool grayscale);

} // namespace kavlen::codec
