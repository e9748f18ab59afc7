/*
 * Holds the libvips steps that loading and resampling share. Images go in through to_vips, pass
 * through lazy operations such as eight_bit and reduce_to, and are computed when read_pixels pulls
 * their rows, so a decoding error may surface only there. Failures travel as VError until a caller
 * turns them into text with vips_reason.
 */
#include "imageio/vips.hpp"

#include "core/error.hpp"
#include "core/memory.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>

namespace kavlen::imageio {

using vips::VError;
using vips::VImage;

void init_vips() {
  static std::once_flag once;
  // If starting throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    if (VIPS_INIT("kavlen"))
      throw Error("cannot start the image library");
    // Images are decoded once and held as plain bytes: libvips' operation cache only costs memory.
    vips_cache_set_max(0);
    // Loaders that libvips itself does not trust with hostile files (ImageMagick and friends)
    // stay blocked; its PPM loader is small and fuzzed with ours, so it is let through.
    vips_block_untrusted_set(TRUE);
    // Must follow the general block, which would otherwise shut this loader out again.
    vips_operation_block_set("VipsForeignLoadPpm", FALSE);
    // libvips (and GObject under it) also report a damaged file's details as warnings on stderr;
    // the image layer never prints, and the Error it throws says what went wrong.
    for (const char *domain : {"VIPS", "GLib-GObject"})
      g_log_set_handler(
          domain, G_LOG_LEVEL_WARNING,
          [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
  });
}

std::string vips_reason(const VError &error) {
  std::string text = error.what();
  // The text was copied first; clearing the global buffer keeps this failure from showing up in
  // the next one's message.
  vips_error_clear();
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  if (auto newline = text.rfind('\n'); newline != std::string::npos)
    text = text.substr(newline + 1); // the innermost reason is the last line
  return text.empty() ? "the image data is damaged or incomplete" : text;
}

bool is_raster_loader(std::string_view loader) {
  for (std::string_view known : {"Png", "Jpeg", "Nsgif", "Tiff", "Webp", "Heif", "Ppm"})
    if (loader.find(known) != std::string_view::npos)
      return true;
  return false;
}

std::string format_name(std::string_view loader) {
  // "VipsForeignLoadJpegSource" loses its first 15 characters, then everything from "Source", and
  // "Jpeg" is put in capitals. The min keeps a shorter name from being cut past its end.
  loader.remove_prefix(std::min(loader.size(), std::string_view("VipsForeignLoad").size()));
  loader = loader.substr(0, loader.find("Source"));
  if (loader == "Nsgif")
    return "GIF";
  std::string name(loader);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  return name;
}

Mode mode_of_bands(const VImage &image) {
  switch (image.bands()) {
  case 1: return Mode::L;
  case 2: return Mode::LA;
  case 3: return Mode::RGB;
  // Four bands can be either mode; only the interpretation tells them apart.
  default: return image.interpretation() == VIPS_INTERPRETATION_CMYK ? Mode::CMYK : Mode::RGBA;
  }
}

bool is_grey16(const VImage &image) {
  return image.format() == VIPS_FORMAT_USHORT && image.bands() == 1;
}

VImage eight_bit(VImage image) {
  switch (image.interpretation()) {
  case VIPS_INTERPRETATION_LAB:
  case VIPS_INTERPRETATION_LABQ:
  case VIPS_INTERPRETATION_LABS:
  case VIPS_INTERPRETATION_LCH:
  case VIPS_INTERPRETATION_CMC:
  case VIPS_INTERPRETATION_XYZ:
  case VIPS_INTERPRETATION_YXY:
  case VIPS_INTERPRETATION_HSV:
  case VIPS_INTERPRETATION_scRGB: image = image.colourspace(VIPS_INTERPRETATION_sRGB); break;
  default: break;
  }
  const VipsBandFormat format = image.format();
  // Float grey is scaled before the cast, which would otherwise leave almost nothing but 0: 0.5
  // becomes 127.5, then 127.
  if ((format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE) && image.bands() <= 2)
    image = image.linear(255.0, 0.0);
  // The shift is set for 16-bit samples only, where it takes the high byte: 51400 becomes 200.
  // Without it, values above 255 would clip to white.
  if (image.format() != VIPS_FORMAT_UCHAR)
    image = image.cast(VIPS_FORMAT_UCHAR,
                       VImage::option()->set("shift", image.format() == VIPS_FORMAT_USHORT));
  if (image.bands() > 4)
    image = image.extract_band(0, VImage::option()->set("n", 4));
  return image;
}

std::vector<std::uint8_t> read_pixels(const VImage &image) {
  const std::size_t row = VIPS_IMAGE_SIZEOF_LINE(image.get_image());
  std::vector<std::uint8_t> bytes;
  // Exactly the size the rows add up to, so the inserts below never move the buffer.
  bytes.reserve(row * std::size_t(image.height()));
  advise_huge_pages(bytes.data(), bytes.capacity());
  std::unique_ptr<VipsRegion, void (*)(VipsRegion *)> region(
      vips_region_new(image.get_image()), [](VipsRegion *r) { g_object_unref(r); });
  constexpr int strip = 64;
  // An image 150 rows high is read in strips of 64, 64 and 22.
  for (int top = 0; top < image.height(); top += strip) {
    VipsRect rect{0, top, image.width(), std::min(strip, image.height() - top)};
    // A non-zero result means failure; VError picks up libvips' error text, and the region is
    // released as the exception leaves.
    if (vips_region_prepare(region.get(), &rect))
      throw VError();
    for (int y = 0; y < rect.height; ++y) {
      const auto *line =
          reinterpret_cast<const std::uint8_t *>(VIPS_REGION_ADDR(region.get(), 0, top + y));
      // Copied row by row because rows in a region may lie further apart than their own length.
      bytes.insert(bytes.end(), line, line + row);
    }
  }
  return bytes;
}

VImage to_vips(const Image &image) {
  init_vips();
  // Bytes per pixel serve as the band count, which fits only modes with one byte per sample.
  return VImage::new_from_memory(const_cast<std::uint8_t *>(image.pixels().data()),
                                 image.pixels().size(), image.width(), image.height(),
                                 bytes_per_pixel(image.mode()), VIPS_FORMAT_UCHAR);
}

VImage reduce_to(VImage image, int width, int height) {
  const double factor = std::max(double(image.width()) / width, double(image.height()) / height);
  // Reducing 6400 × 4800 to 100 × 75 is a factor of 64: the box shrink takes 4, giving 1600 ×
  // 1200, and Lanczos does the remaining 16. A side reduced by less than 16 would floor to 0, so
  // it is held at 1.
  if (factor > 32)
    image = image.shrink(std::max(1.0, std::floor(double(image.width()) / width / 16)),
                         std::max(1.0, std::floor(double(image.height()) / height / 16)));
  // The factors are worked out again from the shrunken size, so any rounding in the box shrink is
  // made up here.
  return image.reduce(double(image.width()) / width, double(image.height()) / height,
                      VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
}

} // namespace kavlen::imageio
