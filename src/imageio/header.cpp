#include "imageio/header.hpp"

#include "core/file.hpp"
#include "imageio/bmp.hpp"
#include "imageio/orientation.hpp"
#include "imageio/refuse.hpp"
#include "imageio/vips.hpp"
#include "imageio/vips_file.hpp"

namespace kavlen::imageio {

namespace {

using vips::VError;
using vips::VImage;
using vips::VSource;

// How much of a file read_image_header looks at itself (PNG chunks before the image data, a BMP
// header); libvips reads its own headers from the file.
constexpr std::size_t header_bytes = std::size_t(1) << 20;

// The header from a source, `head` being the file's start (or all of it).
ImageHeader header_of(const VSource &source, std::span<const std::uint8_t> head,
                      std::string_view what) {
  if (head.empty())
    refuse(what, "the file is empty");
  if (is_bmp(head)) {
    const BmpHeader bmp = bmp_header(head, what);
    return {"BMP", bmp.mode, bmp.width, bmp.height, bmp.dpi};
  }
  try {
    const Opened opened = open_vips(source, head, false, what);
    const VImage &image = opened.image;
    // The mode decoding gives: eight_bit only builds the conversion, it decodes nothing.
    const Mode mode = opened.stored      ? *opened.stored
                      : is_grey16(image) ? Mode::I16
                                         : mode_of_bands(eight_bit(image));
    const bool swap = swaps_sides(opened.orientation);
    return {opened.format, mode, swap ? image.height() : image.width(),
            swap ? image.width() : image.height(), opened.dpi};
  } catch (const VError &error) {
    refuse(what, vips_reason(error));
  }
}

} // namespace

ImageHeader read_image_header(const std::string &path) {
  return read_image_header(path, "image '" + path + "'");
}

ImageHeader read_image_header(const std::string &path, std::string_view what) {
  init_vips();
  const auto head = read_file(path, std::string(what), header_bytes);
  return header_of(VSource::new_from_file(path.c_str()), head, what);
}

ImageHeader read_image_header(std::span<const std::uint8_t> bytes, std::string_view what) {
  init_vips();
  if (bytes.empty()) // before libvips sees it
    refuse(what, "the file is empty");
  return header_of(VSource::new_from_memory(bytes.data(), bytes.size()), bytes, what);
}

bool is_image_start(std::span<const std::uint8_t> start) {
  init_vips();
  if (is_bmp(start))
    return true;
  const char *loader = vips_foreign_find_load_buffer(start.data(), start.size());
  vips_error_clear();
  return loader && is_raster_loader(loader);
}

} // namespace kavlen::imageio
