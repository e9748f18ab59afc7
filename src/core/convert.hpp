#pragma once

#include "core/image.hpp"

namespace kavlen {

// Converts to L (ITU-R 601-2 luma), RGB or RGBA. Alpha is dropped without compositing; a mode
// without alpha gets alpha 255. An image already in the mode is handed back as it is.
Image convert(Image image, Mode to);

// The image turned upright for its EXIF orientation (1 to 8; 1 and unknown values change
// nothing): 6 turns it a quarter clockwise, 8 a quarter anticlockwise, 3 half a turn, and 2, 4, 5,
// 7 mirror it as well. Any mode.
Image orient(Image image, int orientation);

// Whether an EXIF orientation swaps width and height (5 to 8).
constexpr bool swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

} // namespace kavlen
