#include "imageio/image_io.hpp"

#include "core/convert.hpp"
#include "core/error.hpp"
#include "core/file.hpp"
#include "core/memory.hpp"
#include "imageio/bmp.hpp"
#include "imageio/png.hpp"

#include <vips/vips8>

#include <cstdio> // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <mutex>

namespace kavlen {

namespace {

using vips::VError;
using vips::VImage;
using vips::VSource;

// How much of a file read_image_header looks at itself (PNG chunks before the image data, a BMP
// header); libvips reads its own headers from the file.
constexpr std::size_t header_bytes = std::size_t(1) << 20;

void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("kavlen"))
      throw Error("cannot start the image library");
    // Images are decoded once and held as plain bytes: libvips' operation cache only costs memory.
    vips_cache_set_max(0);
    // Loaders that libvips itself does not trust with hostile files (ImageMagick and friends)
    // stay blocked; its PPM loader is small and fuzzed with ours, so it is let through.
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoadPpm", FALSE);
    // libvips (and GObject under it) also report a damaged file's details as warnings on stderr;
    // the core never prints, and the Error it throws says what went wrong.
    for (const char *domain : {"VIPS", "GLib-GObject"})
      g_log_set_handler(
          domain, G_LOG_LEVEL_WARNING,
          [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
  });
}

// libvips keeps its error texts in a global buffer; take the text and clear it.
std::string vips_reason(const VError &error) {
  std::string text = error.what();
  vips_error_clear();
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  if (auto newline = text.rfind('\n'); newline != std::string::npos)
    text = text.substr(newline + 1); // the innermost reason is the last line
  return text.empty() ? "the image data is damaged or incomplete" : text;
}

[[noreturn]] void refuse(std::string_view what, const std::string &reason) {
  throw Error("cannot read " + std::string(what) + ": " + reason);
}

// Loaders of raster formats; anything else libvips could open (PDF, SVG, CSV, …) is refused.
bool is_raster_loader(std::string_view loader) {
  for (std::string_view known : {"Png", "Jpeg", "Nsgif", "Tiff", "Webp", "Heif", "Ppm"})
    if (loader.find(known) != std::string_view::npos)
      return true;
  return false;
}

// "VipsForeignLoadPngSource" -> "PNG"; a few get the name the format is known by.
std::string format_name(std::string_view loader) {
  loader.remove_prefix(std::min(loader.size(), std::string_view("VipsForeignLoad").size()));
  loader = loader.substr(0, loader.find("Source"));
  if (loader == "Nsgif")
    return "GIF";
  std::string name(loader);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  return name;
}

// Refuses an image above max_image_pixels, naming its size.
void check_pixel_count(std::int64_t width, std::int64_t height, std::string_view what) {
  if (std::uint64_t(width) * std::uint64_t(height) > max_image_pixels)
    refuse(what, size_text(width, height) + " pixels is more than the " +
                     std::to_string(max_image_pixels) + " allowed");
}

// What a PBM, PGM or PPM header declares: its size and, but for PBM, its largest sample value.
struct PnmHeader {
  long width = 0;
  long height = 0;
  long maxval = 1;
};

// The header of a PBM, PGM or PPM file, or none for other files or a damaged header.
std::optional<PnmHeader> pnm_header(std::span<const std::uint8_t> head) {
  if (head.size() < 2 || head[0] != 'P' || head[1] < '1' || head[1] > '6')
    return std::nullopt;
  const bool bitmap = head[1] == '1' || head[1] == '4';
  std::size_t at = 2;
  long fields[3] = {0, 0, 1}; // a bitmap's samples are 0 or 1
  for (long &field : std::span(fields, bitmap ? 2 : 3)) {
    field = 0;
    while (at < head.size() && (std::isspace(head[at]) || head[at] == '#'))
      if (head[at++] == '#')
        while (at < head.size() && head[at] != '\n')
          ++at;
    const std::size_t start = at;
    while (at < head.size() && std::isdigit(head[at]) && at - start < 9)
      field = field * 10 + (head[at++] - '0');
    if (at == start)
      return std::nullopt;
  }
  return PnmHeader{fields[0], fields[1], fields[2]};
}

