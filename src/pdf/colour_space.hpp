#pragma once

// The colour spaces of image XObjects that the reader decodes.

#include "core/image.hpp"

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <string>
#include <vector>

namespace kavlen::pdf {

struct ColourSpace {
  int components = 0; // samples per pixel
  Mode mode = Mode::L;
};

// The family name of a colour space, "/DeviceRGB" or the first name of an array, or "".
std::string family_of(QPDFObjectHandle space);

// A device, calibrated or ICC-based space of 1, 3 or 4 components (grey, RGB, CMYK). Throws
// Error for anything else.
ColourSpace plain_colour_space(QPDFObjectHandle space);

// The lookup table of an /Indexed space over `base`, expanded to 256 entries of
// bytes_per_pixel(base.mode) bytes: indices past hival and a short table give the last entry or
// black, as viewers show them. Throws Error when the space is malformed.
std::vector<std::uint8_t> palette_of(QPDFObjectHandle space, const ColourSpace &base);

} // namespace kavlen::pdf
