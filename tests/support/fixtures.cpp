/*
 * Builds test inputs in memory by joining fields into byte strings, with offsets, lengths and
 * checksums worked out from the pieces. Most values from the caller are written unchecked, so a
 * header may disagree with its data. The PDF helpers stack up: some make object bodies, others
 * arrange these into pages, and pdf_document adds the object headers and the cross reference
 * table. An object's number is its place in the list plus one, so reordering a list breaks the
 * references written inside its strings.
 */
#include "support/fixtures.hpp"

#include "core/error.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include <stdlib.h>

namespace kavlen::fixtures {

// mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
// name afterwards. If it fails, the constructor throws and the destructor never runs, so nothing
// is removed.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavlen-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw Error("cannot make a temporary folder");
  path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of a destructor, which would
// end the program.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Low byte first: 258 (0x0102) becomes 02 01. Bits above the lowest 16 are dropped.
std::string little16(unsigned value) { return {char(value & 0xff), char((value >> 8) & 0xff)}; }
std::string little32(std::uint32_t value) {
  return little16(value & 0xffff) + little16(value >> 16);
}

} // namespace

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Each byte takes bits 8 to 15 of one generator step. Seed 0 gives the same image as seed 1,
// because minstd_rand replaces a zero state with 1.
Image noise_image(int width, int height, Mode mode, std::uint32_t seed) {
  Image image(width, height, mode);
  std::minstd_rand next(seed);
  for (auto &byte : image.pixels())
    byte = static_cast<std::uint8_t>(next() >> 8);
  return image;
}

Image photo_image(int width, int height, std::uint32_t seed) {
  Image image(width, height, Mode::RGB);
  std::minstd_rand grain(seed);
  std::uint8_t *p = image.pixels().data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Broad gradients, a sharp-edged disc, and a little grain.
      const int dx = x - width / 2, dy = y - height / 3;
      // The radius is a sixth of the width: at width 60 the limit is 3600 / 36 = 100, so the disc
      // reaches just under 10 pixels from its centre.
      const bool disc = dx * dx + dy * dy < (width * width) / 36;
      for (int c = 0; c < 3; ++c) {
        // The gradient can pass 255 near the bottom right (up to 159 + 79 + 60 = 298), and grain
        // of -3 to 3 can take it below 0, hence the clamp.
        const int base = disc ? 200 - c * 60 : (x * 160 / width + y * 80 / height + c * 30);
        *p++ = std::uint8_t(std::clamp(base + int(grain() % 7) - 3, 0, 255));
      }
    }
  return image;
}

