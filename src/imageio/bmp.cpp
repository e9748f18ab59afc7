#include "imageio/bmp.hpp"

#include "imageio/refuse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

namespace kavlen::imageio {

namespace {

std::uint32_t le16(const std::uint8_t *p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

enum Compression : std::uint32_t {
  plain = 0,
  rle8 = 1,
  rle4 = 2,
  bit_fields = 3,
  alpha_fields = 6
};

// Everything the pixels need to be read: the layout of the rows, the palette or the masks.
struct Layout {
  BmpHeader header;
  bool bottom_up = true;
  int bits = 0;
  std::size_t pixel_offset = 0;
  std::size_t row_bytes = 0;                        // padded to 4 bytes
  std::vector<std::array<std::uint8_t, 3>> palette; // R, G, B
  std::array<std::uint32_t, 4> masks{};             // R, G, B, A
  std::uint32_t compression = 0;
};

bool grey_ramp(const Layout &layout) {
  const std::size_t n = layout.palette.size();
  if (n < 2)
    return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto &[r, g, b] = layout.palette[i];
    if (r != g || g != b || r != i * 255 / (n - 1))
      return false;
  }
  return true;
}

// The colour table of a BMP of 8 bits a pixel or fewer, `colours` entries of `entry` bytes (all
// that the bits can index for 0), and the mode it gives: 1, L for a grey ramp, else P.
void read_palette(std::span<const std::uint8_t> table, std::size_t entry, std::uint32_t colours,
                  std::string_view what, Layout &layout) {
  const std::size_t most = std::size_t(1) << layout.bits;
  const std::size_t count = colours == 0 ? most : std::min<std::size_t>(colours, most);
  if (table.size() < count * entry)
    refuse(what, "the BMP colour table is truncated");
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t *bgr = &table[i * entry];
    layout.palette.push_back({bgr[2], bgr[1], bgr[0]});
  }
  const bool black_white = count == 2 && layout.palette[0] == std::array<std::uint8_t, 3>{} &&
                           layout.palette[1] == std::array<std::uint8_t, 3>{255, 255, 255};
  layout.header.mode = layout.bits == 1 && black_white ? Mode::One
                       : grey_ramp(layout)             ? Mode::L
                                                       : Mode::P;
}

Layout read_layout(std::span<const std::uint8_t> bytes, std::string_view what) {
  if (bytes.size() < 26 || !is_bmp(bytes))
    refuse(what, "the BMP file is truncated");
  Layout layout;
  layout.pixel_offset = le32(&bytes[10]);
  const std::uint32_t info_size = le32(&bytes[14]);
  const std::uint8_t *info = &bytes[14];
  if (info_size < 12 || bytes.size() < 14 + std::size_t(info_size))
    refuse(what, "the BMP header is truncated or damaged");

  std::int64_t width = 0, height = 0;
  std::uint32_t compression = plain, colours = 0;
  std::size_t palette_entry = 4;
  if (info_size == 12) { // OS/2 1.x
    width = le16(info + 4);
    height = std::int16_t(le16(info + 6));
    layout.bits = int(le16(info + 10));
    palette_entry = 3;
  } else {
    if (info_size < 40)
      refuse(what, "the BMP header is truncated or damaged");
    width = std::int32_t(le32(info + 4));
    height = std::int32_t(le32(info + 8));
    layout.bits = int(le16(info + 14));
    compression = le32(info + 16);
    if (const std::uint32_t x = le32(info + 24), y = le32(info + 28); x && y)
      layout.header.dpi = std::pair(x * 0.0254, y * 0.0254);
    colours = le32(info + 32);
  }
  if ((compression == rle8 && layout.bits != 8) || (compression == rle4 && layout.bits != 4))
    refuse(what, "run-length compression needs 8 or 4 bits a pixel");
  layout.compression = compression;
  if (compression != plain && compression != rle8 && compression != rle4 &&
      compression != bit_fields && compression != alpha_fields)
    refuse(what, "this BMP compression (" + std::to_string(compression) + ") is not supported");
  layout.bottom_up = height > 0;
  height = std::abs(height);
  if (width < 1 || height < 1 || width > 0x7fffffff || height > 0x7fffffff)
    refuse(what, "the BMP header gives no usable size");
  check_pixel_count(width, height, what);
  layout.header.width = int(width);
  layout.header.height = int(height);
  const int bits = layout.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    refuse(what, "a BMP of " + std::to_string(bits) + " bits a pixel is not supported");
  layout.row_bytes = (std::size_t(width) * std::size_t(bits) + 31) / 32 * 4;

  // Bit-field masks: in the header from its 52-byte version on, else after the 40-byte one.
  std::size_t after_header = 14 + std::size_t(info_size);
  if (compression == bit_fields || compression == alpha_fields) {
    if (bits != 16 && bits != 32)
      refuse(what, "bit-field masks need 16 or 32 bits a pixel");
    std::size_t count = compression == alpha_fields ? 4 : 3;
    const std::uint8_t *masks = info + 40;
    if (info_size >= 52) {
      count = info_size >= 56 ? 4 : 3;
    } else {
      if (bytes.size() < after_header + 4 * count)
        refuse(what, "the BMP header is truncated or damaged");
      masks = &bytes[after_header];
      after_header += 4 * count;
    }
    for (std::size_t i = 0; i < count; ++i)
      layout.masks[i] = le32(masks + 4 * i);
  } else if (bits == 16) {
    layout.masks = {0x7c00, 0x03e0, 0x001f, 0};
  } else if (bits >= 24) {
    layout.masks = {0xff0000, 0x00ff00, 0x0000ff, 0};
  }

  if (bits <= 8)
    read_palette(bytes.subspan(after_header), palette_entry, colours, what, layout);
  else
    layout.header.mode = layout.masks[3] ? Mode::RGBA : Mode::RGB;
  return layout;
}

// A masked field of a pixel scaled to 0 to 255.
std::uint8_t field(std::uint32_t pixel, std::uint32_t mask) {
  if (!mask)
    return 0;
  const int shift = std::countr_zero(mask);
  const std::uint64_t top = (std::uint64_t(mask) >> shift);
  const std::uint64_t value = (std::uint64_t(pixel) & mask) >> shift;
  return std::uint8_t((value * 255 + top / 2) / top);
}

// The palette indices of a run-length compressed bitmap, rows top to bottom. Pixels the runs
// skip keep index 0.
std::vector<std::uint8_t> run_length_indices(std::span<const std::uint8_t> data, int width,
                                             int height, int bits, std::string_view what) {
  std::vector<std::uint8_t> indices(std::size_t(width) * std::size_t(height), 0);
  // Rows are stored bottom-up; x and row count from the stored start.
  std::size_t at = 0, x = 0, row = 0;
  const auto put = [&](std::uint8_t index) {
    if (x < std::size_t(width) && row < std::size_t(height))
      indices[(std::size_t(height) - 1 - row) * std::size_t(width) + x] = index;
    ++x;
  };
  const auto next = [&] {
    if (at >= data.size())
      refuse(what, "the BMP file's compressed pixels are truncated");
    return data[at++];
  };
  while (row < std::size_t(height)) {
    const std::uint8_t count = next(), value = next();
    if (count > 0) { // a run: the value, or for 4 bits its two nibbles in turn
      for (int i = 0; i < count; ++i)
        put(bits == 8 ? value : std::uint8_t(i % 2 ? value & 0x0f : value >> 4));
    } else if (value == 0) { // end of the row
      x = 0, ++row;
    } else if (value == 1) { // end of the bitmap
      break;
    } else if (value == 2) { // a jump right and up
      x += next();
      row += next();
    } else { // `value` pixels stored as they are, padded to a 16-bit boundary
      const std::size_t bytes = bits == 8 ? value : (std::size_t(value) + 1) / 2;
      if (data.size() - at < bytes)
        refuse(what, "the BMP file's compressed pixels are truncated");
      for (std::size_t i = 0; i < value; ++i) {
        const std::uint8_t byte = data[at + (bits == 8 ? i : i / 2)];
        put(bits == 8 ? byte : std::uint8_t(i % 2 ? byte & 0x0f : byte >> 4));
      }
      at = std::min(data.size(), at + bytes + bytes % 2);
    }
  }
  return indices;
}

} // namespace