// An image file opened by libvips: its header is read, its pixels are decoded on demand.
struct Opened {
  VImage image;
  std::string format;
  std::optional<Mode> stored; // where the bands do not tell the stored mode
  Resolution dpi;
  int orientation = 1;
};

// Opens from a source, which must outlive the image. `head` is the file's start, or all of it
// when `whole` (then a PNG is also checked for being complete). `shrink` > 1 asks a JPEG
// decoder for that DCT scale.
Opened open_vips(const VSource &source, std::span<const std::uint8_t> head, bool whole,
                 std::string_view what, int shrink = 1) {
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
      refuse(what, "the PNG file is damaged: " + *facts.contradiction);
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
  check_pixel_count(std::int64_t(image.width()) * shrink, std::int64_t(image.height()) * shrink,
                    what);
  // Deflate expands at most about 1032:1, so image data this short cannot hold every pixel:
  // refused before room for the pixels is made (a few bytes may claim hundreds of MB).
  if (whole && opened.format == "PNG" &&
      double(facts.image_data) * 1032 + 1024 < facts.pixel_bits / 8)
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

// The mode of a decoded VImage of 8-bit samples, by its bands.
Mode mode_of_bands(const VImage &image) {
  switch (image.bands()) {
  case 1: return Mode::L;
  case 2: return Mode::LA;
  case 3: return Mode::RGB;
  default: return image.interpretation() == VIPS_INTERPRETATION_CMYK ? Mode::CMYK : Mode::RGBA;
  }
}

bool is_grey16(const VImage &image) {
  return image.format() == VIPS_FORMAT_USHORT && image.bands() == 1;
}

// The image in 8-bit samples of sRGB, grey or CMYK, at most 4 bands: colour spaces that are not
// device colour (Lab, XYZ, linear scRGB of float files, …) are converted; 16-bit samples keep
// their high byte; float grey runs from 0 to 1.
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
  if ((format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE) && image.bands() <= 2)
    image = image.linear(255.0, 0.0);
  if (image.format() != VIPS_FORMAT_UCHAR)
    image = image.cast(VIPS_FORMAT_UCHAR,
                       VImage::option()->set("shift", image.format() == VIPS_FORMAT_USHORT));
  if (image.bands() > 4)
    image = image.extract_band(0, VImage::option()->set("n", 4));
  return image;
}

// The pixels of a VImage as bytes, computed in the calling thread strip by strip, which also
// makes decoding errors reliable. The buffer is reserved, not filled, so its memory is taken
// only as the rows arrive: a damaged file that claims a large size fails having cost little.
std::vector<std::uint8_t> read_pixels(const VImage &image) {
  const std::size_t row = VIPS_IMAGE_SIZEOF_LINE(image.get_image());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(row * std::size_t(image.height()));
  advise_huge_pages(bytes.data(), bytes.capacity());
  std::unique_ptr<VipsRegion, void (*)(VipsRegion *)> region(
      vips_region_new(image.get_image()), [](VipsRegion *r) { g_object_unref(r); });
  constexpr int strip = 64;
  for (int top = 0; top < image.height(); top += strip) {
    VipsRect rect{0, top, image.width(), std::min(strip, image.height() - top)};
    if (vips_region_prepare(region.get(), &rect))
      throw VError();
    for (int y = 0; y < rect.height; ++y) {
      const auto *line =
          reinterpret_cast<const std::uint8_t *>(VIPS_REGION_ADDR(region.get(), 0, top + y));
      bytes.insert(bytes.end(), line, line + row);
    }
  }
  return bytes;
}

VImage to_vips(const Image &image) {
  init_vips();
  return VImage::new_from_memory(const_cast<std::uint8_t *>(image.pixels().data()),
                                 image.pixels().size(), image.width(), image.height(),
                                 bytes_per_pixel(image.mode()), VIPS_FORMAT_UCHAR);
}

// The stored-mode image of an opened file, upright.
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

