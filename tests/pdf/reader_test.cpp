/*
 * Checks how images are read out of PDF documents, both all together through
 * extract_images_from_pdf and one at a time through Document::visit_images. The first helpers
 * encode sample bytes with the PDF stream filters and write_pdf wraps them into pages with qpdf,
 * so a test knows both the stored bytes and the pixels that must come back. Tables of decodable,
 * unsupported and hostile images go through that path, while the later tests mostly write PDF
 * objects as text to control their numbers and sharing. The global operator new is replaced to
 * record the largest request. Tests that bound memory reset this shared record after building
 * their input and read it right after the call.
 */
#include "pdf/reader.hpp"
#include "pdf/writer.hpp"

#include "imageio/jpeg.hpp"
#include "support/test_support.hpp"

#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

// The largest single allocation since the last reset: hostile documents must not cause big ones.
// GCC pairs the replaced operator new with the free() below at every inlined new expression.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Atomic because operator new may run on any thread of the process, not just the one that runs the
// test.
std::atomic<std::size_t> largest_allocation{0};
}

// Replaces the allocator for the whole test program. The standard array and nothrow forms forward
// to this one, so the buffers of vectors and strings are counted as well. Memory that a C library
// takes from malloc directly is not.
void *operator new(std::size_t size) {
  std::size_t seen = largest_allocation.load();
  // Raises the record without a lock. A failed exchange loads the current record into `seen`, so
  // the condition is tested afresh: with 100 seen, a request of 300 and another thread storing 500
  // meanwhile, the loop ends and leaves 500.
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
  // malloc may answer a request for 0 bytes with null, which would look like a failure here, while
  // operator new owes its caller a real pointer even then.
  if (void *block = std::malloc(size ? size : 1))
    return block;
  throw std::bad_alloc();
}
// Blocks come from malloc above, so both the plain and the sized form have to give them back with
// free.
void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }

namespace kavlen::pdf {
namespace {

using test::noise_image;
using test::TempDir;

// Compresses with qpdf's own pipeline: Pl_Flate passes its output on to the sink, which appends it
// to `out`.
std::string deflate(const std::string &data) {
  std::string out;
  Pl_String sink("test", nullptr, out);
  Pl_Flate flate("test", &sink, Pl_Flate::a_deflate);
  flate.writeString(data);
  // Writes out what zlib still holds back and the end of the stream. Without it `out` would be cut
  // short.
  flate.finish();
  return out;
}

// LZW with every byte sent as a 9-bit literal code: valid for inputs under 250 bytes.
std::string lzw(const std::string &data) {
  // 256 clears the decoder's table and 257 ends the data. A decoder adds an entry, from 258 on,
  // for each literal after the first, and turns to 10-bit codes when the table nears 512 entries.
  // That is why the input has to stay short.
  std::vector<int> codes{256};
  for (unsigned char byte : data)
    codes.push_back(byte);
  codes.push_back(257);
  std::string out;
  // Only the lowest `count` bits are still to be written. Older ones are left to move up and out,
  // which is well defined for an unsigned type.
  unsigned long bits = 0;
  int count = 0;
  for (int code : codes) {
    bits = bits << 9 | unsigned(code);
    // Sends whole bytes from the top of the pending bits. At most 7 are left over, so a new code
    // makes that 16 at most. The first code, 256, gives the byte 0x80 and leaves one bit waiting.
    for (count += 9; count >= 8; count -= 8)
      out.push_back(char(bits >> (count - 8)));
  }
  // Fills the last byte with zero bits on the right. Twelve data bytes make 14 codes or 126 bits:
  // 15 whole bytes and 6 bits, which are moved up by 2.
  if (count)
    out.push_back(char(bits << (8 - count)));
  return out;
}

// Stores everything as literal runs and never as repeats. A run is a length byte of 0 to 127,
// meaning one byte more than it says, then the bytes themselves. So 300 bytes become runs of 128,
// 128 and 44 with length bytes 127, 127 and 43.
std::string run_length(const std::string &data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 128) {
    std::string chunk = data.substr(i, 128);
    out += char(chunk.size() - 1) + chunk;
  }
  // 128 is the end-of-data mark, and the whole output when the input is empty.
  return out + char(128);
}

// Writes each byte as two digits and a space, so the decoder under test also has to skip white
// space. The loop takes bytes as unsigned, since a negative char would index outside the digits.
std::string ascii_hex(const std::string &data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char byte : data)
    out += {digits[byte >> 4], digits[byte & 15], ' '};
  return out + ">";
}

// Turns four bytes, highest first, into five base-85 digits counted from '!'. The bytes 0, 1, 2, 3
// make 66051, whose digits 0, 0, 9, 12, 6 are written as !!*-'. The short form z for four zero
// bytes is not used.
std::string ascii85(const std::string &data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::size_t n = std::min<std::size_t>(4, data.size() - i);
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k)
      word = word << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
    char group[5];
    // The remainder gives the lowest digit first, so the group is filled from its right end.
    for (int k = 4; k >= 0; --k, word /= 85)
      group[k] = char('!' + word % 85);
    // A last group of n bytes was padded with zeros to make a word, and only n + 1 digits of it
    // are kept. The decoder learns the length from that.
    out.append(group, n + 1);
  }
  return out + "~>";
}

// PNG-filters rows of `row` bytes with the given filter type per row (bpp bytes per pixel).
std::string png_rows(const std::string &data, std::size_t row, std::size_t bpp,
                     const std::vector<int> &types) {
  // `data` must be whole rows, and `types` needs an entry from 0 to 4 for each of them, as it is
  // indexed by row and then picks from the table of predictions.
  std::string out;
  for (std::size_t y = 0; y * row < data.size(); ++y) {
    // Reads the unfiltered bytes. Predictions are made from the original values, which are what a
    // decoder has restored by the time it reaches the same byte.
    auto at = [&](std::size_t yy, std::size_t x) -> int {
      return static_cast<unsigned char>(data[yy * row + x]);
    };
    // Each row starts with its filter type, so a stored row is one byte longer than `row`.
    out += char(types[y]);
    for (std::size_t x = 0; x < row; ++x) {
      // a is the byte one pixel to the left, b the one above and c the one above a. Outside the
      // picture they count as 0.
      int a = x >= bpp ? at(y, x - bpp) : 0, b = y ? at(y - 1, x) : 0;
      int c = x >= bpp && y ? at(y - 1, x - bpp) : 0;
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // The predictions of the filter types None, Sub, Up, Average and Paeth, in the order of
      // their numbers. Paeth takes whichever of a, b, c lies nearest to a + b - c, and on a tie
      // prefers a, then b.
      int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      // The difference is kept modulo 256. In the last row of grey_3x3, under Average, the middle
      // byte is 100 with 200 to its left and 50 above: 100 - 125 = -25 is stored as 231, and the
      // decoder's sum wraps back to 100.
      out += char(at(y, x) - predicted[types[y]]);
    }
  }
  return out;
}

