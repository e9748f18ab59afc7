#pragma once

#include "core/image.hpp"

namespace kavlen::codec {

// The size and mode a secret is given to fit a cover, worked out without its pixels.
struct FitSize {
  int width = 0;
  int height = 0;
  Mode mode = Mode::L; // L when made grey, else the secret's own mode, or RGB when reduced
  bool reduced = false;
};

// How a secret of secret_width × secret_height in secret_mode fits a cover of cover_width ×
// cover_height at n_bits: grey (L) first when grayscale is set, then, if its payload would take
// more than fill_percent (1-100) of the cover's low bits, reduced uniformly to the largest size
// that does not. A secret that already fits keeps its size and mode. Throws Error when that share
// of the cover cannot hold the header or a side would shrink to 0.
FitSize autofit_size(int secret_width, int secret_height, Mode secret_mode, int cover_width,
                     int cover_height, int n_bits, bool grayscale, int fill_percent = 100);

} // namespace kavlen::codec
