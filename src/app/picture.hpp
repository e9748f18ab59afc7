#pragma once

#include "core/image.hpp"

#include <QImage>

namespace kavlen::app {

// A copy of the image for the toolkit: L stays greyscale, RGB and RGBA keep their channels,
// other modes are shown as RGB. Safe on any thread.
QImage to_qimage(const Image &image);

// The image as a preview that takes box_width × box_height logical pixels at most (never more
// than the image's own size, aspect kept), drawn with `pixel_ratio` device pixels to a logical
// one where the image has that many. Safe on any thread.
QImage preview_image(const Image &image, int box_width, int box_height, double pixel_ratio);

} // namespace kavlen::app