// Keeps the low 8 bits of each value. Zero bytes stay in the string, which they would not if it
// were made from a C string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out += char(v);
  return out;
}

// The values are the samples row by row with the channels of a pixel side by side, so there must
// be w × h × channels of them.
Image image_of(int w, int h, Mode mode, std::initializer_list<int> values) {
  std::vector<std::uint8_t> pixels(values.begin(), values.end());
  return Image(w, h, mode, pixels);
}

// One image XObject of a test document: its dictionary entries as PDF text, its stored bytes,
// and, where the colour space needs objects of its own, a function that makes it.
struct XObject {
  // The key in the page's /XObject dictionary and the name that error messages give. The default
  // is the one the default page content draws.
  std::string name = "/Im0";
  // Applied after /Type and /Subtype are set, so an entry here wins over them. A form is made by
  // giving /Subtype /Form.
  std::string dict;
  // Already encoded to match the /Filter in `dict`. It reaches the file unchanged.
  std::string data;
  // Gets the document being built, because a stream inside the colour space must be an object of
  // that same document.
  std::function<QPDFObjectHandle(QPDF &)> colour_space = {};
};

using PageSpec = std::vector<XObject>;

// The content is given to all pages alike, including those that have no object of the name it
// draws.
struct DocumentOptions {
  std::string content = "q 1 0 0 1 0 0 cm /Im0 Do Q";
  bool first_resources_on_tree = false; // the first page inherits its resources
};

// Writes one page for each entry of `pages`, naming the entry's objects in its own /Resources. An
// empty entry still makes a page, with an empty /XObject dictionary.
void write_pdf(const std::string &path, const std::vector<PageSpec> &pages,
               const DocumentOptions &options = {}) {
  QPDF pdf;
  pdf.emptyPDF();
  for (const auto &spec : pages) {
    auto xobjects = QPDFObjectHandle::newDictionary();
    for (const auto &object : spec) {
      auto stream = pdf.newStream(object.data);
      auto dict = stream.getDict();
      dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
      // Parsing the entries as a dictionary lets a test state them in PDF syntax, nested arrays
      // and dictionaries included.
      for (const auto &[key, value] :
           QPDFObjectHandle::parse("<<" + object.dict + ">>").getDictAsMap())
        dict.replaceKey(key, value);
      if (object.colour_space)
        dict.replaceKey("/ColorSpace", object.colour_space(pdf));
      xobjects.replaceKey(object.name, stream);
    }
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 10 10] >>");
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", pdf.newStream(options.content));
    // The false appends the page at the end, so page numbers follow the order of `pages`.
    pdf.addPage(pdf.makeIndirectObject(page), false);
  }
  // Moves the resources of the first page up to the /Pages node, where they are inherited. Later
  // pages keep dictionaries of their own, which take precedence.
  if (options.first_resources_on_tree) {
    auto first = pdf.getAllPages().at(0);
    pdf.getRoot().getKey("/Pages").replaceKey("/Resources", first.getKey("/Resources"));
    first.removeKey("/Resources");
  }
  QPDFWriter writer(pdf, path.c_str());
  // Left to its defaults, qpdf would decode filters such as LZW and store the data as Flate, and
  // the reader would never meet the filter the test is about.
  writer.setDecodeLevel(qpdf_dl_none);
  // Likewise keeps unfiltered streams unfiltered, which qpdf would otherwise compress.
  writer.setCompressStreams(false);
  writer.write();
}

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller opens it.
void put_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Cases append /Filter straight to this text. No space is needed, since a slash starts a new token
// in PDF.
const std::string rgb_2x2 = "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8";
// 2 × 2 pixels of 3 bytes are 12 bytes, the number that the messages about too much or too little
// data quote below.
const std::string pixels_2x2 = bytes({0, 1, 2, 3, 4, 5, 250, 251, 252, 253, 254, 255});
const Image image_2x2 = image_of(2, 2, Mode::RGB, {0, 1, 2, 3, 4, 5, 250, 251, 252, 253, 254, 255});

// The profile is just 128 zero bytes, so the reader can learn the number of components only from
// /N. The cases expect 1, 3 and 4 to give L, RGB and CMYK.
QPDFObjectHandle icc_space(QPDF &pdf, int n) {
  auto profile = pdf.newStream(std::string(128, '\0'));
  profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(n));
  auto space = QPDFObjectHandle::newArray();
  space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
  space.appendItem(profile);
  return space;
}

struct DecodeCase {
  const char *name;
  XObject object;
  Image expected;
};

// googletest finds this by argument-dependent lookup. Without it a failing case would be printed
// as a dump of the struct's bytes.
void PrintTo(const DecodeCase &c, std::ostream *out) { *out << c.name; }

class decodes : public testing::TestWithParam<DecodeCase> {};

// Takes each case through a real file: one page with one image, which has to come back with the
// expected size, mode and samples.
TEST_P(decodes, samples_into_the_fitting_mode) {
  TempDir dir;
  write_pdf(dir.file("in.pdf"), {{GetParam().object}});
  auto images = extract_images_from_pdf(dir.file("in.pdf"));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0], GetParam().expected);
}

const std::string grey_3x3 = bytes({10, 20, 30, 40, 50, 60, 200, 100, 0});

