#include "core/image_io.hpp"

#include "core/error.hpp"

#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace kavlen {

namespace {

namespace fs = std::filesystem;
using vips::VError;
using vips::VImage;

void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("kavlen"))
      throw Error("cannot start the image library");
    // Images are decoded once and held as plain bytes: libvips' operation cache only costs memory.
    vips_cache_set_max(0);
    // Loaders that libvips itself does not trust with hostile files (ImageMagick and friends).
    vips_block_untrusted_set(TRUE);
    // libvips also reports a damaged file's details as warnings on stderr; the core never
    // prints, and the Error it throws says what went wrong.
    g_log_set_handler(
        "VIPS", G_LOG_LEVEL_WARNING, [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {},
        nullptr);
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

std::uint32_t big_endian32(const std::uint8_t *bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
         std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// What the PNG chunks say that libvips does not report: the stored mode, the stored resolution
// (pHYs), whether the file is complete (libvips may accept a truncated PNG), and how much
// compressed image data (IDAT) there is for how many bits of pixels.
struct PngFacts {
  Mode mode = Mode::RGB;
  std::optional<std::pair<double, double>> dpi;
  bool complete = false;
  std::uint64_t image_data = 0;
  double pixel_bits = 0;
};

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && std::equal(png_signature.begin(), png_signature.end(), bytes.begin());
}

PngFacts png_facts(std::span<const std::uint8_t> bytes) {
  PngFacts facts;
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = big_endian32(&bytes[at]);
    const std::string_view type(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
    if (length > bytes.size() - at - 12)
      return facts; // the chunk runs past the end of the file
    const std::uint8_t *data = &bytes[at + 8];
    if (type == "IHDR" && length >= 13) {
      const int depth = data[8], colour = data[9];
      const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
      facts.pixel_bits = double(big_endian32(data)) * big_endian32(data + 4) * samples * depth;
      switch (colour) {
      case 0: facts.mode = depth == 1 ? Mode::One : depth == 16 ? Mode::I16 : Mode::L; break;
      case 2: facts.mode = Mode::RGB; break;
      case 3: facts.mode = Mode::P; break;
      case 4: facts.mode = Mode::LA; break;
      default: facts.mode = Mode::RGBA; break;
      }
    } else if (type == "pHYs" && length >= 9 && data[8] == 1) { // unit 1: pixels per metre
      facts.dpi = std::pair(big_endian32(data) * 0.0254, big_endian32(data + 4) * 0.0254);
    } else if (type == "IDAT") {
      facts.image_data += length;
    } else if (type == "IEND") {
      facts.complete = true;
      return facts;
    }
    at += 12 + std::size_t(length);
  }
  return facts;
}

// "pngload_source" -> "PNG"; a few loaders get the name the format is known by.
std::string format_name(const VImage &image) {
  std::string loader = image.get_typeof("vips-loader") ? image.get_string("vips-loader") : "";
  loader = loader.substr(0, loader.find("load"));
  if (loader == "jp2k")
    return "JPEG2000";
  if (loader == "heif")
    return "HEIF";
  std::transform(loader.begin(), loader.end(), loader.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  return loader;
}

// The pixels of a VImage as bytes: decoded in the calling thread through one region, which also
// makes decoding errors reliable. The buffer is reserved, not filled, so its memory is taken only
// as the rows arrive: a damaged file that claims a large size fails having cost little.
std::vector<std::uint8_t> read_pixels(const VImage &image) {
  const std::size_t row = VIPS_IMAGE_SIZEOF_LINE(image.get_image());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(row * image.height());
  VipsRegion *region = vips_region_new(image.get_image());
  std::unique_ptr<VipsRegion, void (*)(VipsRegion *)> owner(
      region, [](VipsRegion *r) { g_object_unref(r); });
  constexpr int strip = 256;
  for (int top = 0; top < image.height(); top += strip) {
    VipsRect rect{0, top, image.width(), std::min(strip, image.height() - top)};
    if (vips_region_prepare(region, &rect))
      throw VError();
    for (int y = 0; y < rect.height; ++y) {
      const std::uint8_t *line = VIPS_REGION_ADDR(region, 0, top + y);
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

Image from_vips(const VImage &image, Mode mode) {
  return Image(image.width(), image.height(), mode, read_pixels(image));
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

ImageFile decode(VImage image, std::span<const std::uint8_t> head, const std::string &what) {
  const std::uint64_t pixels = std::uint64_t(image.width()) * std::uint64_t(image.height());
  if (pixels > max_image_pixels)
    throw Error("cannot read " + what + ": " + std::to_string(image.width()) + " x " +
                std::to_string(image.height()) + " pixels is more than the " +
                std::to_string(max_image_pixels) + " allowed");

  ImageFile file;
  file.format = format_name(image);
  std::optional<Mode> stored;
  if (file.format == "PNG") {
    const PngFacts facts = png_facts(head);
    // Deflate expands at most about 1032:1, so image data this short cannot hold every pixel:
    // refused before room for the pixels is made (a few bytes may claim hundreds of MB).
    if (double(facts.image_data) * 1032 + 1024 < facts.pixel_bits / 8)
      throw Error("cannot read " + what +
                  ": the PNG file is truncated or damaged: " + std::to_string(facts.image_data) +
                  " bytes of image data cannot hold " + std::to_string(image.width()) + " x " +
                  std::to_string(image.height()) + " pixels");
    stored = facts.mode;
    file.dpi = facts.dpi;
  } else {
    if (image.get_typeof("palette-bit-depth"))
      stored = Mode::P;
    if (image.get_typeof("resolution-unit"))
      file.dpi = std::pair(image.xres() * 25.4, image.yres() * 25.4);
  }

  if (image.format() == VIPS_FORMAT_USHORT && image.bands() == 1 &&
      (!stored || stored == Mode::I16)) {
    auto bytes = read_pixels(image); // native-endian uint16, as I16 is held
    file.image = Image(image.width(), image.height(), Mode::I16, std::move(bytes));
    return file;
  }
  if (image.format() != VIPS_FORMAT_UCHAR)
    image = image.cast(VIPS_FORMAT_UCHAR,
                       VImage::option()->set("shift", image.format() == VIPS_FORMAT_USHORT));
  if (image.bands() > 4)
    image = image.extract_band(0, VImage::option()->set("n", 4));
  Image decoded = from_vips(image, mode_of_bands(image));

  const int width = decoded.width(), height = decoded.height();
  if (stored == Mode::P) {
    file.image = Image(width, height, Mode::P, convert(decoded, Mode::RGBA).take_pixels());
  } else if (stored == Mode::One) {
    auto levels = convert(decoded, Mode::L).take_pixels();
    for (auto &value : levels)
      value = value >= 128 ? 255 : 0;
    file.image = Image(width, height, Mode::One, std::move(levels));
  } else {
    file.image = std::move(decoded);
  }
  return file;
}

// Loaders of raster formats; anything else libvips could open (PDF, SVG, CSV, …) is refused.
bool is_raster_loader(std::string_view loader) {
  for (std::string_view known :
       {"Png", "Jpeg", "Gif", "Tiff", "Webp", "Heif", "Jp2k", "Jxl", "Rad"})
    if (loader.find(known) != std::string_view::npos)
      return true;
  return false;
}

std::vector<std::uint8_t> read_file(const std::string &path, const std::string &what) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (!fs::exists(status))
    throw Error("cannot read " + what + ": no such file");
  if (fs::is_directory(status))
    throw Error("cannot read " + what + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Error("cannot read " + what + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad())
    throw Error("cannot read " + what + ": read error");
  return bytes;
}

int round_div255(int x) { return (x + 127) / 255; }

// libvips always writes a pHYs chunk; our images have no resolution, so it goes.
std::vector<std::uint8_t> without_resolution(std::vector<std::uint8_t> png) {
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::size_t size = 12 + std::size_t(big_endian32(&png[at]));
    if (std::memcmp(&png[at + 4], "pHYs", 4) == 0 && at + size <= png.size()) {
      png.erase(png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + size));
      break;
    }
    at += size;
  }
  return png;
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

ImageFile load_image(const std::string &path) {
  const std::string what = "image '" + path + "'";
  const auto bytes = read_file(path, what);
  return load_image(bytes, what);
}

ImageFile load_image(std::span<const std::uint8_t> bytes, std::string_view what_view) {
  init_vips();
  const std::string what(what_view);
  if (bytes.empty())
    throw Error("cannot read " + what + ": the file is empty");
  const char *loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  vips_error_clear();
  if (!loader || !is_raster_loader(loader))
    throw Error("cannot read " + what + ": not a known image format");
  if (is_png(bytes) && !png_facts(bytes).complete)
    throw Error("cannot read " + what + ": the PNG file is truncated");
  try {
    VImage image = VImage::new_from_buffer(
        bytes.data(), bytes.size(), "", VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    return decode(image, bytes, what);
  } catch (const VError &error) {
    throw Error("cannot read " + what + ": " + vips_reason(error));
  }
}

std::vector<std::uint8_t> encode_png(const Image &image) {
  const Mode mode = image.mode();
  if (mode != Mode::L && mode != Mode::LA && mode != Mode::RGB && mode != Mode::RGBA)
    return encode_png(convert(image, Mode::RGB));
  return without_resolution(encode(image, ".png", nullptr));
}

std::vector<std::uint8_t> encode_jpeg(const Image &image, int quality) {
  return encode(image.mode() == Mode::L ? image : convert(image, Mode::RGB), ".jpg",
                VImage::option()->set("Q", quality));
}

void save_png(const Image &image, const std::string &path) {
  const auto png = encode_png(image);
  const fs::path target(path);
  std::string temp = (target.parent_path().empty() ? fs::path(".") : target.parent_path()) /
                     ("." + target.filename().string() + ".XXXXXX");
  const int fd = mkstemp(temp.data());
  if (fd < 0)
    throw Error("cannot write '" + path + "': " + std::strerror(errno));
  const bool written = ::write(fd, png.data(), png.size()) == ssize_t(png.size());
  const int saved_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int reason = !written ? saved_errno : errno;
    std::remove(temp.c_str());
    throw Error("cannot write '" + path + "': " + std::strerror(reason));
  }
  fs::permissions(path, fs::perms(0644), fs::perm_options::replace);
}

Image convert(const Image &image, Mode to) {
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
      const int k = 255 - in[3];
      r = round_div255((255 - in[0]) * k), g = round_div255((255 - in[1]) * k),
      b = round_div255((255 - in[2]) * k);
      break;
    }
    case Mode::I16: {
      std::uint16_t value;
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

Image resample(const Image &image, int width, int height, bool premultiplied) {
  const Mode mode = image.mode();
  if (mode != Mode::L && mode != Mode::LA && mode != Mode::RGB && mode != Mode::RGBA)
    throw Error("cannot resample an image in mode " + std::string(mode_name(mode)));
  const std::string sizes = std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                            " to " + std::to_string(width) + " x " + std::to_string(height);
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
    // A Lanczos-3 kernel over a very large factor is expensive and libvips caps it: a box
    // shrink by a whole factor first keeps every source pixel contributing.
    const double factor = std::max(double(image.width()) / width, double(image.height()) / height);
    if (factor > 32)
      in = in.shrink(std::max(1.0, std::floor(double(image.width()) / width / 16)),
                     std::max(1.0, std::floor(double(image.height()) / height / 16)));
    VImage out = in.reduce(double(in.width()) / width, double(in.height()) / height,
                           VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (alpha)
      out = out.unpremultiply().round(VIPS_OPERATION_ROUND_RINT);
    if (out.format() != VIPS_FORMAT_UCHAR)
      out = out.cast(VIPS_FORMAT_UCHAR);
    if (out.width() != width || out.height() != height)
      throw Error("cannot resample " + sizes + ": the image library gave " +
                  std::to_string(out.width()) + " x " + std::to_string(out.height()));
    return from_vips(out, mode);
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

Image thumbnail(const Image &image, int box_width, int box_height) {
  Image source = image;
  switch (image.mode()) {
  case Mode::L:
  case Mode::RGB:
  case Mode::RGBA: break;
  case Mode::One:
  case Mode::I16: source = convert(image, Mode::L); break;
  case Mode::LA:
  case Mode::P: source = convert(image, Mode::RGBA); break;
  case Mode::CMYK: source = convert(image, Mode::RGB); break;
  }
  const auto [width, height] =
      thumbnail_size(source.width(), source.height(), box_width, box_height);
  return resample(source, width, height, true);
}

} // namespace kavlen
