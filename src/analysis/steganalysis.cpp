#include "analysis/steganalysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kavlen::analysis {

namespace {

constexpr double not_defined = std::numeric_limits<double>::quiet_NaN();

const std::uint8_t *row(const Plane &plane, int y) {
  return plane.samples.data() + std::size_t(y) * std::size_t(plane.width);
}

// The root of a x² + b x + c = 0 nearest to 0 (the smaller one when both are positive, as the
// methods ask); where the roots are complex, which happens near full use, their real part.
struct Root {
  double value = 0;
  bool complex = false;
};

Root root_near_zero(double a, double b, double c) {
  if (std::abs(a) < 1e-12)
    return {b != 0 ? -c / b : 0.0};
  const double discriminant = b * b - 4 * a * c;
  if (discriminant < 0)
    return {-b / (2 * a), true};
  const double root = std::sqrt(discriminant);
  const double first = (-b - root) / (2 * a), second = (-b + root) / (2 * a);
  return {std::abs(first) < std::abs(second) ? first : second};
}

// RS: the smoothness of a group of four neighbours in a row is the sum of their differences.
int smoothness(int a, int b, int c, int d) {
  return std::abs(b - a) + std::abs(c - b) + std::abs(d - c);
}

// F−1 pairs the values the other way than F1 (x ^ 1) does: −1 ↔ 0, 1 ↔ 2, …
int flip_negative(int x) { return ((x + 1) ^ 1) - 1; }

bool enough_samples(int width, int height) {
  return width >= 4 && height >= 3 && std::size_t(width) * std::size_t(height) >= min_samples;
}

// An estimate of a share, held to 0 to 1. Near full use the estimates run past 1 (RS to 1.5 on a
// small flat page nearly full at 2 bits, and its roots turn complex): that reads as full use.
// Clean photographs from 64 × 64 up stay above −0.45; further below 0 (−16 for samples of 1 bit,
// −4 for noise) the model behind the test does not describe the picture, and the figure means
// nothing; so too where RS divides by zero.
double share(double estimate) {
  if (!(estimate >= -0.5) || std::isinf(estimate))
    return not_defined;
  return std::clamp(estimate, 0.0, 1.0);
}

} // namespace

double rs_estimate(const Plane &plane) {
  if (!enough_samples(plane.width, plane.height))
    return not_defined;
  const int groups_per_row = plane.width / 4;
  // Regular and singular groups under the mask 0 1 1 0 and its negative, on the plane (0, 1) and
  // on the plane with every lowest bit flipped (2, 3). Flipping the lowest bits of the masked
  // samples of the flipped group gives back the original ones.
  std::array<std::int64_t, 4> regular{}, singular{};
  for (int y = 0; y < plane.height; ++y) {
    const std::uint8_t *s = row(plane, y);
    std::array<int, 4> r{}, q{};
    for (int g = 0; g < groups_per_row; ++g, s += 4) {
      const int a = s[0], b = s[1], c = s[2], d = s[3];
      const int plain = smoothness(a, b, c, d);
      const int flipped = smoothness(a ^ 1, b ^ 1, c ^ 1, d ^ 1);
      const std::array<int, 4> changed = {
          smoothness(a, b ^ 1, c ^ 1, d) - plain,
          smoothness(a, flip_negative(b), flip_negative(c), d) - plain,
          smoothness(a ^ 1, b, c, d ^ 1) - flipped,
          smoothness(a ^ 1, flip_negative(b ^ 1), flip_negative(c ^ 1), d ^ 1) - flipped};
      for (std::size_t k = 0; k < 4; ++k) {
        r[k] += changed[k] > 0;
        q[k] += changed[k] < 0;
      }
    }
    for (std::size_t k = 0; k < 4; ++k) {
      regular[k] += r[k];
      singular[k] += q[k];
    }
  }
  const double groups = double(groups_per_row) * plane.height;
  const auto difference = [&](std::size_t k) { return double(regular[k] - singular[k]) / groups; };
  const double d0 = difference(0), d_negative0 = difference(1);
  const double d1 = difference(2), d_negative1 = difference(3);
  const Root x =
      root_near_zero(2 * (d1 + d0), d_negative0 - d_negative1 - d1 - 3 * d0, d0 - d_negative0);
  // Near full use the curves of regular and singular groups meet, the quadratic loses its real
  // roots and x grows without bound: the share tends to 1.
  if (x.complex)
    return 1.0;
  return share(x.value / (x.value - 0.5));
}