// Narrow samples are stretched to the full byte range: 2 bits by 85 (2 gives 170), 4 bits by 17 (8
// gives 136), while 16 bits keep their high byte (0x00FF gives 0). Each row starts on a new byte,
// so 10 one-bit pixels take 2 bytes and the last 6 bits are skipped. Palette index 7 in a table
// that ends at 1 takes the last colour. Two bytes after the pixels in the compressed data are
// tolerated.
INSTANTIATE_TEST_SUITE_P(
    pdf_reader, decodes,
    testing::Values(
        DecodeCase{"flate",
                   {.dict = rgb_2x2 + "/Filter /FlateDecode", .data = deflate(pixels_2x2)},
                   image_2x2},
        DecodeCase{"flate_trailing_bytes",
                   {.dict = rgb_2x2 + "/Filter /FlateDecode", .data = deflate(pixels_2x2 + "\n\n")},
                   image_2x2},
        DecodeCase{"flate_png_predictors",
                   {.dict = "/Width 3 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                            "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 3 >>",
                    .data = deflate(png_rows(grey_3x3, 3, 1, {1, 4, 3}))},
                   image_of(3, 3, Mode::L, {10, 20, 30, 40, 50, 60, 200, 100, 0})},
        DecodeCase{"flate_png_predictors_rgb",
                   {.dict = rgb_2x2 + "/Filter /FlateDecode /DecodeParms << /Predictor 12 "
                                      "/Colors 3 /Columns 2 >>",
                    .data = deflate(png_rows(pixels_2x2, 6, 3, {4, 2}))},
                   image_2x2},
        DecodeCase{"flate_tiff_predictor",
                   {.dict = rgb_2x2 + "/Filter /FlateDecode /DecodeParms << /Predictor 2 "
                                      "/Colors 3 /Columns 2 >>",
                    .data = deflate(bytes({0, 1, 2, 3, 3, 3, 250, 251, 252, 3, 3, 3}))},
                   image_2x2},
        DecodeCase{"lzw",
                   {.dict = rgb_2x2 + "/Filter /LZWDecode", .data = lzw(pixels_2x2)},
                   image_2x2},
        DecodeCase{"run_length",
                   {.dict = rgb_2x2 + "/Filter /RunLengthDecode", .data = run_length(pixels_2x2)},
                   image_2x2},
        DecodeCase{"ascii_hex_over_flate",
                   {.dict = rgb_2x2 + "/Filter [/ASCIIHexDecode /FlateDecode]",
                    .data = ascii_hex(deflate(pixels_2x2))},
                   image_2x2},
        DecodeCase{"flate_over_flate_with_predictors",
                   {.dict = "/Width 3 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                            "/Filter [/FlateDecode /Fl] "
                            "/DecodeParms [null << /Predictor 15 /Columns 3 >>]",
                    .data = deflate(deflate(png_rows(grey_3x3, 3, 1, {1, 4, 3})))},
                   image_of(3, 3, Mode::L, {10, 20, 30, 40, 50, 60, 200, 100, 0})},
        DecodeCase{"ascii85",
                   {.dict = rgb_2x2 + "/Filter /ASCII85Decode", .data = ascii85(pixels_2x2)},
                   image_2x2},
        DecodeCase{"unfiltered", {.dict = rgb_2x2, .data = pixels_2x2}, image_2x2},
        DecodeCase{"cmyk",
                   {.dict = "/Width 1 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
                    .data = bytes({1, 2, 3, 4, 5, 6, 7, 8})},
                   image_of(1, 2, Mode::CMYK, {1, 2, 3, 4, 5, 6, 7, 8})},
        DecodeCase{"icc_grey",
                   {.dict = "/Width 2 /Height 1 /BitsPerComponent 8",
                    .data = bytes({7, 9}),
                    .colour_space = [](QPDF &pdf) { return icc_space(pdf, 1); }},
                   image_of(2, 1, Mode::L, {7, 9})},
        DecodeCase{"icc_rgb",
                   {.dict = "/Width 2 /Height 2 /BitsPerComponent 8 /Filter /FlateDecode",
                    .data = deflate(pixels_2x2),
                    .colour_space = [](QPDF &pdf) { return icc_space(pdf, 3); }},
                   image_2x2},
        DecodeCase{"icc_cmyk",
                   {.dict = "/Width 1 /Height 1 /BitsPerComponent 8",
                    .data = bytes({1, 2, 3, 4}),
                    .colour_space = [](QPDF &pdf) { return icc_space(pdf, 4); }},
                   image_of(1, 1, Mode::CMYK, {1, 2, 3, 4})},
        DecodeCase{"indexed_rgb",
                   {.dict = "/Width 3 /Height 1 /BitsPerComponent 8 "
                            "/ColorSpace [/Indexed /DeviceRGB 1 <FF0000 00FF80>]",
                    .data = bytes({1, 0, 7})},
                   image_of(3, 1, Mode::RGB, {0, 255, 128, 255, 0, 0, 0, 255, 128})},
        DecodeCase{"indexed_grey_two_bits_with_stream_table",
                   {.dict = "/Width 5 /Height 1 /BitsPerComponent 2",
                    .data = bytes({0b00011011, 0b10000000}),
                    .colour_space =
                        [](QPDF &pdf) {
                          // The data bits 00 01 10 11 10 are the indexes 0, 1, 2, 3, 2 and so give
                          // 5, 6, 7, 8, 7. They select table entries and are not stretched as
                          // 2-bit grey samples would be.
                          auto table = pdf.newStream(deflate(bytes({5, 6, 7, 8})));
                          table.getDict().replaceKey("/Filter",
                                                     QPDFObjectHandle::newName("/FlateDecode"));
                          // The table is appended afterwards because the parsed text cannot refer
                          // to a stream that was only just made.
                          auto space = QPDFObjectHandle::parse("[/Indexed /DeviceGray 3]");
                          space.appendItem(table);
                          return space;
                        }},
                   image_of(5, 1, Mode::L, {5, 6, 7, 8, 7})},
        DecodeCase{"grey_one_bit",
                   {.dict = "/Width 10 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1",
                    .data = bytes({0b10101100, 0b11000000, 0b01000000, 0b01000000})},
                   image_of(10, 2, Mode::L, {255, 0,   255, 0, 255, 255, 0, 0, 255, 255,
                                             0,   255, 0,   0, 0,   0,   0, 0, 0,   255})},
        DecodeCase{"grey_one_bit_inverted",
                   {.dict = "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                            "/Decode [1 0]",
                    .data = bytes({0b10100000})},
                   image_of(3, 1, Mode::L, {0, 255, 0})},
        DecodeCase{"grey_two_bits",
                   {.dict = "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2",
                    .data = bytes({0b00011011})},
                   image_of(4, 1, Mode::L, {0, 85, 170, 255})},
        DecodeCase{"grey_four_bits",
                   {.dict = "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4",
                    .data = bytes({0x0F, 0x80})},
                   image_of(3, 1, Mode::L, {0, 255, 136})},
        DecodeCase{"rgb_four_bits",
                   {.dict = "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 4",
                    .data = bytes({0x1F, 0x50})},
                   image_of(1, 1, Mode::RGB, {17, 255, 85})},
        DecodeCase{"rgb_sixteen_bits",
                   {.dict = "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16",
                    .data = bytes({0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00})},
                   image_of(1, 1, Mode::RGB, {0x12, 0xAB, 0xFF})},
        DecodeCase{"grey_sixteen_bits",
                   {.dict = "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16",
                    .data = bytes({0x80, 0x01, 0x00, 0xFF})},
                   image_of(2, 1, Mode::L, {0x80, 0x00})}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Puts a JPEG into a document both bare and wrapped in a hex filter, and expects the same pixels
// each way.
TEST(pdf_reader, jpeg_data_goes_to_the_image_decoder) {
  std::string jpeg;
  {
    Pl_String sink("jpeg", nullptr, jpeg);
    Pl_DCT dct("jpeg", &sink, 16, 8, 3, JCS_RGB);
    std::string pixels;
    // One flat colour, so that the JPEG's loss stays within a few levels and the check below can
    // be narrow.
    for (int i = 0; i < 16 * 8; ++i)
      pixels += bytes({200, 100, 50});
    dct.writeString(pixels);
    dct.finish();
  }
  const std::string dict = "/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
  TempDir dir;
  write_pdf(dir.file("in.pdf"),
            {{{.dict = dict + "/Filter /DCTDecode", .data = jpeg}},
             {{.dict = dict + "/Filter [/ASCIIHexDecode /DCTDecode]", .data = ascii_hex(jpeg)}}});
  // The layered JPEG under a second name as well.
  QPDF pdf;
  // qpdf fetches objects from its input when they are needed, so the changed document goes to a
  // second file and not over in.pdf.
  pdf.processFile(dir.file("in.pdf").c_str());
  auto second_page = pdf.getAllPages().at(1);
  auto xobjects = second_page.getKey("/Resources").getKey("/XObject");
  // Both names now lead to the same stream object. Extraction still gives an image for each, which
  // makes three: one from page 1 and two from page 2.
  xobjects.replaceKey("/Im1", xobjects.getKey("/Im0"));
  QPDFWriter(pdf, dir.file("twice.pdf").c_str()).write();

  auto images = extract_images_from_pdf(dir.file("twice.pdf"));
  ASSERT_EQ(images.size(), 3u);
  for (const auto &image : images) {
    ASSERT_EQ(image.mode(), Mode::RGB);
    ASSERT_EQ(image.width(), 16);
    ASSERT_EQ(image.height(), 8);
    auto pixels = image.pixels();
    // Goes pixel by pixel, with room for the rounding of the JPEG transform and colour conversion.
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
      EXPECT_NEAR(pixels[i], 200, 4);
      EXPECT_NEAR(pixels[i + 1], 100, 4);
      EXPECT_NEAR(pixels[i + 2], 50, 4);
    }
  }
}

// The pages hold nothing, an empty form, and an image. All three draw /Im0 in their content, but
// only the third has it in its resources, and that is what counts.
TEST(pdf_reader, pages_without_images_contribute_nothing) {
  TempDir dir;
  const XObject second{.dict = rgb_2x2, .data = pixels_2x2};
  const XObject form{.name = "/Fm0", .dict = "/Subtype /Form /BBox [0 0 1 1]", .data = ""};
  write_pdf(dir.file("in.pdf"), {{}, {form}, {second}});
  EXPECT_EQ(extract_images_from_pdf(dir.file("in.pdf")), std::vector<Image>{image_2x2});
}

// The names in the resources decide, not the drawing: /A is drawn three times and gives one image,
// /B is never drawn and gives one too. They come in name order although /B was added first.
TEST(pdf_reader, each_resource_name_gives_one_image_however_often_drawn) {
  TempDir dir;
  const XObject a{.name = "/A", .dict = rgb_2x2, .data = pixels_2x2};
  const XObject b{.name = "/B",
                  .dict = "/Width 1 /Height 1 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8",
                  .data = bytes({42})};
  write_pdf(dir.file("in.pdf"), {{b, a}}, {.content = "q /A Do Q q /A Do Q q /A Do Q"});
  EXPECT_EQ(extract_images_from_pdf(dir.file("in.pdf")),
            (std::vector<Image>{image_2x2, image_of(1, 1, Mode::L, {42})}));
}

// The page itself has no /Resources here, so its image is found only by looking further up the
// page tree.
TEST(pdf_reader, inherited_resources_count) {
  TempDir dir;
  write_pdf(dir.file("in.pdf"), {{{.dict = rgb_2x2, .data = pixels_2x2}}},
            {.first_resources_on_tree = true});
  EXPECT_EQ(extract_images_from_pdf(dir.file("in.pdf")), std::vector<Image>{image_2x2});
}

struct UnsupportedCase {
  const char *name;
  std::string dict;
  // What the message must say after the page and the image name.
  std::string words;
};

void PrintTo(const UnsupportedCase &c, std::ostream *out) { *out << c.name; }

class refuses : public testing::TestWithParam<UnsupportedCase> {};

// A sound image stands on page 1 and another beside the bad one on page 2, so the message has to
// pick out the right page and name. The data is 64 zero bytes, which is enough for 8 × 8 pixels at
// 8 bits.
TEST_P(refuses, what_it_cannot_decode_naming_the_page) {
  TempDir dir;
  const XObject fine{.dict = rgb_2x2, .data = pixels_2x2};
  const XObject bad{.name = "/Bad", .dict = GetParam().dict, .data = std::string(64, '\0')};
  write_pdf(dir.file("in.pdf"), {{fine}, {fine, bad}});
  EXPECT_ERROR(extract_images_from_pdf(dir.file("in.pdf")),
               "in.pdf': page 2 image /Bad: " + GetParam().words);
}

// Holds no colour space. Each case adds the one it needs, and no_colour_space uses the text as it
// is.
const std::string grey_8x8 = "/Width 8 /Height 8 /BitsPerComponent 8 ";

// Some cases lack more than one thing and so fix the order of the checks. The JPX image has no
// colour space, yet its filter must be reported, and the mask has neither colour space nor depth,
// yet must be refused as a mask. /Decode [1 0] is accepted among the cases above, while a partial
// range like [0.2 0.8] is not.
INSTANTIATE_TEST_SUITE_P(
    pdf_reader, refuses,
    testing::Values(
        UnsupportedCase{"jpx", grey_8x8 + "/Filter /JPXDecode",
                        "the /JPXDecode filter is not supported"},
        UnsupportedCase{"jbig2", grey_8x8 + "/ColorSpace /DeviceGray /Filter /JBIG2Decode",
                        "the /JBIG2Decode filter is not supported"},
        UnsupportedCase{"ccitt", grey_8x8 + "/ColorSpace /DeviceGray /Filter /CCITTFaxDecode",
                        "the /CCITTFaxDecode filter is not supported"},
        UnsupportedCase{"lab", grey_8x8 + "/ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>]",
                        "the /Lab colour space is not supported"},
        UnsupportedCase{"separation",
                        grey_8x8 + "/ColorSpace [/Separation /Spot /DeviceGray "
                                   "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]",
                        "the /Separation colour space is not supported"},
        UnsupportedCase{"device_n",
                        grey_8x8 + "/ColorSpace [/DeviceN [/A /B] /DeviceGray "
                                   "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]",
                        "the /DeviceN colour space is not supported"},
        UnsupportedCase{"image_mask", "/Width 8 /Height 8 /ImageMask true",
                        "image masks are not supported"},
        UnsupportedCase{"no_colour_space", grey_8x8, "its colour space is missing or malformed"},
        UnsupportedCase{"three_bits",
                        "/Width 8 /Height 8 /ColorSpace /DeviceGray "
                        "/BitsPerComponent 3",
                        "a depth of 3 bits is not supported"},
        UnsupportedCase{"decode_range", grey_8x8 + "/ColorSpace /DeviceGray /Decode [0.2 0.8]",
                        "its /Decode array is not supported"},
        UnsupportedCase{"no_size", "/ColorSpace /DeviceGray /BitsPerComponent 8",
                        "its size is missing or not positive"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

struct HostileCase {
  const char *name;
  std::string dict;
  // A function, so that the data, up to 20 MiB before compression, is made only while its own test
  // runs.
  std::function<std::string()> data;
  std::string words;
};

void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.name; }

class withstands : public testing::TestWithParam<HostileCase> {};

// Both halves matter: the image must be refused with the right words, and no single allocation may
// have come near the size that the document claims or unpacks to.
TEST_P(withstands, hostile_sizes_without_large_allocations) {
  TempDir dir;
  const std::string path = dir.file("in.pdf");
  const std::string data = GetParam().data();
  write_pdf(path, {{{.dict = GetParam().dict, .data = data}}});
  // "{stored}" stands for the length of the data, which depends on the compressor.
  std::string words = GetParam().words;
  // 8 is the length of the placeholder. write_pdf stores the data untouched, so its size is also
  // the number of stored bytes that the message quotes.
  if (const auto at = words.find("{stored}"); at != std::string::npos)
    words.replace(at, 8, std::to_string(data.size()));
  // Reset only now, because making the data and writing the file allocate far more than the limit
  // below.
  largest_allocation = 0;
  EXPECT_ERROR(extract_images_from_pdf(path), "page 1 image /Im0: " + words);
  // 4 MiB, against 20 MiB of unpacked zeros or the 300,000,000 bytes that 10000 × 10000 RGB pixels
  // would take.
  EXPECT_LT(largest_allocation.load(), std::size_t(4) << 20);
}

// The bound behind several cases is that Flate expands by at most about 1032 to 1. 13000 × 13000
// RGB pixels are 507,000,000 bytes and need at least some 490,000 stored ones, so a far smaller
// stream can be refused from its length alone. 100000 × 100000 is above the limit on pixels
// whatever the data.
INSTANTIATE_TEST_SUITE_P(
    pdf_reader, withstands,
    testing::Values(
        HostileCase{"decompression_bomb", rgb_2x2 + "/Filter /FlateDecode",
                    [] { return deflate(std::string(20 << 20, '\0')); },
                    "its data decodes to more than the declared 12 bytes"},
        HostileCase{"absurd_size",
                    "/Width 100000 /Height 100000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /FlateDecode",
                    [] { return deflate(std::string(1000, '\0')); },
                    "its declared size of 100000 × 100000 pixels is above the limit"},
        HostileCase{"large_size_tiny_stream",
                    "/Width 10000 /Height 10000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /FlateDecode",
                    [] { return deflate(std::string(1000, '\7')); },
                    "its {stored} bytes of data cannot hold its declared 10000 × 10000 pixels"},
        // Filters stacked on filters may inflate no further, all of them together, than one can.
        HostileCase{"flate_over_flate",
                    "/Width 13000 /Height 13000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter [/FlateDecode /FlateDecode]",
                    [] { return deflate(deflate(std::string(20 << 20, '\0'))); },
                    "its {stored} bytes of data cannot hold its declared 13000 × 13000 pixels"},
        // The middle layer bursts, and the last one reads the start of what it gives and passes
        // over the rest: only counting each layer finds it.
        HostileCase{"burst_in_a_middle_layer",
                    "/Width 32 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter [/FlateDecode /FlateDecode /FlateDecode]",
                    [] {
                      // Unpacks to 32 × 32 × 3 = 3072 bytes, exactly what is declared, so a check
                      // of the final size alone would find nothing wrong.
                      const std::string pixels = deflate(std::string(32 * 32 * 3, '\0'));
                      // The first filter gives a small stream, the second that stream's 20 MiB and
                      // more, and the third stops at the end of `pixels`.
                      return deflate(deflate(pixels + std::string(20 << 20, '\0')));
                    },
                    "its {stored} bytes of data decode to more than "},
        // The pixels of a JPEG inside filters are held to the same bound as its data.
        HostileCase{
            "jpeg_larger_than_its_data",
            "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
            "/Filter [/FlateDecode /DCTDecode]",
            [] {
              // 40 × 25 grey pixels are 1000 bytes of noise, which Flate can hardly shrink. The
              // dictionary claims only 8 × 8, so the size must be taken from the JPEG itself to be
              // refused.
              const Image noise = noise_image(40, 25, Mode::L);
              return deflate(fixtures::flat_jpeg(13000, 13000, fixtures::text_of(noise.pixels())));
            },
            "its {stored} bytes of data cannot hold the 13000 × 13000 pixels of its JPEG data"},
        HostileCase{"short_unfiltered", rgb_2x2, [] { return std::string(5, '\1'); },
                    "its data ends after 5 of the declared 12 bytes"},
        HostileCase{"short_predicted",
                    rgb_2x2 + "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 "
                              "/Columns 2 >>",
                    [] {
                      // One row only: the filter type 0 and six pixel bytes. The type byte is not
                      // image data, hence 6 of the 12 and not 7.
                      return deflate(bytes({0, 1, 2, 3, 4, 5, 6}));
                    },
                    "its data ends after 6 of the declared 12 bytes"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Each kind of failure has a message of its own, and the messages name the file as the caller gave
// it.
TEST(pdf_reader, damaged_or_foreign_files_fail_clearly) {
  TempDir dir;
  const std::string written = dir.file("written.pdf");
  images_to_pdf(std::vector<Image>{noise_image(64, 64, Mode::RGB)}, written, {});
  const std::string text = file_text(written);

  const std::string truncated = dir.file("truncated.pdf");
  // Cutting the file in half loses the cross-reference table and trailer at its end. The message
  // is checked only up to the colon, after which the reason follows.
  put_file(truncated, text.substr(0, text.size() / 2));
  EXPECT_ERROR(extract_images_from_pdf(truncated), "cannot read PDF '" + truncated + "': ");

  const std::string foreign = dir.file("notes.pdf");
  put_file(foreign, "just some notes, no document at all\n");
  EXPECT_ERROR(extract_images_from_pdf(foreign),
               "cannot read PDF '" + foreign + "': not a PDF file");
  const std::string empty = dir.file("empty.pdf");
  put_file(empty, "");
  EXPECT_ERROR(extract_images_from_pdf(empty),
               "cannot read PDF '" + empty + "': the file is empty");

  const std::string missing = dir.file("missing.pdf");
  EXPECT_ERROR(extract_images_from_pdf(missing),
               "cannot read PDF '" + missing + "': No such file or directory");
  EXPECT_ERROR(extract_images_from_pdf(""), "cannot read PDF '': no file name given");
  EXPECT_ERROR(extract_images_from_pdf(dir.path().string()), "': Is a directory");
}

// Unlike the cut file above, all objects are still there, so the reader is expected to find them
// again and return every image unharmed.
TEST(pdf_reader, repairable_damage_is_repaired) {
  TempDir dir;
  const std::string path = dir.file("damaged.pdf");
  const std::vector<Image> images{noise_image(9, 4, Mode::RGB), noise_image(3, 5, Mode::RGB, 2)};
  images_to_pdf(images, path, {});
  std::string text = file_text(path);
  auto xref = text.rfind("startxref");
  ASSERT_NE(xref, std::string::npos);
  // "startxref" and its line end are 10 characters, so this overwrites the first three digits of
  // the offset. The length of the file and the place of all else stay the same. The search runs
  // backwards as the last startxref is the one that counts.
  text.replace(xref + 10, 3, "999"); // the offset now points nowhere
  put_file(path, text);
  EXPECT_EQ(extract_images_from_pdf(path), images);
}

// A document of many 64 KiB blocks, whose objects and lines straddle the blocks the file is read
// in: read as written, and repaired when its cross-reference offset points nowhere, which has
// every line of the file read.
TEST(pdf_reader, long_documents_read_across_blocks) {
  TempDir dir;
  const std::string path = dir.file("long.pdf");
  std::vector<Image> images;
  // Noise does not compress, so a page takes about 29 to 36 kB and all 24 some 789,000 bytes. The
  // width grows by one from page to page, which makes the objects differ in length and fall
  // differently on the block edges.
  for (std::uint32_t page = 0; page < 24; ++page)
    images.push_back(noise_image(97 + int(page), 101, Mode::RGB, page));
  images_to_pdf(images, path, {});
  std::string text = file_text(path);
  // Ten blocks of 65,536 bytes. Makes sure that the images really produced a file long enough for
  // this test.
  ASSERT_GT(text.size(), std::size_t(10) << 16);
  EXPECT_EQ(extract_images_from_pdf(path), images);
  text.replace(text.rfind("startxref") + 10, 3, "999");
  put_file(path, text);
  EXPECT_EQ(extract_images_from_pdf(path), images);
}

// An empty user password lets anyone open the file although it is encrypted, and it must then read
// like the plain one. A password that is not empty must be reported as such and not as damage.
TEST(pdf_reader, encrypted_documents_open_only_without_a_user_password) {
  TempDir dir;
  const std::vector<Image> images{noise_image(6, 6, Mode::RGB)};
  images_to_pdf(images, dir.file("plain.pdf"), {});
  auto encrypt = [&](const std::string &user, const std::string &name) {
    // Runs the qpdf command-line tool, which must be on the PATH. Its arguments are the user
    // password, the owner password and the key length in bits.
    std::string command = "qpdf --encrypt '" + user + "' owner 256 -- '" + dir.file("plain.pdf") +
                          "' '" + dir.file(name) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  };
  encrypt("", "open.pdf");
  encrypt("secret", "locked.pdf");
  EXPECT_EQ(extract_images_from_pdf(dir.file("open.pdf")), images);
  EXPECT_ERROR(extract_images_from_pdf(dir.file("locked.pdf")),
               "locked.pdf': the document is protected by a password");
}

using fixtures::pdf_form;
using fixtures::pdf_image;
using fixtures::pdf_pages;

// One visited image, copied out so that it can be compared after the document is gone.
struct Met {
  std::string where;
  bool lossy;
  Image image;
};

// Decodes every image it is shown, so a damaged one makes the walk throw as soon as it is reached.
// The visitor ends the visit by returning true, here once `stop_after` images are recorded. The
// temporary Document lives until the visit is over.
std::vector<Met> walk(const std::string &path, Walk how, std::size_t stop_after = 100) {
  std::vector<Met> met;
  Document(path).visit_images(how, [&](const DocumentImage &image, const auto &decode) {
    met.push_back({location_text(image.where), image.lossy, decode()});
    return met.size() == stop_after;
  });
  return met;
}

std::vector<std::string> places(const std::vector<Met> &met) {
  std::vector<std::string> out;
  for (const auto &each : met)
    out.push_back(each.where);
  return out;
}

// In the PDF texts of these tests object 1 is the catalog, 2 the page tree and the pages follow
// from 3. The first extra object of a document with n pages is therefore n + 3: with three pages,
// 6 is `a`, 7 is `b` and 8 the damaged image.
TEST(document, the_first_image_comes_from_the_first_page_that_names_one) {
  TempDir dir;
  const Image a = noise_image(3, 2, Mode::RGB, 1), b = noise_image(2, 2, Mode::RGB, 2);
  const std::string path = dir.file("doc.pdf");
  // Page 1 names nothing; page 2 names /Im1 and /Im0 (name order decides); page 3 is damaged.
  put_file(path, pdf_pages({"", "/Im1 6 0 R /Im0 7 0 R", "/Im0 8 0 R"},
                           {pdf_image(a), pdf_image(b),
                            fixtures::pdf_stream("/Subtype /Image /Width 5 /Height 5 /Filter "
                                                 "/JBIG2Decode /BitsPerComponent 1",
                                                 "xx")}));
  // Stops at one image, so page 3 is never decoded. The image is `b`, since /Im0 sorts before
  // /Im1.
  const auto first = walk(path, Walk::own_else_forms, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].where, "page 2 image /Im0");
  EXPECT_EQ(first[0].image, b);
  EXPECT_FALSE(first[0].lossy);
  // The whole document fails on the damaged page; the first image alone does not need it.
  EXPECT_ERROR(extract_images_from_pdf(path), "page 3 image /Im0: the /JBIG2Decode filter");
  EXPECT_ERROR(walk(path, Walk::own_else_forms),
               "cannot read PDF '" + path + "': page 3 image /Im0");
}

// A page that an overlay tool has wrapped in a form names no image itself: the images inside
// its forms are looked at then, and always when searching everything.
TEST(document, images_inside_forms_are_found) {
  TempDir dir;
  const Image logo = noise_image(2, 1, Mode::RGB, 3), page = noise_image(4, 3, Mode::RGB, 4);
  const std::string wrapped = dir.file("wrapped.pdf");
  // Page 1 draws form /Fm0, which names the page image and a nested form naming itself back.
  put_file(wrapped, pdf_pages({"/Fm0 4 0 R"}, {pdf_form("/Im0 5 0 R /Fm1 6 0 R"), pdf_image(page),
                                               pdf_form("/Fm0 4 0 R")}));
  // The two forms name each other, so the walk ends only because a form already seen is not
  // entered again.
  EXPECT_EQ(places(walk(wrapped, Walk::own_else_forms)),
            std::vector<std::string>{"page 1 form /Fm0 image /Im0"});
  EXPECT_EQ(walk(wrapped, Walk::own_else_forms)[0].image, page);

  const std::string mixed = dir.file("mixed.pdf");
  // Page 1 names a logo of its own and a form holding the page image; page 2 names the logo
  // again.
  put_file(mixed, pdf_pages({"/Logo 5 0 R /Fm0 6 0 R", "/Logo 5 0 R"},
                            {pdf_image(logo), pdf_form("/Im0 7 0 R"), pdf_image(page)}));
  // Page 1 has an image of its own, so its form is passed over. The logo is listed for both pages,
  // as each names it in a dictionary of its own.
  EXPECT_EQ(places(walk(mixed, Walk::own_else_forms)),
            (std::vector<std::string>{"page 1 image /Logo", "page 2 image /Logo"}));
  // A search of everything lists the logo once, though two pages name it, and enters the form even
  // beside a page's own image.
  EXPECT_EQ(places(walk(mixed, Walk::everything)),
            (std::vector<std::string>{"page 1 image /Logo", "page 1 form /Fm0 image /Im0"}));
}

// However many pages name a form or share their resources, these are looked at on the first of
// them: the walk stays linear in the document's size.
TEST(document, forms_and_shared_resources_are_looked_at_once) {
  TempDir dir;
  const std::string image = fixtures::pdf_image(noise_image(2, 2, Mode::RGB, 5));
  // This text and the next are left without their closing >>, so that each case can add a
  // /Resources entry or none.
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1]";
  const std::string pages = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3";
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const struct {
    const char *name;
    std::string pdf;
    const char *found;
  } cases[] = {
      {"form_on_every_page",
       pdf_pages({"/Fm0 6 0 R", "/Fm0 6 0 R", "/Fm0 6 0 R"}, {pdf_form("/Im0 7 0 R"), image}),
       "page 1 form /Fm0 image /Im0"},
      {"inherited",
       fixtures::pdf_document({catalog, pages + " /Resources << /XObject << /Im0 6 0 R >> >> >>",
                               page + " >>", page + " >>", page + " >>", image}),
       "page 1 image /Im0"},
      {"one_dictionary",
       fixtures::pdf_document({catalog, pages + " >>", page + " /Resources 6 0 R >>",
                               page + " /Resources 6 0 R >>", page + " /Resources 6 0 R >>",
                               "<< /XObject << /Im0 7 0 R >> >>", image}),
       "page 1 image /Im0"},
  };
  for (const auto &c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".pdf");
    put_file(path, c.pdf);
    // The sharing has to be noticed in both ways of walking. Going by pages alone, each case would
    // list its image three times.
    for (Walk how : {Walk::own_else_forms, Walk::everything})
      EXPECT_EQ(places(walk(path, how)), std::vector<std::string>{c.found}) << c.name;
  }
}

// Compression in object streams can make a small file name many objects: a walk reads at most
// about as many entries as the file has bytes.
TEST(document, walks_are_held_to_the_size_of_the_file) {
  TempDir dir;
  std::string names; // 100 names for one empty form
  // All 100 names lead to object 2003, the single form that follows the catalog, the page tree and
  // 2000 pages.
  for (int i = 0; i < 100; ++i)
    names += "/F" + std::to_string(i) + " 2003 0 R ";
  const std::string plain = dir.file("plain.pdf"), packed = dir.file("packed.pdf");
  // 2000 pages with 100 names each are 200,000 entries, but written out they take about 2.8 MB, so
  // the walk stays within its bound. The form is empty, hence no images.
  put_file(plain, pdf_pages(std::vector<std::string>(2000, names), {pdf_form("")}));
  EXPECT_TRUE(walk(plain, Walk::everything).empty());

  QPDF pdf;
  pdf.processFile(plain.c_str());
  QPDFWriter writer(pdf, packed.c_str());
  // Puts the page dictionaries into compressed object streams, where their endless repeats shrink
  // to almost nothing.
  writer.setObjectStreamMode(qpdf_o_generate);
  writer.write();
  // Checks the premise of the test: fewer bytes in the file than half the names to be read.
  ASSERT_LT(std::filesystem::file_size(packed), 100'000u); // for 200,000 names
  EXPECT_ERROR(walk(packed, Walk::everything),
               "cannot read PDF '" + packed + "': its pages and forms name more than ");
}

// A reveal starts making the key's order for the size an image declares: that size is given once
// the image's data is known to be able to hold it, and 0 x 0 otherwise. A JPEG gives its own.
TEST(document, sizes_come_with_data_that_can_hold_them) {
  TempDir dir;
  const std::string rgb = "/ColorSpace /DeviceRGB /BitsPerComponent 8 ";
  // `size` is what the visitor must be told before decoding. The whole image has 4 × 3 × 3 = 36
  // bytes. Ten rows of 13000 are 390,000 of 507,000,000 bytes, and their compressed form is too
  // short for the rest. The JPEG reports its own 8 × 6, although the dictionary claims 13000 ×
  // 13000.
  const struct {
    const char *name;
    std::string entries;
    std::string data;
    std::pair<int, int> size;
    const char *words; // of the decoder's error, if any
  } cases[] = {
      {"whole",
       rgb + "/Width 4 /Height 3 /Filter /FlateDecode",
       fixtures::zlib(std::string(36, '\7')),
       {4, 3},
       ""},
      {"ten_rows_of_13000",
       rgb + "/Width 13000 /Height 13000 /Filter /FlateDecode",
       fixtures::zlib(std::string(10 * 13000 * 3, '\0'), 9),
       {0, 0},
       "bytes of data cannot hold its declared 13000 × 13000 pixels"},
      {"short_and_stored",
       rgb + "/Width 10 /Height 10",
       std::string(10, '\0'),
       {0, 0},
       "its data ends after 10 of the declared 300 bytes"},
      {"jpeg_of_its_own_size",
       rgb + "/Width 13000 /Height 13000 /Filter /DCTDecode",
       fixtures::text_of(imageio::encode_jpeg(noise_image(8, 6, Mode::RGB))),
       {8, 6},
       ""},
      {"no_height",
       rgb + "/Width 4",
       std::string(36, '\0'),
       {0, 0},
       "its size is missing or not positive"},
  };
  for (const auto &c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".pdf");
    put_file(path, fixtures::one_image_pdf(c.entries, c.data));
    Document(path).visit_images(Walk::own_else_forms,
                                [&](const DocumentImage &image, const auto &decode) {
                                  // Checked before decode() is called, so the size cannot depend
                                  // on the decoding.
                                  EXPECT_EQ(std::pair(image.width, image.height), c.size) << c.name;
                                  // No words means that decoding must succeed. Otherwise the error
                                  // is caught inside the visitor and the visit itself goes on.
                                  if (*c.words)
                                    EXPECT_ERROR(decode(), c.words);
                                  else
                                    EXPECT_NO_THROW(decode()) << c.name;
                                  return true;
                                });
  }
}

// The bytes in the PDF are a JPEG, so what is decoded is not exactly the picture that was encoded,
// and callers must be able to tell.
TEST(document, lossy_images_say_so) {
  TempDir dir;
  const std::string path = dir.file("photo.pdf");
  const auto jpeg = imageio::encode_jpeg(noise_image(8, 8, Mode::RGB));
  put_file(path,
           pdf_pages({"/Im0 4 0 R"},
                     {fixtures::pdf_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                                           "/ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                           "/Filter /DCTDecode",
                                           fixtures::text_of(jpeg))}));
  const auto met = walk(path, Walk::own_else_forms);
  ASSERT_EQ(met.size(), 1u);
  EXPECT_TRUE(met[0].lossy);
}

// A document held in memory reads as its file does; both are named as asked in messages.
TEST(document, reads_a_file_or_its_bytes_named_as_asked) {
  TempDir dir;
  const Image image = noise_image(3, 3, Mode::RGB);
  images_to_pdf(std::vector<Image>{image}, dir.file("doc.pdf"), {});
  std::ofstream(dir.file("hello.pdf")) << "hello";
  // Writes nothing: opening the stream is enough to create the empty file.
  std::ofstream(dir.file("empty.pdf")).flush();
  // The same checks run on both constructors, one taking a path and the other the bytes, each with
  // the name to use in messages.
  const std::function<std::unique_ptr<Document>(const std::string &)> openers[] = {
      [](const std::string &path) { return std::make_unique<Document>(path, "standard input"); },
      [](const std::string &path) {
        return std::make_unique<Document>(fixtures::bytes_of(file_text(path)), "standard input");
      },
  };
  for (const auto &open : openers) {
    std::vector<Image> found;
    open(dir.file("doc.pdf"))
        ->visit_images(Walk::own_else_forms, [&](const DocumentImage &, const auto &decode) {
          found.push_back(decode());
          // False asks for more images, so the comparison below would also notice one too many.
          return false;
        });
    EXPECT_EQ(found, std::vector<Image>{image});
    // Opening alone must fail here, before any visit, and with the given name in place of the
    // path.
    EXPECT_ERROR(open(dir.file("hello.pdf")), "cannot read PDF 'standard input': not a PDF file");
    EXPECT_ERROR(open(dir.file("empty.pdf")),
                 "cannot read PDF 'standard input': the file is empty");
  }
}

// Every naming of an image gives an image of its own when the whole document is read, also
// where many pages name the same one: such repeats may add at most one image's worth of pixels.
TEST(document, extraction_refuses_endless_repeats_before_decoding) {
  // An image is 16,000,000 pixels and its first naming is free. Pages 2 to 12 add 11 repeats or
  // 176,000,000 pixels, still within 178,956,970, and page 13 brings them to 192,000,000. That is
  // why the message names page 13.
  TempDir dir;
  const std::string path = dir.file("shared.pdf");
  // 60 pages name one 4000 x 4000 image of a few kB: 2.9 GB if each got its own copy.
  put_file(path, fixtures::one_image_pdf("/Width 4000 /Height 4000 /ColorSpace /DeviceRGB "
                                         "/BitsPerComponent 8 /Filter /FlateDecode",
                                         fixtures::zlib(std::string(4000 * 4000 * 3, '\0')), 60));
  // Must follow the writing of the file, whose unpacked pixels alone were one string of 48,000,000
  // bytes.
  largest_allocation = 0;
  EXPECT_ERROR(extract_images_from_pdf(path), "page 13 image /Im0: the pages name the same "
                                              "images over and over, more than 178956970 pixels");
  // Under 1 MiB, while a single decoded copy would take 48,000,000 bytes: the refusal comes before
  // the first image is decoded.
  EXPECT_LT(largest_allocation.load(), std::size_t(1) << 20);
  // Searching meets the image once.
  EXPECT_EQ(walk(path, Walk::everything).size(), 1u);
}

} // namespace
} // namespace kavlen::pdf
