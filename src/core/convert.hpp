#pragma once

#include "core/image.hpp"

namespace kavlen {

// Converts to L (ITU-R 601-2 luma), RGB or RGBA. Alpha is dropped without compositing; a mode
// without alpha gets alpha 255. An image already in the mode is handed back as it is.
Image convert(Image image, Mode to);

} // namespace kavlen
