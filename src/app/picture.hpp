#pragma once

#include "core/image.hpp"

#include <QImage>
#include <QPixmap>

namespace kavlen::app {

// A copy of the image for the toolkit: L stays greyscale, RGB and RGBA keep their channels,
// other modes are shown as RGB.
QImage to_qimage(const Image &image);

// The image reduced to fit within box_width × box_height (never enlarged, aspect kept), ready
// for a label.
QPixmap preview(const Image &image, int box_width, int box_height);

} // namespace kavlen::app