// Lanczos-3 to exactly width × height. A Lanczos-3 kernel over a very large factor is expensive
// and libvips caps it: a box shrink by a whole factor first keeps every source pixel
// contributing.
VImage reduce_to(VImage image, int width, int height) {
  const double factor = std::max(double(image.width()) / width, double(image.height()) / height);
  if (factor > 32)
    image = image.shrink(std::max(1.0, std::floor(double(image.width()) / width / 16)),
                         std::max(1.0, std::floor(double(image.height()) / height / 16)));
  return image.reduce(double(image.width()) / width, double(image.height()) / height,
                      VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
}

// What a reduced load gives: a page (RGB over white) or a preview (L, RGB or RGBA, colour
// weighted by alpha while filtering).
enum class Shape { page, preview };

// The 8-bit image in the bands of its shape.
VImage shaped(VImage image, Shape shape) {
  const int bands = image.bands();
  const bool alpha = bands == 2 || bands == 4;
  if (shape == Shape::page) {
    if (alpha)
      image = image.flatten(VImage::option()->set("background", std::vector<double>{255}));
    return image.bands() == 1 ? VImage::bandjoin({image, image, image}) : image;
  }
  if (bands == 2) {
    const VImage grey = image.extract_band(0);
    image = VImage::bandjoin({grey, grey, grey, image.extract_band(1)});
  }
  return image;
}

Mode shaped_mode(int bands) { return bands == 1 ? Mode::L : bands == 3 ? Mode::RGB : Mode::RGBA; }

// The shaped image reduced to width × height in its stored orientation, then turned upright.
Image reduce_and_pull(VImage image, Shape shape, std::optional<std::pair<int, int>> size,
                      int orientation) {
  image = shaped(std::move(image), shape);
  if (size) {
    const auto [width, height] =
        swaps_sides(orientation) ? std::pair(size->second, size->first) : *size;
    const bool premultiply = shape == Shape::preview && image.bands() == 4;
    if (premultiply)
      image = image.premultiply();
    image = reduce_to(image, width, height);
    if (premultiply)
      image = image.unpremultiply().round(VIPS_OPERATION_ROUND_RINT);
    if (image.format() != VIPS_FORMAT_UCHAR)
      image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.width() != width || image.height() != height)
      throw Error("the image library reduced to " + size_text(image.width(), image.height()) +
                  " instead of " + size_text(width, height));
  }
  Image pulled(image.width(), image.height(), shaped_mode(image.bands()), read_pixels(image));
  return orient(std::move(pulled), orientation);
}

// A JPEG decoding by libjpeg itself, with what its error handlers need. It lives on the heap and
// is changed only through a pointer, so that its state is sound after a jump back from libjpeg.
struct JpegDecoding {
  JpegDecoding() {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) {
      auto *self = static_cast<JpegDecoding *>(common->client_data);
      common->err->format_message(common, self->message);
      std::longjmp(self->failed, 1);
    };
    // Data that ends early is refused, as libvips refuses it; other warnings are let pass.
    errors.emit_message = [](j_common_ptr common, int level) {
      if (level < 0 && common->err->msg_code == JWRN_JPEG_EOF)
        static_cast<JpegDecoding *>(common->client_data)->truncated = true;
    };
    info.client_data = this;
    jpeg_create_decompress(&info);
  }
  ~JpegDecoding() { jpeg_destroy_decompress(&info); }
  JpegDecoding(const JpegDecoding &) = delete;
  JpegDecoding &operator=(const JpegDecoding &) = delete;

  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf failed{};
  char message[JMSG_LENGTH_MAX] = {};
  bool truncated = false;
  std::vector<std::uint8_t> pixels;
};

// A JPEG of grey or colour samples decoded by libjpeg at 1/scale of its size (scale 2, 4 or 8), the
// scaled inverse DCT doing the first of the reduction: L or RGB, as libvips would decode it at that
// scale, without its pipeline. Nothing for other JPEGs (CMYK, 12-bit), left to libvips. The pixels
// go into `room`, whose storage is used again when it is large enough.
std::optional<Image> decode_jpeg_scaled(std::span<const std::uint8_t> bytes, int scale,
                                        std::string_view what, std::vector<std::uint8_t> room) {
  const auto decoding = std::make_unique<JpegDecoding>();
  decoding->pixels = std::move(room);
  jpeg_decompress_struct &info = decoding->info;
  if (setjmp(decoding->failed))
    refuse(what, decoding->message);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
  const bool colour = (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) &&
                      info.num_components == 3;
  if ((!grey && !colour) || info.data_precision != 8)
    return std::nullopt;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(scale);
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  const std::size_t stride = std::size_t(info.output_width) * std::size_t(info.output_components);
  decoding->pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = decoding->pixels.data() + std::size_t(info.output_scanline) * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (decoding->truncated)
    refuse(what, "Premature end of JPEG file");
  jpeg_finish_decompress(&info);
  return Image(int(info.output_width), int(info.output_height), grey ? Mode::L : Mode::RGB,
               std::move(decoding->pixels));
}

