#pragma once

// Inside the image layer: libvips started under its security policy, its images turned into ours
// and back, and its failures into words. Nothing outside imageio/ includes a libvips header.

#include "core/image.hpp"

#include <vips/vips8>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::imageio {

// Starts libvips once in the process, with the loaders it does not trust with hostile files
// blocked (its PPM loader let through), no operation cache and no warnings on stderr. Throws
// Error when it cannot start.
void init_vips();

// The innermost reason of a libvips failure; libvips' global error text is cleared.
std::string vips_reason(const vips::VError &error);

// Whether a libvips loader reads one of our raster formats; anything else libvips could open
// (PDF, SVG, CSV, …) is refused.
bool is_raster_loader(std::string_view loader);

// The format a loader reads, as ImageHeader names it: "VipsForeignLoadPngSource" -> "PNG".
std::string format_name(std::string_view loader);

// The mode of a decoded VImage of 8-bit samples, by its bands.
Mode mode_of_bands(const vips::VImage &image);

bool is_grey16(const vips::VImage &image);

// The image in 8-bit samples of sRGB, grey or CMYK, at most 4 bands: colour spaces that are not
// device colour (Lab, XYZ, linear scRGB of float files, …) are converted; 16-bit samples keep
// their high byte; float grey runs from 0 to 1.
vips::VImage eight_bit(vips::VImage image);

// The pixels of a VImage as bytes, computed in the calling thread strip by strip, which also
// makes decoding errors reliable. The buffer is reserved, not filled, so its memory is taken
// only as the rows arrive: a damaged file that claims a large size fails having cost little.
std::vector<std::uint8_t> read_pixels(const vips::VImage &image);

// A VImage of 8-bit samples over the image's pixels, which it does not copy: the image must
// outlive it.
vips::VImage to_vips(const Image &image);

// Lanczos-3 to exactly width × height. A Lanczos-3 kernel over a very large factor is expensive
// and libvips caps it: a box shrink by a whole factor first keeps every source pixel
// contributing.
vips::VImage reduce_to(vips::VImage image, int width, int height);

} // namespace kavlen::imageio
