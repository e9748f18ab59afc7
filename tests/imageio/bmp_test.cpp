/*
 * Decodes small BMP files built in memory and compares their mode, size, pixels and resolution
 * with expectations written by hand, then compares the pixels with Pillow's reading of the same
 * bytes. One table of cases feeds both parameterised tests, so a new row is checked twice unless
 * it gives a reason why Pillow differs. A case holds the description of a file; bmp() turns it
 * into bytes wherever a test needs them. Damaged files are tested apart, by the words of the error
 * they raise.
 */
#include "imageio/bmp.hpp"

#include "core/convert.hpp"
#include "support/test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>

namespace kavlen {
namespace {

using fixtures::bmp;
using fixtures::BmpSpec;
using fixtures::bytes_of;
using Bytes = std::vector<std::uint8_t>;

// Low byte first, as BMP stores its numbers: 0xf800 gives the bytes 00 f8. The braces make a
// string of exactly two characters, zero bytes included.
std::string le16(unsigned value) { return {char(value & 0xff), char(value >> 8)}; }
// The low half goes first, so 0x80ff2010 becomes 10 20 ff 80.
std::string le32(std::uint32_t value) { return le16(value & 0xffff) + le16(value >> 16); }

// 256 shades of grey, index i being (i, i, i).
std::string grey_ramp() {
  // Ends up 768 bytes long, three for each entry. The 4-bit case takes the first 48 bytes, which
  // are the 16 entries a 4-bit index can reach.
  std::string palette;
  for (int i = 0; i < 256; ++i)
    palette += std::string(3, char(i));
  return palette;
}

// The member order matters, since the table below fills the cases by position.
struct Decodes {
  const char *name;
  BmpSpec spec;
  Mode mode;
  // Laid out as the mode stores it: Mode::P has four bytes a pixel with the palette already
  // applied, so opaque red is 255, 0, 0, 255, while Mode::One has one byte, 0 or 255.
  Bytes pixels;                         // top to bottom
  const char *pillow_differs = nullptr; // why Pillow's reading differs, where it does
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const Decodes &c, std::ostream *out) { *out << c.name; }

class bmp_decoding : public testing::TestWithParam<Decodes> {};

TEST_P(bmp_decoding, gives_the_pixels_top_down_in_the_stored_mode) {
  const auto &c = GetParam();
  const Bytes file = bytes_of(bmp(c.spec));
  const imageio::BmpHeader header = imageio::bmp_header(file, "test.bmp");
  EXPECT_EQ(header.mode, c.mode);
  EXPECT_EQ(header.width, c.spec.width);
  // A negative height marks rows stored from the top down; the header is expected to report the
  // plain size, so the case with -2 must give 2.
  EXPECT_EQ(header.height, std::abs(c.spec.height));
  const Image image = imageio::decode_bmp(file, "test.bmp");
  EXPECT_EQ(image.mode(), c.mode);
  EXPECT_EQ(Bytes(image.pixels().begin(), image.pixels().end()), c.pixels);
  // 2835 × 0.0254 is 72.009 dots an inch, hence the tolerance of 0.01 around 72. The assertion
  // stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(header.dpi.has_value()); // 2835 pixels a metre
  EXPECT_NEAR(header.dpi->first, 72.0, 0.01);
}

// What Pillow makes of a file, as RGBA bytes; none when python3 with Pillow is not there.
std::optional<Bytes> pillow_rgba(const std::string &path) {
  // The script writes through sys.stdout.buffer because the pixels are raw bytes, not text. Its
  // error output is dropped, so a failure shows only in the exit status.
  const std::string command =
      "/usr/bin/python3 -c 'import sys; from PIL import Image; "
      "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' " +
      path + " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe)
    return std::nullopt;
  Bytes bytes;
  std::uint8_t buffer[4096];
  // A count of 0 ends the loop at the end of the output; a script that fails at once simply leaves
  // the vector empty.
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
    bytes.insert(bytes.end(), buffer, buffer + got);
  // The exit status is known only once the pipe is closed. Anything but 0 discards the bytes
  // already read, so partial output is never compared.
  if (pclose(pipe) != 0)
    return std::nullopt;
  return bytes;
}

// The expected pixels above are written by hand; Pillow's reading of the same files holds them
// to what a widely used decoder makes of them.
TEST_P(bmp_decoding, agrees_with_pillow) {
  // Known differences are skipped first, which avoids starting Python for them.
  const auto &c = GetParam();
  if (c.pillow_differs)
    GTEST_SKIP() << c.pillow_differs;
  // Probing for the module first separates a missing Pillow, which skips the test, from a file
  // Pillow refuses, which fails it below.
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 with Pillow is not installed (scripts/install-deps bench)";
  test::TempDir dir;
  const std::string path = dir.file("test.bmp");
  std::ofstream(path, std::ios::binary) << bmp(c.spec);
  const auto pillow = pillow_rgba(path);
  ASSERT_TRUE(pillow.has_value()) << "Pillow cannot read the file";
  // Both sides are brought to RGBA, so one comparison serves every stored mode.
  const Image ours = convert(imageio::decode_bmp(bytes_of(bmp(c.spec)), "test.bmp"), Mode::RGBA);
  EXPECT_EQ(Bytes(ours.pixels().begin(), ours.pixels().end()), *pillow);
}

// The specification's fields go by position: width, height, bits a pixel, rows, palette,
// compression, encoded pixels and channel masks. Palette entries are given red first, unlike the
// pixel rows. In run_length_8, 02 07 writes two sevens, 00 03 copies 1, 2, 3 and skips a padding
// byte, and 00 00 ends the bottom row. Then 00 02 01 01 moves one right and one up, so 01 09 puts
// its 9 in the second column of the top row; pixels passed over stay 0.
INSTANTIATE_TEST_SUITE_P(
    formats, bmp_decoding,
    testing::Values(
        // Blue, green, red byte order; rows stored bottom-up and padded to 4 bytes.
        Decodes{"bgr_24",
                {2, 2, 24, {"\x01\x02\x03\x04\x05\x06", "\x07\x08\x09\x0a\x0b\x0c"}},
                Mode::RGB,
                {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        Decodes{"top_down",
                {1, -2, 24, {"\x01\x02\x03", "\x04\x05\x06"}},
                Mode::RGB,
                {3, 2, 1, 6, 5, 4}},
        Decodes{"bgrx_32", {1, 1, 32, {"\x01\x02\x03\x99"}}, Mode::RGB, {3, 2, 1}},
        Decodes{"rgb_565",
                {2, 1, 16, {le16(0xf800) + le16(0x07e0)}, {}, 3, {}, {0xf800, 0x07e0, 0x001f}},
                Mode::RGB,
                {255, 0, 0, 0, 255, 0}},
        Decodes{"rgb_555", {1, 1, 16, {le16(0x7c1f)}}, Mode::RGB, {255, 0, 255}},
        Decodes{"alpha_fields",
                {1, 1, 32, {le32(0x80ff2010)}, {}, 6, {}, {0xff0000, 0xff00, 0xff, 0xff000000}},
                Mode::RGBA,
                {0xff, 0x20, 0x10, 0x80},
                "Pillow does not read compression 6 (bit fields with alpha)"},
        Decodes{"palette_8",
                {3, 1, 8, {std::string("\0\1\5", 3)}, std::string("\xff\0\0\0\0\xff", 6)},
                Mode::P,
                {255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255},
                // An index past a short table is black here; Pillow fills the table with greys.
                "Pillow fills a short colour table with a grey ramp"},
        Decodes{"grey_ramp_8", {2, 1, 8, {"\x10\xf0"}, grey_ramp()}, Mode::L, {0x10, 0xf0}},
        Decodes{"bilevel_1",
                {3, 1, 1, {"\xa0"}, std::string("\0\0\0\xff\xff\xff", 6)},
                Mode::One,
                {255, 0, 255}},
        Decodes{"palette_4",
                {3, 1, 4, {std::string("\x12\0", 2)}, std::string("\0\0\0\xff\0\0\0\xff\0", 9)},
                Mode::P,
                {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255}},
        // Runs, an absolute stretch (padded to 16 bits), a jump, ends of rows and of the bitmap.
        Decodes{"run_length_8",
                {5,
                 3,
                 8,
                 {},
                 grey_ramp(),
                 1,
                 std::string("\x02\x07\x00\x03\x01\x02\x03\x00\x00\x00\x00\x02\x01\x01\x01\x09"
                             "\x00\x01",
                             18)},
                Mode::L,
                {0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 1, 2, 3},
                "Pillow 9.4 reads a jump's two bytes twice, and needs every pixel given"},
        Decodes{"run_length_8_rows",
                {5,
                 3,
                 8,
                 {},
                 grey_ramp(),
                 1,
                 std::string("\x02\x07\x00\x03\x01\x02\x03\x00\x00\x00\x05\x04\x00\x00\x01\x09"
                             "\x04\x00\x00\x01",
                             20)},
                Mode::L,
                {9, 0, 0, 0, 0, 4, 4, 4, 4, 4, 7, 7, 1, 2, 3}},
        Decodes{"run_length_4",
                {4, 1, 4, {}, grey_ramp().substr(0, 48), 2, std::string("\x04\x12\x00\x01", 4)},
                Mode::P,
                {1, 1, 1, 255, 2, 2, 2, 255, 1, 1, 1, 255, 2, 2, 2, 255}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(bmp, damaged_files_fail_with_the_reason_before_allocating) {
  // Each row is 6 bytes padded to 8, so taking 4 bytes off the end leaves the last stored row
  // incomplete.
  const std::string good = bmp({2, 2, 24, {"abcdef", "ghijkl"}});
  struct Case {
    const char *name;
    std::string file, words;
  };
  // The two sizes test different limits: 100000 × 100000 is 10^10 pixels and exceeds the cap of
  // 178956970, while 10000 × 10000 is 10^8 and passes it, so that file must be refused for its
  // length. In the cut run-length case, 00 05 announces five literal pixels and only one byte
  // follows.
  const Case cases[] = {
      {"header cut", good.substr(0, 30), "the BMP header is truncated"},
      {"pixels cut", good.substr(0, good.size() - 4), "the BMP file is truncated"},
      {"huge and short", bmp({100000, 100000, 24, {"abc"}}), "is more than the 178956970"},
      {"large and short", bmp({10000, 10000, 24, {"abc"}}),
       "bytes cannot hold 10000 × 10000 pixels"},
      {"large run-length", bmp({10000, 10000, 8, {}, grey_ramp(), 1, "\x02\x07"}),
       "its compressed pixels cannot cover"},
      {"run-length cut", bmp({4, 4, 8, {}, grey_ramp(), 1, std::string("\x00\x05\x01", 3)}),
       "compressed pixels are truncated"},
      {"two bits", bmp({4, 1, 2, {std::string(1, '\0')}}), "2 bits a pixel is not supported"},
      {"run-length at 24 bits", bmp({1, 1, 24, {}, {}, 1, std::string("\0\1", 2)}),
       "run-length compression needs 8 or 4 bits"},
      {"no size", bmp({0, 1, 24, {""}}), "no usable size"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = bytes_of(c.file);
    // The quotes belong to the name passed in, which the message repeats as given. The second call
    // decodes again to check the reason itself.
    EXPECT_ERROR(imageio::decode_bmp(file, "'x.bmp'"), "cannot read 'x.bmp': ");
    EXPECT_ERROR(imageio::decode_bmp(file, "'x.bmp'"), c.words);
  }
}

} // namespace
} // namespace kavlen