std::string zlib(std::string_view data, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  // The buffer starts at the worst-case size, so compression cannot run out of room, and is then
  // cut to the bytes written.
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
  out.resize(
      libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

std::string big_endian32(std::uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// The length counts the data alone, while the CRC covers type and data. An empty IEND thus has
// length 0 but still a CRC over its four letters.
std::string png_chunk(std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  return big_endian32(std::uint32_t(data.size())) + body +
         big_endian32(libdeflate_crc32(0, body.data(), body.size()));
}

std::string png(const PngSpec &spec) {
  const std::string header = big_endian32(spec.width) + big_endian32(spec.height) +
                             char(spec.depth) + char(spec.colour) + std::string(3, '\0');
  std::string file = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header);
  for (const auto &[type, data] : spec.chunks)
    file += png_chunk(type, data);
  return file + png_chunk("IDAT", zlib(spec.rows)) + png_chunk("IEND", "");
}

// The explicit length 18 is needed because the literal contains zero bytes. The six zeros at the
// end fill the 4-byte value field and give the next directory's offset, 26 bytes in all.
std::string exif_orientation(int orientation) {
  // "MM", 42, the first directory at 8; one entry: tag 0x0112, SHORT, 1 value; no next one.
  return std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18) + char(0) +
         char(orientation) + std::string(6, '\0');
}

std::string jpeg_with_exif(std::string_view jpeg, std::string_view exif) {
  const std::string body = std::string("Exif\0\0", 6) + std::string(exif);
  // A segment's length counts its own two bytes but not the marker. A 26-byte EXIF block makes a
  // body of 32 and a length of 34; a body over 65533 bytes does not fit the field.
  const std::size_t length = body.size() + 2;
  return std::string(jpeg.substr(0, 2)) + "\xff\xe1" + char(length >> 8) + char(length & 0xff) +
         body + std::string(jpeg.substr(2));
}

std::string flat_jpeg(std::uint16_t width, std::uint16_t height, std::string_view comment) {
  const auto big_endian16 = [](std::size_t value) {
    return std::string{char(value >> 8), char(value & 0xff)};
  };
  const auto segment = [&](char marker, const std::string &body) {
    return std::string{'\xff', marker} + big_endian16(body.size() + 2) + body;
  };
  // One code of one bit in each Huffman table: difference 0 for DC, end of block for AC.
  const std::string one_code = '\1' + std::string(16, '\0');
  // Partial blocks count as whole ones: 100x50 gives 13 * 7 = 91 blocks, so 182 bits, stored in 23
  // zero bytes. Both one-bit codes are 0, so zero bytes are valid scan data.
  const std::size_t blocks = std::size_t((width + 7) / 8) * std::size_t((height + 7) / 8);
  return std::string("\xff\xd8", 2) + segment('\xfe', std::string(comment)) +
         segment('\xdb', '\0' + std::string(64, '\1')) +
         segment('\xc0', '\x08' + big_endian16(height) + big_endian16(width) +
                             std::string("\x01\x01\x11\x00", 4)) +
         segment('\xc4', '\x00' + one_code) + segment('\xc4', '\x10' + one_code) +
         segment('\xda', std::string("\x01\x01\x00\x00\x3f\x00", 6)) +
         std::string((blocks * 2 + 7) / 8, '\0') + "\xff\xd9";
}

std::string tiff(const TiffSpec &spec) {
  struct Entry {
    unsigned tag, type;
    std::uint32_t count, value;
  };
  // Several samples need their bits and formats as arrays, which follow the directory.
  const std::uint32_t entries = 11;
  // Header, entry count, entries and next-directory offset: 8 + 2 + 132 + 4 = 146. With three
  // samples the bits go at 146, the formats at 152 and the strip at 158. The constant above must
  // match the rows of the table, or every later offset is wrong.
  const std::uint32_t directory_end = 8 + 2 + entries * 12 + 4;
  const bool arrays = spec.samples > 2;
  const std::uint32_t bits_at = directory_end, formats_at = bits_at + 2 * spec.samples;
  const std::uint32_t strip_at = arrays ? formats_at + 2 * spec.samples : directory_end;
  const auto short_or_array = [&](unsigned value, std::uint32_t at) { return arrays ? at : value; };
  // TIFF wants entries in ascending tag order, so a new one must go in its place.
  const Entry table[] = {
      {256, 4, 1, spec.width},
      {257, 4, 1, spec.height},
      {258, 3, std::uint32_t(spec.samples), short_or_array(spec.bits, bits_at)},
      {259, 3, 1, 1},
      {262, 3, 1, std::uint32_t(spec.photometric)},
      {273, 4, 1, strip_at},
      {277, 3, 1, std::uint32_t(spec.samples)},
      {278, 4, 1, spec.height},
      {279, 4, 1, spec.strip_bytes.value_or(std::uint32_t(spec.strip.size()))},
      {284, 3, 1, 1},
      {339, 3, std::uint32_t(spec.samples), short_or_array(spec.sample_format, formats_at)},
  };
  std::string file = "II*" + std::string(1, '\0') + little32(8) + little16(entries);
  // Values of up to four bytes sit in the entry itself. One SHORT is padded with a zero, two are
  // the same value twice, and more become an offset to an array.
  for (const Entry &e : table)
    file += little16(e.tag) + little16(e.type) + little32(e.count) +
            (e.type == 3 && e.count <= 2 ? little16(e.value) + little16(e.count == 2 ? e.value : 0)
                                         : little32(e.value));
  file += little32(0);
  if (arrays) {
    // Bits first, then formats, in the order that bits_at and formats_at assume.
    for (int i = 0; i < spec.samples; ++i)
      file += little16(unsigned(spec.bits));
    for (int i = 0; i < spec.samples; ++i)
      file += little16(unsigned(spec.sample_format));
  }
  return file + spec.strip;
}

std::string bmp(const BmpSpec &spec) {
  std::string pixels;
  if (spec.compression == 1 || spec.compression == 2) {
    pixels = spec.rle;
  } else {
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and are
    // stored in 16.
    const std::size_t stride = (std::size_t(spec.width) * std::size_t(spec.bits) + 31) / 32 * 4;
    // Stored bottom-up unless the height is negative.
    for (std::size_t i = 0; i < spec.rows.size(); ++i) {
      std::string row = spec.rows[spec.height > 0 ? spec.rows.size() - 1 - i : i];
      row.resize(stride, '\0');
      pixels += row;
    }
  }
  std::string colours;
  // BMP stores each colour as blue, green, red and a zero. An incomplete entry at the end of the
  // palette is dropped.
  for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3)
    colours += std::string{spec.palette[i + 2], spec.palette[i + 1], spec.palette[i], '\0'};
  std::string masks;
  for (std::uint32_t mask : spec.masks)
    masks += little32(mask);
  // The pixels start after both headers, the masks and the colours: a two-colour palette without
  // masks gives 14 + 40 + 8 = 62.
  const std::uint32_t offset = std::uint32_t(14 + 40 + masks.size() + colours.size());
  const std::string info =
      little32(40) + little32(std::uint32_t(spec.width)) + little32(std::uint32_t(spec.height)) +
      little16(1) + little16(unsigned(spec.bits)) + little32(std::uint32_t(spec.compression)) +
      little32(std::uint32_t(pixels.size())) + little32(2835) + little32(2835) +
      little32(std::uint32_t(colours.size() / 4)) + little32(0);
  return "BM" + little32(offset + std::uint32_t(pixels.size())) + little32(0) + little32(offset) +
         info + masks + colours + pixels;
}

