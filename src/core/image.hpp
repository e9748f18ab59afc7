#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen {

// Pixel modes, named as the image summary names them. How each is held in memory:
// L 1 byte, LA 2, RGB 3, RGBA 4, CMYK 4 (C, M, Y, K), I16 2 (one native-endian uint16),
// P 4 (the palette expanded to R, G, B, A), One 1 (0 or 255).
enum class Mode { L, LA, RGB, RGBA, P, One, CMYK, I16 };

// "L", "LA", "RGB", "RGBA", "P", "1", "CMYK", "I;16".
std::string_view mode_name(Mode mode);

// Bytes per pixel as held in memory (see Mode).
int bytes_per_pixel(Mode mode);

// Images above this many pixels are refused before their pixels are decoded. The fuzz build sets
// a small limit, so that each input costs little and the fuzzers cover more of them.
#ifndef KAVLEN_MAX_IMAGE_PIXELS
#define KAVLEN_MAX_IMAGE_PIXELS 178956970
#endif
inline constexpr std::uint64_t max_image_pixels = KAVLEN_MAX_IMAGE_PIXELS;

// Whether an image of width × height pixels (neither side negative) is above max_image_pixels:
// the check every decoder makes before it decodes.
constexpr bool above_pixel_limit(std::int64_t width, std::int64_t height) {
  return std::uint64_t(width) * std::uint64_t(height) > max_image_pixels;
}

// "800 × 600": how every message writes a size in pixels.
std::string size_text(long long width, long long height);

// A raster of width × height pixels in one mode, held as one contiguous buffer in row order
// (rows top to bottom, pixels left to right, channels interleaved). A plain value type.
class Image {
public:
  Image() = default;
  // A zero-filled image. Throws Error on a negative side.
  Image(int width, int height, Mode mode);
  // Takes the pixels; throws Error when their size is not width × height × bytes_per_pixel(mode).
  Image(int width, int height, Mode mode, std::vector<std::uint8_t> pixels);

  int width() const { return width_; }
  int height() const { return height_; }
  Mode mode() const { return mode_; }
  std::size_t pixel_count() const { return std::size_t(width_) * std::size_t(height_); }
  bool empty() const { return pixel_count() == 0; }

  std::span<const std::uint8_t> pixels() const { return pixels_; }
  std::span<std::uint8_t> pixels() { return pixels_; }
  // Gives up the buffer; the image is left empty.
  std::vector<std::uint8_t> take_pixels() &&;

  bool operator==(const Image &) const = default;

private:
  int width_ = 0;
  int height_ = 0;
  Mode mode_ = Mode::RGB;
  std::vector<std::uint8_t> pixels_;
};

} // namespace kavlen