// The file at path reduced for its shape; target gets the displayed size.
Image load_reduced(const std::string &path, const TargetSize &target, Shape shape) {
  init_vips();
  const std::string what = "image '" + path + "'";
  auto bytes = read_file(path, what);
  if (bytes.empty())
    refuse(what, "the file is empty");
  try {
    if (is_bmp(bytes)) {
      const Image decoded = decode_bmp(bytes, what);
      const VImage image = to_vips(decoded);
      return reduce_and_pull(image, shape, target(decoded.width(), decoded.height()), 1);
    }
    Opened opened =
        open_vips(VSource::new_from_memory(bytes.data(), bytes.size()), bytes, true, what);
    const bool swap = swaps_sides(opened.orientation);
    const int width = opened.image.width(), height = opened.image.height();
    const auto size = swap ? target(height, width) : target(width, height);
    if (size && opened.format == "JPEG") {
      const auto [want_width, want_height] = swap ? std::pair(size->second, size->first) : *size;
      int shrink = 8;
      while (shrink > 1 && ((width + shrink - 1) / shrink < want_width ||
                            (height + shrink - 1) / shrink < want_height))
        shrink /= 2;
      if (shrink > 1) {
        // The decoded scale is only read by the reduction: its storage is kept for the thread's
        // next cover, which would otherwise take a page fault for every 4 KiB it first touches.
        thread_local std::vector<std::uint8_t> room;
        if (auto decoded = decode_jpeg_scaled(bytes, shrink, what, std::move(room))) {
          // Nothing reads the file any more: its bytes go before the reduction takes memory.
          opened.image = VImage();
          std::vector<std::uint8_t>().swap(bytes);
          Image reduced = reduce_and_pull(to_vips(*decoded), shape, size, opened.orientation);
          if (decoded->pixels().size() <= (std::size_t(64) << 20))
            room = std::move(*decoded).take_pixels();
          return reduced;
        }
        const int orientation = opened.orientation;
        opened = open_vips(VSource::new_from_memory(bytes.data(), bytes.size()), bytes, true, what,
                           shrink);
        opened.orientation = orientation;
      }
    }
    VImage image = opened.image;
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK && image.bands() == 4) {
      // CMYK goes through the same arithmetic as convert(), in full.
      const Image rgb = convert(decode_stored(Opened{image, opened.format, {}, {}, 1}), Mode::RGB);
      return reduce_and_pull(to_vips(rgb), shape, size, opened.orientation);
    }
    return reduce_and_pull(eight_bit(image), shape, size, opened.orientation);
  } catch (const VError &error) {
    refuse(what, vips_reason(error));
  }
}

std::vector<std::uint8_t> encode(const Image &image, const char *suffix, vips::VOption *options) {
  const char *name = suffix + 1;
  if (image.empty()) {
    delete options;
    throw Error(std::string("cannot encode an empty image as ") + name);
  }
  try {
    const bool grey = image.mode() == Mode::L || image.mode() == Mode::LA;
    VImage vimage = to_vips(image).copy(VImage::option()->set(
        "interpretation", grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    void *buffer = nullptr;
    std::size_t size = 0;
    vimage.write_to_buffer(suffix, &buffer, &size, options);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t *>(buffer),
                                    static_cast<std::uint8_t *>(buffer) + size);
    g_free(buffer);
    return bytes;
  } catch (const VError &error) {
    throw Error(std::string("cannot encode ") + name + ": " + vips_reason(error));
  }
}

} // namespace

