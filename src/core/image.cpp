/*
 * Holds the tables of mode names and pixel widths, and the Image constructors that rely on them.
 * Both constructors establish the same rule: the buffer is exactly width × height × bytes per
 * pixel long.
 */
#include "core/image.hpp"

#include "core/error.hpp"
#include "core/memory.hpp"

#include <string>
#include <utility>

namespace kavlen {

std::string_view mode_name(Mode mode) {
  switch (mode) {
  case Mode::L: return "L";
  case Mode::LA: return "LA";
  case Mode::RGB: return "RGB";
  case Mode::RGBA: return "RGBA";
  case Mode::P: return "P";
  case Mode::One: return "1";
  case Mode::CMYK: return "CMYK";
  case Mode::I16: return "I;16";
  }
  // Reached only by a value outside the enum; a new mode needs its case here and in
  // bytes_per_pixel.
  return "?";
}

int bytes_per_pixel(Mode mode) {
  switch (mode) {
  case Mode::L:
  case Mode::One: return 1;
  case Mode::LA:
  case Mode::I16: return 2;
  case Mode::RGB: return 3;
  case Mode::RGBA:
  case Mode::P:
  case Mode::CMYK: return 4;
  }
  return 1;
}

std::string size_text(long long width, long long height) {
  return std::to_string(width) + " \u00d7 " + std::to_string(height);
}

Image::Image(int width, int height, Mode mode) : width_(width), height_(height), mode_(mode) {
  // Must precede the allocation: as size_t, a side of -1 becomes enormous.
  if (width < 0 || height < 0)
    throw Error("image size " + size_text(width, height) + " is negative");
  pixels_ = large_vector<std::uint8_t>(pixel_count() * std::size_t(bytes_per_pixel(mode)));
}

Image::Image(int width, int height, Mode mode, std::vector<std::uint8_t> pixels)
    : width_(width), height_(height), mode_(mode), pixels_(std::move(pixels)) {
  if (width < 0 || height < 0 || pixels_.size() != pixel_count() * bytes_per_pixel(mode))
    throw Error("image of " + size_text(width, height) + " " + std::string(mode_name(mode)) +
                " pixels cannot hold " + std::to_string(pixels_.size()) + " bytes");
}

std::vector<std::uint8_t> Image::take_pixels() && {
  // With both sides 0 the size still agrees with the emptied buffer; the mode stays.
  width_ = height_ = 0;
  return std::exchange(pixels_, {});
}

} // namespace kavlen