double spa_estimate(const Plane &plane) {
  if (!enough_samples(plane.width, plane.height))
    return not_defined;
  // Over the pairs (u, v) of horizontal and of vertical neighbours: X holds those where v is even
  // and u < v or v is odd and u > v, Y the opposite ones, C0 those alike but for the lowest bit.
  std::int64_t x = 0, y = 0, c0 = 0, pairs = 0;
  const auto count = [&](const std::uint8_t *u, const std::uint8_t *v, int n) {
    int in_x = 0, in_y = 0, close = 0;
    for (int i = 0; i < n; ++i) {
      const int t = (v[i] & 1) ? u[i] - v[i] : v[i] - u[i];
      in_x += t > 0;
      in_y += t < 0;
      close += (u[i] >> 1) == (v[i] >> 1);
    }
    x += in_x;
    y += in_y;
    c0 += close;
    pairs += n;
  };
  for (int line = 0; line < plane.height; ++line) {
    const std::uint8_t *s = row(plane, line);
    if (plane.width > 1)
      count(s, s + 1, plane.width - 1);
    if (line + 1 < plane.height)
      count(s, row(plane, line + 1), plane.width);
  }
  // The share p of replaced samples is the smaller root of
  // |C0|/2 p² + (2|X| − |P|) p + |Y| − |X| = 0.
  return share(
      root_near_zero(double(c0) / 2, 2 * double(x) - double(pairs), double(y) - double(x)).value);
}

double ws_estimate(const Plane &plane) {
  if (!enough_samples(plane.width, plane.height))
    return not_defined;
  // Each inner sample s is predicted from its eight neighbours by the filter
  // [−1 2 −1; 2 0 2; −1 2 −1] / 4 and weighted by 1 / (5 + the variance of its four nearest
  // neighbours). With e = +1 for even samples and −1 for odd ones (s with its lowest bit flipped,
  // less s), the raw estimate is −2 Σ w e (s − prediction) / Σ w.
  double weights = 0, raw = 0, parity_link = 0;
  const auto sign = [](int sample) { return 1 - 2 * (sample & 1); };
  for (int y = 1; y + 1 < plane.height; ++y) {
    const std::uint8_t *up = row(plane, y - 1), *s = row(plane, y), *down = row(plane, y + 1);
    double row_weights = 0, row_raw = 0, row_link = 0;
    for (int i = 1; i + 1 < plane.width; ++i) {
      const int n = up[i], so = down[i], w = s[i - 1], e = s[i + 1];
      const int near = n + so + w + e;
      const int corners = up[i - 1] + up[i + 1] + down[i - 1] + down[i + 1];
      const int spread = 4 * (n * n + so * so + w * w + e * e) - near * near; // 16 × variance
      const double weight = 1.0 / (5.0 + spread / 16.0);
      const int parity = sign(s[i]);
      row_weights += weight;
      row_raw += weight * parity * (4 * s[i] - 2 * near + corners);
      // How the neighbours' parities follow this one's, through the same filter.
      const int near_signs = sign(n) + sign(so) + sign(w) + sign(e);
      const int corner_signs =
          sign(up[i - 1]) + sign(up[i + 1]) + sign(down[i - 1]) + sign(down[i + 1]);
      row_link += weight * parity * (2 * near_signs - corner_signs);
    }
    weights += row_weights;
    raw += row_raw;
    parity_link += row_link;
  }
  const double estimate = -2 * raw / 4 / weights, link = parity_link / 4 / weights;
  // The prediction carries the neighbours' replaced bits too. Where the neighbours' parities
  // follow the sample's (flat areas, all even), that adds p (1 − p) B_cover to the estimate; the
  // stego parities show B = (1 − p)² B_cover, so p solves p² − (1 + B + estimate) p + estimate.
  return share(root_near_zero(1, -(1 + link + estimate), estimate).value);
}

double parity_bias(const Plane &plane) {
  if (plane.samples.empty())
    return not_defined;
  std::int64_t odd = 0;
  for (int y = 0; y < plane.height; ++y) {
    const std::uint8_t *s = row(plane, y);
    int in_row = 0;
    for (int i = 0; i < plane.width; ++i)
      in_row += s[i] & 1;
    odd += in_row;
  }
  return double(odd) / double(plane.samples.size()) - 0.5;
}

