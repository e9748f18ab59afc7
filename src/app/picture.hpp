#pragma once

#include "core/image.hpp"

#include <QImage>
#include <QPixmap>

namespace kavlen::app {

// A copy of the image for the toolkit: L stays greyscale, RGB and RGBA keep their channels,
// other modes are shown as RGB. Safe on any thread.
QImage to_qimage(const Image &image);

// The image reduced to fit within box_width × box_height (never enlarged, aspect kept). Safe on
// any thread.
QImage preview_image(const Image &image, int box_width, int box_height);

// The same, ready for a label; on the GUI thread only.
QPixmap preview(const Image &image, int box_width, int box_height);

} // namespace kavlen::app