bool is_bmp(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

BmpHeader bmp_header(std::span<const std::uint8_t> bytes, std::string_view what) {
  return read_layout(bytes, what).header;
}

Image decode_bmp(std::span<const std::uint8_t> bytes, std::string_view what) {
  const Layout layout = read_layout(bytes, what);
  const int width = layout.header.width, height = layout.header.height;
  const bool compressed = layout.compression == rle8 || layout.compression == rle4;
  if (layout.pixel_offset > bytes.size())
    refuse(what, "the BMP file is truncated");
  const std::size_t needed = compressed ? 0 : layout.row_bytes * std::size_t(height);
  if (bytes.size() - layout.pixel_offset < needed)
    refuse(what, "the BMP file is truncated: " + std::to_string(bytes.size()) +
                     " bytes cannot hold " + size_text(width, height) + " pixels");
  // A run covers at most 255 pixels for every 2 bytes. The end-of-bitmap and jump codes can
  // cover more (an image of index 0 in two bytes), but a file smaller than its runs alone could
  // cover is refused all the same: a few bytes must not claim a huge image's memory.
  if (compressed &&
      double(bytes.size() - layout.pixel_offset) * 128 < double(width) * double(height) / 2)
    refuse(what, "the BMP file is truncated or damaged: its compressed pixels cannot cover " +
                     size_text(width, height) + " pixels");
  std::vector<std::uint8_t> indices;
  if (compressed)
    indices =
        run_length_indices(bytes.subspan(layout.pixel_offset), width, height, layout.bits, what);

  Image image(width, height, layout.header.mode);
  std::uint8_t *out = image.pixels().data();
  const int bits = layout.bits;
  for (int y = 0; y < height; ++y) {
    const std::size_t stored_row = layout.bottom_up ? std::size_t(height - 1 - y) : std::size_t(y);
    const std::uint8_t *row =
        compressed ? nullptr : &bytes[layout.pixel_offset + stored_row * layout.row_bytes];
    for (int x = 0; x < width; ++x) {
      if (bits <= 8) {
        std::size_t index = 0;
        if (compressed) {
          index = indices[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        } else {
          const std::size_t bit = std::size_t(x) * std::size_t(bits);
          index = (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
        }
        // An index past a short table shows black, as viewers show it.
        const std::array<std::uint8_t, 3> colour =
            index < layout.palette.size() ? layout.palette[index] : std::array<std::uint8_t, 3>{};
        switch (layout.header.mode) {
        case Mode::One:
        case Mode::L: *out++ = colour[0]; break;
        default: *out++ = colour[0], *out++ = colour[1], *out++ = colour[2], *out++ = 255; break;
        }
        continue;
      }
      const std::uint8_t *p = row + std::size_t(x) * std::size_t(bits / 8);
      const std::uint32_t pixel = bits == 16   ? le16(p)
                                  : bits == 24 ? le16(p) | std::uint32_t(p[2]) << 16
                                               : le32(p);
      for (int c = 0; c < 3; ++c)
        *out++ = field(pixel, layout.masks[std::size_t(c)]);
      if (layout.header.mode == Mode::RGBA)
        *out++ = field(pixel, layout.masks[3]);
    }
  }
  return image;
}

} // namespace kavlen::imageio