std::string pdf_document(const std::vector<std::string> &objects) {
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  // Made in one piece: the fuzz entries build documents of many objects and megabytes of data.
  std::size_t reserved = pdf.size() + 100;
  for (const auto &object : objects)
    reserved += object.size() + 50;
  pdf.reserve(reserved);
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, since the table must point at its first byte; the first
    // object starts at 15, right after the header.
    offsets.push_back(pdf.size());
    pdf.append(std::to_string(i + 1)).append(" 0 obj\n").append(objects[i]).append("\nendobj\n");
  }
  const std::size_t xref = pdf.size();
  // One more than the objects given, as the table also lists the free entry 0.
  const std::string size = std::to_string(objects.size() + 1);
  pdf += "xref\n0 " + size + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    // A cross reference entry is exactly 20 bytes, the space before the newline included; the 21st
    // char is for the terminating zero.
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + size + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

// /Length counts the data alone, not the newline before endstream.
std::string pdf_stream(const std::string &entries, std::string_view data) {
  std::string stream =
      "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
  stream.reserve(stream.size() + data.size() + 10);
  stream.append(data).append("\nendstream");
  return stream;
}

// The pixels are declared as DeviceRGB whatever the image's mode, so pass an RGB image.
std::string pdf_image(const Image &image, const std::string &filter) {
  const std::string pixels(image.pixels().begin(), image.pixels().end());
  return pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(image.width()) +
                        " /Height " + std::to_string(image.height()) +
                        " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " + filter,
                    filter == "/FlateDecode" ? zlib(pixels) : pixels);
}

// The content draws /Im0, so `xobjects` has to define that name for the form to show anything.
std::string pdf_form(const std::string &xobjects) {
  return pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << " +
                        xobjects + " >> >>",
                    "q 10 0 0 10 0 0 cm /Im0 Do Q");
}

std::string pdf_pages(const std::vector<std::string> &page_xobjects,
                      const std::vector<std::string> &objects) {
  // The empty second object is the page tree, filled in once the page numbers are known. Two pages
  // become objects 3 and 4, so `objects` start at 5. The pages have no /Contents: they name their
  // XObjects without drawing them.
  std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (const auto &xobjects : page_xobjects) {
    kids += std::to_string(all.size() + 1) + " 0 R ";
    all.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject << " +
                  xobjects + " >> >> >>");
  }
  all[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_xobjects.size()) + " >>";
  all.insert(all.end(), objects.begin(), objects.end());
  return pdf_document(all);
}

std::string one_image_pdf(const std::string &image_entries, std::string_view data, int pages) {
  // The order is fixed by the references in the text: 3 is the image and 4 the content that draws
  // it, both shared by all pages, which start at 5.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      pdf_stream("/Type /XObject /Subtype /Image " + image_entries, data),
      pdf_stream("", "q 32 0 0 32 0 0 cm /Im0 Do Q")};
  std::string kids;
  for (int page = 0; page < pages; ++page) {
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 32 32] /Resources << /XObject "
                      "<< /Im0 3 0 R >> >> /Contents 4 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return pdf_document(objects);
}

} // namespace kavlen::fixtures