namespace {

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

bool is_image_start(std::span<const std::uint8_t> start) {
  init_vips();
  if (is_bmp(start))
    return true;
  const char *loader = vips_foreign_find_load_buffer(start.data(), start.size());
  vips_error_clear();
  return loader && is_raster_loader(loader);
}

ImageFile load_image(const std::string &path) {
  const std::string what = "image '" + path + "'";
  return load_image(read_file(path, what), what);
}

ImageFile load_image(std::span<const std::uint8_t> bytes, std::string_view what) {
  init_vips();
  if (bytes.empty())
    refuse(what, "the file is empty");
  if (is_bmp(bytes)) {
    const BmpHeader header = bmp_header(bytes, what);
    return {decode_bmp(bytes, what), "BMP", header.dpi};
  }
  try {
    const Opened opened =
        open_vips(VSource::new_from_memory(bytes.data(), bytes.size()), bytes, true, what);
    return {decode_stored(opened), opened.format, opened.dpi};
  } catch (const VError &error) {
    refuse(what, vips_reason(error));
  }
}

Image load_cover(const std::string &path, const TargetSize &target) {
  return load_reduced(path, target, Shape::page);
}

Image load_thumbnail(const std::string &path, int box_width, int box_height) {
  return load_reduced(
      path,
      [&](int width, int height) -> std::optional<std::pair<int, int>> {
        const auto size = thumbnail_size(width, height, box_width, box_height);
        if (size == std::pair(width, height))
          return std::nullopt;
        return size;
      },
      Shape::preview);
}

std::vector<std::uint8_t> encode_jpeg(const Image &image, int quality) {
  return encode(image.mode() == Mode::L ? image : convert(image, Mode::RGB), ".jpg",
                VImage::option()->set("Q", quality));
}

Image resample(Image image, int width, int height, bool premultiplied) {
  const Mode mode = image.mode();
  if (mode != Mode::L && mode != Mode::LA && mode != Mode::RGB && mode != Mode::RGBA)
    throw Error("cannot resample an image in mode " + std::string(mode_name(mode)));
  const std::string sizes =
      size_text(image.width(), image.height()) + " to " + size_text(width, height);
  if (width <= 0 || height <= 0)
    throw Error("cannot resample " + sizes + ": a side would be 0 pixels");
  if (width > image.width() || height > image.height())
    throw Error("cannot resample " + sizes + ": images are only ever reduced");
  if (width == image.width() && height == image.height())
    return image;
  try {
    VImage in = to_vips(image);
    const bool alpha = premultiplied && (mode == Mode::LA || mode == Mode::RGBA);
    if (alpha)
      in = in.premultiply();
    VImage out = reduce_to(in, width, height);
    if (alpha)
      out = out.unpremultiply().round(VIPS_OPERATION_ROUND_RINT);
    if (out.format() != VIPS_FORMAT_UCHAR)
      out = out.cast(VIPS_FORMAT_UCHAR);
    if (out.width() != width || out.height() != height)
      throw Error("cannot resample " + sizes + ": the image library gave " +
                  size_text(out.width(), out.height()));
    return Image(width, height, mode, read_pixels(out));
  } catch (const VError &error) {
    throw Error("cannot resample " + sizes + ": " + vips_reason(error));
  }
}

std::pair<int, int> thumbnail_size(int width, int height, int box_width, int box_height) {
  if (width <= box_width && height <= box_height)
    return {width, height};
  // The side that limits the fit takes the box's size; the other follows the aspect ratio.
  if (std::int64_t(width) * box_height >= std::int64_t(height) * box_width)
    return {box_width, std::max(1, int(std::lround(double(height) * box_width / width)))};
  return {std::max(1, int(std::lround(double(width) * box_height / height))), box_height};
}

Image thumbnail(Image image, int box_width, int box_height) {
  switch (image.mode()) {
  case Mode::L:
  case Mode::RGB:
  case Mode::RGBA: break;
  case Mode::One:
  case Mode::I16: image = convert(std::move(image), Mode::L); break;
  case Mode::LA:
  case Mode::P: image = convert(std::move(image), Mode::RGBA); break;
  case Mode::CMYK: image = convert(std::move(image), Mode::RGB); break;
  }
  const auto [width, height] = thumbnail_size(image.width(), image.height(), box_width, box_height);
  return resample(std::move(image), width, height, true);
}

} // namespace kavlen
