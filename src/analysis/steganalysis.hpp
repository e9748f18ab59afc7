#pragma once

// Estimates of how much of an image's lowest bits carry a message, by the published tests for
// replaced low bits: RS analysis (Fridrich, Goljan and Du, 2001), sample pair analysis
// (Dumitrescu, Wu and Wang, 2003) and weighted stego-image analysis (Fridrich and Goljan, 2004,
// with the predictor, weights and bias correction of Ker and Böhme, 2008).

#include "core/image.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kavlen::analysis {

// One channel's samples, width × height bytes in row order.
struct Plane {
  std::span<const std::uint8_t> samples;
  int width = 0;
  int height = 0;
};

// The estimated share of the plane's samples whose lowest bit was replaced by message bits, at
// most 1: near 0 for a clean photograph (slightly negative is possible), near 1 when every lowest
// bit carries a random message. NaN when the plane is too small for the test: RS needs rows of 4
// samples, SPA two samples, WS 3 × 3.
double rs_estimate(const Plane &plane);
double spa_estimate(const Plane &plane);
double ws_estimate(const Plane &plane);

// The share of odd samples less one half (−0.5 to 0.5): a message whose bits are not half ones
// moves it away from where clean photographs keep it. NaN for an empty plane.
double parity_bias(const Plane &plane);

struct ChannelFigures {
  std::string_view name; // "R", "G", "B", "L", "C", "M", "Y", "K"
  double rs = 0;
  double spa = 0;
  double ws = 0;
  double parity = 0;
};

// The figures for each colour channel of the image: R, G and B (also of RGBA and of a palette
// image's colours), L (also of LA), or C, M, Y and K; alpha is left out. Throws Error for 1-bit
// and 16-bit images, whose samples are not bytes.
std::vector<ChannelFigures> analyze_image(const Image &image);

// What the estimates of one image say together.
struct Verdict {
  bool hidden = false; // every test found replaced low bits in every channel
  int percent = 0;     // with hidden: the share of the capacity in use, by the mean of the
                       // estimates, rounded to 5 (5 to 100)
};

// Judges the figures of one image's channels; NaN figures are left out.
Verdict judge(std::span<const ChannelFigures> channels);

} // namespace kavlen::analysis
