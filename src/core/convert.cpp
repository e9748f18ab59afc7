/*
 * Turns pixels of any mode into L, RGB or RGBA. The target is checked first and an image already
 * in it goes straight back. Otherwise a new buffer is filled in one forward pass by two pointers,
 * each moving by the byte width of its own mode.
 */
#include "core/convert.hpp"

#include "core/error.hpp"

#include <cstring>
#include <string>

namespace kavlen {

namespace {

// Rounds to the nearest for x of 0 or more: 127 gives 0, 128 gives 1.
int round_div255(int x) { return (x + 127) / 255; }

} // namespace

Image convert(Image image, Mode to) {
  // Checked before the shortcut below, so even P to P throws.
  if (to != Mode::L && to != Mode::RGB && to != Mode::RGBA)
    throw Error("cannot convert an image to mode " + std::string(mode_name(to)));
  if (image.mode() == to)
    return image;

  const std::size_t count = image.pixel_count();
  const std::uint8_t *in = image.pixels().data();
  Image out(image.width(), image.height(), to);
  std::uint8_t *dst = out.pixels().data();
  // The two conversions every watermarked cover goes through get loops of their own.
  if (image.mode() == Mode::RGB && to == Mode::RGBA) {
    for (std::size_t i = 0; i < count; ++i, in += 3, dst += 4)
      dst[0] = in[0], dst[1] = in[1], dst[2] = in[2], dst[3] = 255;
    return out;
  }
  if (image.mode() == Mode::RGBA && to == Mode::RGB) {
    for (std::size_t i = 0; i < count; ++i, in += 4, dst += 3)
      dst[0] = in[0], dst[1] = in[1], dst[2] = in[2];
    return out;
  }

  // Otherwise every source pixel as R, G, B, A first, then into the target.
  const int step = bytes_per_pixel(image.mode());
  for (std::size_t i = 0; i < count; ++i, in += step) {
    int r = 0, g = 0, b = 0, a = 255;
    switch (image.mode()) {
    case Mode::L:
    case Mode::One: r = g = b = in[0]; break;
    case Mode::LA: r = g = b = in[0], a = in[1]; break;
    case Mode::RGB: r = in[0], g = in[1], b = in[2]; break;
    case Mode::RGBA:
    case Mode::P: r = in[0], g = in[1], b = in[2], a = in[3]; break;
    case Mode::CMYK: {
      // Ink is inverted to light, then scaled by the light black lets through: C 0 with K 55 gives
      // 255 * 200 / 255 = 200.
      const int k = 255 - in[3];
      r = round_div255((255 - in[0]) * k), g = round_div255((255 - in[1]) * k),
      b = round_div255((255 - in[2]) * k);
      break;
    }
    case Mode::I16: {
      std::uint16_t value;
      // Copied bytewise, as a byte buffer promises no alignment for uint16.
      std::memcpy(&value, in, 2);
      r = g = b = value >> 8;
      break;
    }
    }
    switch (to) {
    case Mode::L:
      // ITU-R 601-2 luma in 16-bit fixed point, rounded.
      *dst++ = std::uint8_t((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
      break;
    case Mode::RGB:
      *dst++ = std::uint8_t(r), *dst++ = std::uint8_t(g), *dst++ = std::uint8_t(b);
      break;
    default:
      *dst++ = std::uint8_t(r), *dst++ = std::uint8_t(g), *dst++ = std::uint8_t(b),
      *dst++ = std::uint8_t(a);
      break;
    }
  }
  return out;
}

} // namespace kavlen
