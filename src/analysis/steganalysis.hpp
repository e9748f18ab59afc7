#pragma once

// Estimates of how much of an image's lowest bits carry a message, by the published tests for
// replaced low bits: RS analysis (Fridrich, Goljan and Du, 2001), sample pair analysis
// (Dumitrescu, Wu and Wang, 2003) and weighted stego-image analysis (Fridrich and Goljan, 2004,
// with the predictor, weights and bias correction of Ker and Böhme, 2008).

#include "core/image.hpp"

#include <cstddef>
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

// The fewest samples a plane needs for the estimates, in rows of at least 4 and at least 3 rows:
// below 64 × 64 samples the estimates of clean photographs scatter over −1 to 2.
inline constexpr std::size_t min_samples = 4096;

// The estimated share of the plane's samples whose lowest bit was replaced by message bits, from
// 0 (a clean photograph) to 1 (every lowest bit carries a random message; estimates past 1 are
// held to 1). NaN when the plane has fewer than min_samples samples, fewer than 4 across or fewer
// than 3 down, or when the test's model does not fit the picture: an estimate below −0.5 (noise,
// samples of fewer than 8 bits); from −0.5 to 0 it is held to 0.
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

// The bits per sample that the image's pixels show: 1 for a 1-bit image, 16 for I;16; 1, 2 or 4
// when every colour sample is one of at least two levels of such samples widened to 8 bits
// (0 and 255; multiples of 85; multiples of 17), as readers widen them; else 8.
int sample_bits(const Image &image);

enum class Finding {
  no_sign,       // every estimate computed, not all of them above the threshold
  hidden,        // every estimate of every channel above the threshold
  too_small,     // too few samples for the estimates (min_samples)
  unfit,         // an estimate the picture's statistics leave undefined (too uniform or noisy)
  not_eight_bit, // samples of another depth: the tests were not run
};

// What the estimates of one image say together.
struct Verdict {
  Finding finding = Finding::no_sign;
  int percent = 0; // with hidden: the share of the capacity in use, by the mean of the estimates,
                   // rounded to 5 (5 to 100)
};

// Judges the figures of one image's channels: a verdict only when every estimate was computed,
// else unfit.
Verdict judge(std::span<const ChannelFigures> channels);

struct ImageAnalysis {
  int sample_bits = 8;
  std::vector<ChannelFigures> channels; // each colour channel's; none unless sample_bits is 8
  Verdict verdict;
};

// The figures of each colour channel of the image, R, G and B (also of RGBA and of a palette
// image's colours), L (also of LA), or C, M, Y and K (alpha is left out), and their verdict.
// stored_bits is the depth the image's file declares, where its pixels cannot show it (16-bit
// samples read as their high byte); an image whose samples are not 8-bit is not tested.
ImageAnalysis analyze_image(const Image &image, int stored_bits = 8);

} // namespace kavlen::analysis