namespace {

// The colour channels of an image of 8-bit samples; none for I;16 and 1-bit images.
std::span<const std::string_view> channel_names(Mode mode) {
  static constexpr std::array<std::string_view, 1> grey = {"L"};
  static constexpr std::array<std::string_view, 3> rgb = {"R", "G", "B"};
  static constexpr std::array<std::string_view, 4> cmyk = {"C", "M", "Y", "K"};
  switch (mode) {
  case Mode::L:
  case Mode::LA: return grey;
  case Mode::RGB:
  case Mode::RGBA:
  case Mode::P: return rgb;
  case Mode::CMYK: return cmyk;
  case Mode::One:
  case Mode::I16: break;
  }
  return {};
}

} // namespace

int sample_bits(const Image &image) {
  if (image.mode() == Mode::I16)
    return 16;
  if (image.mode() == Mode::One)
    return 1;
  const std::size_t channels = channel_names(image.mode()).size();
  const std::size_t stride = std::size_t(bytes_per_pixel(image.mode()));
  const std::span<const std::uint8_t> pixels = image.pixels();
  std::array<bool, 256> used{};
  for (std::size_t at = 0; at < pixels.size(); at += stride)
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const std::uint8_t sample = pixels[at + channel];
      // Readers widen N-bit samples by repeating their bits: multiples of 255 / (2^N − 1).
      if (sample % 17 != 0)
        return 8;
      used[sample] = true;
    }
  const auto levels_of = [&](int bits) {
    const int step = 255 / ((1 << bits) - 1);
    for (int value = 0; value < 256; ++value)
      if (used[std::size_t(value)] && value % step != 0)
        return false;
    return true;
  };
  // One level is a flat picture, which the estimates judge.
  if (std::count(used.begin(), used.end(), true) < 2)
    return 8;
  return levels_of(1) ? 1 : levels_of(2) ? 2 : 4;
}

Verdict judge(std::span<const ChannelFigures> channels) {
  // Replaced low bits raise all three estimates in every channel that carries them. A clean photo
  // can score high in one or two channels (the dark ones of a strongly coloured picture), but no
  // photograph of the analysis group of scripts/install-deps, reduced as protect reduces covers,
  // had all its figures above 0.04, and with a quarter of the capacity in use all were above 0.15.
  constexpr double threshold = 0.1;
  double sum = 0;
  int count = 0;
  bool above = true;
  for (const ChannelFigures &channel : channels)
    for (const double estimate : {channel.rs, channel.spa, channel.ws}) {
      if (std::isnan(estimate))
        return {Finding::unfit};
      above = above && estimate > threshold;
      sum += estimate;
      ++count;
    }
  if (count == 0)
    return {Finding::unfit};
  if (!above)
    return {Finding::no_sign};
  return {Finding::hidden, std::clamp(int(std::lround(sum / count * 20)) * 5, 5, 100)};
}

ImageAnalysis analyze_image(const Image &image, int stored_bits) {
  ImageAnalysis analysis;
  analysis.sample_bits = stored_bits != 8 ? stored_bits : sample_bits(image);
  if (analysis.sample_bits != 8) {
    analysis.verdict = {Finding::not_eight_bit};
    return analysis;
  }
  const std::span<const std::string_view> names = channel_names(image.mode());
  const std::size_t stride = std::size_t(bytes_per_pixel(image.mode()));
  const std::span<const std::uint8_t> pixels = image.pixels();
  std::vector<std::uint8_t> samples;
  for (std::size_t channel = 0; channel < names.size(); ++channel) {
    Plane plane{pixels, image.width(), image.height()};
    if (stride > 1) {
      samples.resize(image.pixel_count());
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = pixels[i * stride + channel];
      plane.samples = samples;
    }
    analysis.channels.push_back({names[channel], rs_estimate(plane), spa_estimate(plane),
                                 ws_estimate(plane), parity_bias(plane)});
  }
  analysis.verdict = enough_samples(image.width(), image.height()) ? judge(analysis.channels)
                                                                   : Verdict{Finding::too_small};
  return analysis;
}

} // namespace kavlen::analysis
