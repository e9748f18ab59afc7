#include "imageio/vips_file.hpp"

#include "compress/libdeflate.hpp"
#include "core/convert.hpp"
#include "imageio/orientation.hpp"
#include "imageio/png.hpp"
#include "imageio/pnm.hpp"
#include "imageio/refuse.hpp"
#include "imageio/vips.hpp"

namespace kavlen::imageio {

using vips::VImage;
using vips::VSource;

Opened open_vips(const VSource &source, std::span<const std::uint8_t> head, bool whole,
                 std::string_view what, int shrink) {
  const char *loader = vips_foreign_find_load_source(source.get_source());
  vips_error_clear();
  if (!loader || !is_raster_loader(loader))
    refuse(what, "not a known image format");
  Opened opened;
  opened.format = format_name(loader);
  PngFacts facts;
  std::optional<PnmHeader> pnm;
  if (opened.format == "PNG") {
    facts = png_facts(head);
    if (facts.contradiction)
      refuse(what, std::string("the PNG file is damaged: ") + facts.contradiction);
    if (whole && !facts.complete)
      refuse(what, "the PNG file is truncated");
    // libvips refuses a side above its own limit as damaged data: the size and the limit say more.
    check_pixel_count(facts.width, facts.height, what);
    opened.stored = facts.mode;
    opened.dpi = facts.dpi;
  } else if (opened.format == "GIF") {
    opened.stored = Mode::P;
  } else if (opened.format == "PPM") {
    // libvips takes a side of 0 for 1; such a file holds no image.
    pnm = pnm_header(head);
    if (!pnm || pnm->width < 1 || pnm->height < 1)
      refuse(what, "the PPM header gives no usable size");
    if (head[1] == '1' || head[1] == '4')
      opened.stored = Mode::One;
  }
  auto *options = VImage::option()
                      ->set("access", VIPS_ACCESS_SEQUENTIAL)
                      ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  if (shrink > 1)
    options->set("shrink", shrink);
  opened.image = VImage::new_from_source(source, "", options);
  const VImage &image = opened.image;
  opened.sample_bits = 8 * int(vips_format_sizeof(image.format()));
  check_pixel_count(std::int64_t(image.width()) * shrink, std::int64_t(image.height()) * shrink,
                    what);
  // Image data too short to inflate to every pixel is refused before room for the pixels is made
  // (a few bytes may claim hundreds of MB).
  if (whole && opened.format == "PNG" &&
      !compress::can_inflate_to(facts.image_data, facts.pixel_bits / 8))
    refuse(what, "the PNG file is truncated or damaged: " + std::to_string(facts.image_data) +
                     " bytes of image data cannot hold " + size_text(facts.width, facts.height) +
                     " pixels");
  // libvips leaves PGM and PPM samples as stored; they are scaled to 8 bits by their maximum
  // unless that is 255 or the 16-bit 65535.
  if (pnm && pnm->maxval > 0 && pnm->maxval != 255 && pnm->maxval != 65535)
    opened.image = opened.image.linear(255.0 / double(pnm->maxval), 0.5).cast(VIPS_FORMAT_UCHAR);
  if (!opened.stored && image.get_typeof("palette-bit-depth"))
    opened.stored = Mode::P;
  if (opened.format != "PNG" && image.get_typeof("resolution-unit"))
    opened.dpi = std::pair(image.xres() * 25.4, image.yres() * 25.4);
  if (image.get_typeof("orientation"))
    opened.orientation = image.get_int("orientation");
  return opened;
}

Image decode_stored(const Opened &opened) {
  VImage image = opened.image;
  if (is_grey16(image) && (!opened.stored || opened.stored == Mode::I16))
    return orient(Image(image.width(), image.height(), Mode::I16, read_pixels(image)),
                  opened.orientation);
  image = eight_bit(image);
  const int width = image.width(), height = image.height();
  Image decoded(width, height, mode_of_bands(image), read_pixels(image));
  if (opened.stored == Mode::P) {
    decoded = Image(width, height, Mode::P, convert(std::move(decoded), Mode::RGBA).take_pixels());
  } else if (opened.stored == Mode::One) {
    auto levels = convert(std::move(decoded), Mode::L).take_pixels();
    for (auto &value : levels)
      value = value >= 128 ? 255 : 0;
    decoded = Image(width, height, Mode::One, std::move(levels));
  }
  return orient(std::move(decoded), opened.orientation);
}

} // namespace kavlen::imageio
