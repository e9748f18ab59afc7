#include "mark/mark.hpp"
#include "pattern.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kavlen::mark {

namespace {

// The pattern's RMS in gray levels where the picture is busy enough to take all of it; the
// rounding to whole levels adds a little, and the page stays near 44.7 dB PSNR.
constexpr double target_rms = 1.45;
// How the strength follows the picture: the local standard deviation (7 × 7), held between
// these, so that flat areas get a twelfth of what texture gets...
constexpr float flat_deviation = 2.0F;
constexpr float busy_deviation = 24.0F;
// ...and at most this many gray levels (RMS) in flat areas, where a pattern would show.
constexpr double flat_rms = 1.2;

// One tile of the page's pattern: the finding pattern, and with a number the two that carry it
// at their shifts, summed to an RMS of 1.
Floats page_tile(std::string_view key, std::optional<std::uint32_t> id) {
  Floats sum = pattern(draws(key, 0));
  if (!id)
    return sum;
  const Shifts shifts = id_shifts(*id);
  for (const auto &[index, shift] : {std::pair{1, shifts.first}, std::pair{2, shifts.second}}) {
    const Floats part = pattern(draws(key, index));
    const int dx = shift % tile, dy = shift / tile;
    for (int y = 0; y < tile; ++y)
      for (int x = 0; x < tile; ++x)
        sum[std::size_t((y + dy) % tile) * tile + std::size_t((x + dx) % tile)] +=
            part[std::size_t(y) * tile + std::size_t(x)];
  }
  for (float &value : sum)
    value /= std::sqrt(3.0F);
  return sum;
}

// Adds delta to a pixel's brightness. What a channel at its limit cannot take goes to the
// channels that still have room, so that saturated colours carry the pattern too.
void add_brightness(std::uint8_t *pixel, int channels, float delta) {
  // For values from 0 to 255, where adding a half and truncating rounds to nearest.
  const auto rounded = [](float value) {
    return std::uint8_t(value + 0.5F); // NOLINT(bugprone-incorrect-roundings)
  };
  if (channels == 1) {
    pixel[0] = rounded(std::clamp(float(pixel[0]) + delta, 0.0F, 255.0F));
    return;
  }
  std::array<float, 3> value{float(pixel[0]), float(pixel[1]), float(pixel[2])};
  if (std::max({value[0], value[1], value[2]}) + delta <= 255 &&
      std::min({value[0], value[1], value[2]}) + delta >= 0) {
    for (std::size_t c = 0; c < 3; ++c)
      pixel[c] = rounded(value[c] + delta);
    return;
  }
  float wanted = delta;
  for (int pass = 0; pass < 2 && std::abs(wanted) > 0.05F; ++pass) {
    float room = 0; // the weight of the channels that can still move this way
    for (int c = 0; c < 3; ++c)
      if (wanted > 0 ? value[std::size_t(c)] < 255 : value[std::size_t(c)] > 0)
        room += luma_weights[std::size_t(c)];
    if (room == 0)
      break;
    const float step = wanted / room;
    for (std::size_t c = 0; c < 3; ++c) {
      const float moved = std::clamp(value[c] + step, 0.0F, 255.0F);
      wanted -= luma_weights[c] * (moved - value[c]);
      value[c] = moved;
    }
  }
  for (std::size_t c = 0; c < 3; ++c)
    pixel[c] = rounded(value[c]);
}

} // namespace

void embed(Image &image, std::string_view key, std::optional<std::uint32_t> id) {
  if (id && *id > max_id)
    throw Error("the recipient number " + std::to_string(*id) + " is above " +
                std::to_string(max_id));
  const Mode mode = image.mode();
  const bool colour = mode == Mode::RGB || mode == Mode::RGBA;
  if (!colour && mode != Mode::L && mode != Mode::LA)
    throw Error("the robust mark needs an L, LA, RGB or RGBA picture, not " +
                std::string(mode_name(mode)));
  if (image.empty())
    return;
  const int width = image.width(), height = image.height();
  const std::size_t count = image.pixel_count();
  const int step = bytes_per_pixel(mode);
  std::uint8_t *pixels = image.pixels().data();

  Floats luma(count);
  for (std::size_t i = 0; i < count; ++i) {
    luma[i] = brightness(pixels + i * std::size_t(step), colour);
  }
  Floats mask = local_deviation(luma, width, height, 3); // the strength of each pixel
  const Floats tile_values = page_tile(key, id);
  double energy = 0;
  for (int y = 0; y < height; ++y) {
    const float *row = tile_values.data() + std::size_t(y % tile) * tile;
    float *strength = mask.data() + std::size_t(y) * std::size_t(width);
    float line = 0;
    for (int x = 0; x < width; ++x) {
      strength[x] = std::clamp(strength[x], flat_deviation, busy_deviation);
      const float value = strength[x] * row[x % tile];
      line += value * value;
    }
    energy += line;
  }
  const double gain =
      std::min(target_rms / std::sqrt(energy / double(count) + 1e-12), flat_rms / flat_deviation);

  const int channels = colour ? 3 : 1;
  for (int y = 0; y < height; ++y) {
    const float *row = tile_values.data() + std::size_t(y % tile) * tile;
    for (int x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
      const float delta = float(gain) * mask[i] * row[x % tile];
      add_brightness(pixels + i * std::size_t(step), channels, delta);
    }
  }
}

} // namespace kavlen::mark
