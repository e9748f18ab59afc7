#pragma once

#include "core/image.hpp"

namespace kavlen::imageio {

// The image turned upright for its EXIF orientation (1 to 8; 1 and unknown values change
// nothing): 6 turns it a quarter clockwise, 8 a quarter anticlockwise, 3 half a turn, and 2, 4, 5,
// 7 mirror it as well. Any mode.
Image orient(Image image, int orientation);

// Whether an EXIF orientation swaps width and height (5 to 8).
constexpr bool swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

} // namespace kavlen::imageio
