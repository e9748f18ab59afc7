#pragma once

#include "core/image.hpp"

#include <string_view>

namespace kavlen::codec {

// Hides secret in the n_bits (1-4) lowest bits of the cover's RGB channel bytes, in the order
// that key gives, behind a header (height, width, channel count) and a SHA-256 of its pixels.
// An L secret is stored grey; any other mode as RGB (alpha dropped). Returns a new RGB image of
// the cover's size. Throws Error "Secret too large for selected bit depth" when it does not fit.
Image encode_stego(const Image &cover, const Image &secret, std::string_view key, int n_bits);

// Reads back the image that encode_stego hid with the same key and n_bits: L or RGB. Throws
// Error "Wrong key, bit depth, or corrupted data" when the digest does not match, and Error
// when the image is too small to hold a header.
Image decode_stego(const Image &stego, std::string_view key, int n_bits);

} // namespace kavlen::codec
