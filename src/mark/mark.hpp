#pragma once

// The robust mark: a faint pattern derived from a key, added to a picture's brightness, that a
// detector holding the key finds again after the picture was re-saved, resized, cropped,
// slightly rotated or filtered. It may carry a recipient number. docs/format.md describes it.

#include "core/image.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavlen::mark {

// The largest recipient number a mark carries: 20 bits.
inline constexpr std::uint32_t max_id = (1U << 20) - 1;

// A mark counts as found when its false-alarm probability is below this.
inline constexpr double found_below = 1e-8;

// What a picture is marked with.
struct MarkSettings {
  std::string key;
  std::optional<std::uint32_t> id; // the recipient number
};

// Adds the mark of key, with the recipient number id (at most max_id) when given, to an L, LA,
// RGB or RGBA picture in place; alpha stays as it is. Throws Error for another mode or an id
// above max_id.
void embed(Image &image, std::string_view key, std::optional<std::uint32_t> id = {});

struct Detection {
  bool found = false;
  // A bound on the probability that a picture without this key's mark scores as high as this
  // one did, over every placement, scale and angle the detector tried.
  double false_alarm = 1;
  std::optional<std::uint32_t> id; // only when read with confidence
  double scale = 1;                // the picture's size against the marked page's
  double angle = 0;                // degrees, clockwise
  double offset_x = 0;             // where a corner of the pattern's tile lies in the picture
  double offset_y = 0;
};

// Looks for key's mark in a picture of any mode. Reads at most a 2048 × 2048 window from the
// middle of a larger picture. stop, when set, ends the search early with nothing found.
Detection detect(const Image &image, std::string_view key, const std::atomic<bool> *stop = nullptr);

} // namespace kavlen::mark
