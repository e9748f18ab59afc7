#include "protect/analyze.hpp"

#include "codec/stego.hpp"
#include "imageio/jpeg.hpp"
#include "imageio/load_reduced.hpp"
#include "imageio/png.hpp"
#include "imaging/cover.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <fstream>
#include <random>

namespace kavlen::protect {
namespace {

using analysis::Finding;
using fixtures::pdf_form;
using fixtures::pdf_image;
using fixtures::pdf_pages;
using test::TempDir;

// A clean photo-like picture, and the same with every low bit carrying random bytes.
const Image &clean() {
  static const Image image = fixtures::photo_image(160, 120, 1);
  return image;
}

const Image &full() {
  static const Image image = [] {
    Image secret(int(codec::capacity_bytes(160, 120, 3, 1)), 1, Mode::L);
    std::mt19937 next(2);
    for (auto &byte : secret.pixels())
      byte = std::uint8_t(next() >> 24);
    return codec::encode_stego(clean(), secret, "k", 1);
  }();
  return image;
}

void put_file(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> places(const AnalyzedFile &file) {
  std::vector<std::string> where;
  for (const AnalyzedImage &image : file.images)
    where.push_back(image.where ? pdf::location_text(*image.where) : "");
  return where;
}

// Page 1 names a logo and a form holding the page image; page 2 names the logo again, which is
// analysed once; page 3 holds an image that cannot be decoded.
std::string document(bool damaged) {
  std::vector<std::string> pages = {"/Logo 6 0 R /Fm0 7 0 R", "/Logo 6 0 R", ""};
  std::vector<std::string> objects = {pdf_image(clean()), pdf_form("/Im0 8 0 R"),
                                      pdf_image(full())};
  if (damaged) {
    pages[2] = "/Im0 9 0 R";
    objects.push_back(fixtures::pdf_stream(
        "/Subtype /Image /Width 5 /Height 5 /Filter /JBIG2Decode /BitsPerComponent 1", "xx"));
  }
  return pdf_pages(pages, objects);
}

TEST(analyze, every_image_of_a_document_once_with_a_verdict_each) {
  TempDir dir;
  put_file(dir.file("doc.pdf"), document(false));
  const AnalyzedFile file = analyze_file(dir.file("doc.pdf"));
  EXPECT_EQ(file.path, dir.file("doc.pdf"));
  EXPECT_FALSE(file.error);
  ASSERT_EQ(places(file),
            (std::vector<std::string>{"page 1 image /Logo", "page 1 form /Fm0 image /Im0"}));
  EXPECT_EQ(file.images[0].verdict.finding, Finding::no_sign);
  EXPECT_EQ(file.images[1].verdict.finding, Finding::hidden);
  EXPECT_GE(file.images[1].verdict.percent, 90);
  EXPECT_EQ(file.images[1].channels.size(), 3u);
  EXPECT_EQ(file.images[1].width, 160);
  EXPECT_FALSE(file.images[1].lossy);

  // The same under another name (standard input, kept in a file); a damaged image ends the
  // file's analysis after what was read.
  put_file(dir.file("damaged.pdf"), document(true));
  const AnalyzedFile from_memory = analyze_file(dir.file("damaged.pdf"), "standard input");
  EXPECT_EQ(places(from_memory), places(file));
  ASSERT_TRUE(from_memory.error);
  EXPECT_NE(from_memory.error->find("cannot read PDF 'standard input': page 3 image /Im0"),
            std::string::npos)
      << *from_memory.error;
}

TEST(analyze, image_files_and_their_errors) {
  TempDir dir;
  imageio::save_png(full(), dir.file("stego.png"));
  const auto jpeg = imageio::encode_jpeg(clean());
  put_file(dir.file("photo.jpg"), fixtures::text_of(jpeg));
  put_file(dir.file("notes.txt"), "not an image");

  const AnalyzedFile stego = analyze_file(dir.file("stego.png"));
  ASSERT_EQ(stego.images.size(), 1u);
  EXPECT_FALSE(stego.images[0].where.has_value());
  EXPECT_EQ(stego.images[0].verdict.finding, Finding::hidden);
  const AnalyzedFile photo = analyze_file(dir.file("photo.jpg"), "photo");
  ASSERT_EQ(photo.images.size(), 1u);
  EXPECT_TRUE(photo.images[0].lossy);
  EXPECT_EQ(photo.images[0].verdict.finding, Finding::no_sign);

  struct Case {
    std::string name, error;
  };
  const Case cases[] = {
      {"missing.png", "cannot read '" + dir.file("missing.png") + "'"},
      {"notes.txt", "notes.txt"},
  };
  for (const Case &c : cases) {
    const AnalyzedFile file = analyze_file(dir.file(c.name));
    EXPECT_TRUE(file.images.empty());
    ASSERT_TRUE(file.error) << c.name;
    EXPECT_NE(file.error->find(c.error), std::string::npos) << *file.error;
  }
}

// The rows of a 64 × 64 picture's samples at `bits` per sample, from the clean picture's (its
// green, or all three with `rgb`), most significant bits first; 16-bit samples hold the 8-bit
// ones in their high byte. PNG rows start with their filter byte.
std::string packed_rows(int bits, bool rgb, bool png) {
  const Image picture = fixtures::photo_image(64, 64, 4);
  std::string rows;
  for (int y = 0; y < 64; ++y) {
    if (png)
      rows += '\0';
    unsigned held = 0;
    int filled = 0;
    for (int x = 0; x < 64; ++x)
      for (int c = rgb ? 0 : 1; c < (rgb ? 3 : 2); ++c) {
        const unsigned sample = picture.pixels()[std::size_t(y * 64 + x) * 3 + std::size_t(c)];
        if (bits == 16) {
          rows += char(sample);
          rows += char(x * 7 + y);
          continue;
        }
        held = held << bits | sample >> (8 - bits);
        if ((filled += bits) == 8) {
          rows += char(held);
          held = 0;
          filled = 0;
        }
      }
  }
  return rows;
}

// Samples of any depth but 8 bits are refused alike, the same in image files and documents, and
// end neither the file's analysis nor the document's: the image gets a verdict saying why the
// tests cannot tell.
TEST(analyze, depths_other_than_8_bits_are_refused_alike_in_files_and_documents) {
  TempDir dir;
  struct Case {
    const char *name;
    int bits;
    bool rgb, pdf;
  };
  const Case cases[] = {
      {"1-bit grey PNG", 1, false, false},  {"2-bit grey PNG", 2, false, false},
      {"4-bit grey PNG", 4, false, false},  {"16-bit grey PNG", 16, false, false},
      {"16-bit RGB PNG", 16, true, false},  {"8-bit RGB PNG", 8, true, false},
      {"1-bit grey image", 1, false, true}, {"2-bit grey image", 2, false, true},
      {"4-bit grey image", 4, false, true}, {"4-bit RGB image", 4, true, true},
      {"16-bit RGB image", 16, true, true}, {"8-bit grey image", 8, false, true},
  };
  for (const Case &c : cases) {
    const std::string path = dir.file(std::string(c.name) + (c.pdf ? ".pdf" : ".png"));
    if (c.pdf)
      put_file(path, fixtures::one_image_pdf("/Width 64 /Height 64 /ColorSpace /Device" +
                                                 std::string(c.rgb ? "RGB" : "Gray") +
                                                 " /BitsPerComponent " + std::to_string(c.bits),
                                             packed_rows(c.bits, c.rgb, false)));
    else
      put_file(path,
               fixtures::png({64, 64, c.bits, c.rgb ? 2 : 0, packed_rows(c.bits, c.rgb, true)}));
    const AnalyzedFile file = analyze_file(path);
    EXPECT_FALSE(file.error) << c.name << ": " << file.error.value_or("");
    ASSERT_EQ(file.images.size(), 1u) << c.name;
    const AnalyzedImage &image = file.images[0];
    EXPECT_EQ(image.sample_bits, c.bits) << c.name;
    if (c.bits == 8) {
      EXPECT_EQ(image.channels.size(), c.rgb ? 3u : 1u) << c.name;
      EXPECT_NE(image.verdict.finding, Finding::not_eight_bit) << c.name;
    } else {
      EXPECT_TRUE(image.channels.empty()) << c.name;
      EXPECT_EQ(verdict_text(image), "cannot tell: analysis needs 8-bit samples; this image has " +
                                         std::to_string(c.bits) + "-bit samples")
          << c.name;
    }
  }
}

// A document says what it holds even when that gives no verdict: no images at all, or images
// too small for the tests, which are reported and do not end the analysis.
TEST(analyze, documents_without_images_or_with_small_ones) {
  TempDir dir;
  put_file(dir.file("text.pdf"), pdf_pages({""}, {}));
  const AnalyzedFile text = analyze_file(dir.file("text.pdf"));
  EXPECT_FALSE(text.error);
  EXPECT_TRUE(text.images.empty());

  put_file(dir.file("icons.pdf"),
           pdf_pages({"/Icon 5 0 R", "/Im0 6 0 R"},
                     {pdf_image(fixtures::noise_image(2, 2, Mode::RGB)), pdf_image(full())}));
  const AnalyzedFile icons = analyze_file(dir.file("icons.pdf"));
  EXPECT_FALSE(icons.error);
  ASSERT_EQ(icons.images.size(), 2u);
  EXPECT_EQ(icons.images[0].verdict.finding, Finding::too_small);
  EXPECT_EQ(icons.images[0].channels.size(), 3u);
  EXPECT_EQ(icons.images[1].verdict.finding, Finding::hidden);
}

// The verdict's threshold holds on real photographs, reduced as protect reduces covers: clean
// ones pass, and a quarter of their low bits replaced at random is found. The photographs come
// from `scripts/install-deps analysis`.
TEST(analyze, clean_photographs_pass_and_a_quarter_full_do_not) {
  namespace fs = std::filesystem;
  std::vector<std::string> photos;
  const fs::path nature = "/usr/share/backgrounds/mate/nature";
  if (fs::is_directory(nature))
    for (const auto &entry : fs::directory_iterator(nature))
      photos.push_back(entry.path().string());
  if (photos.empty())
    GTEST_SKIP() << "the photographs of scripts/install-deps analysis are not installed";
  std::mt19937 next(3);
  for (const std::string &photo : photos) {
    Image page = imaging::load_cover(photo, 1024);
    EXPECT_EQ(analysis::analyze_image(page).verdict.finding, Finding::no_sign) << photo;
    for (auto &byte : page.pixels())
      if (next() % 4 == 0)
        byte = std::uint8_t((byte & 0xfe) | (next() & 1));
    const analysis::Verdict verdict = analysis::analyze_image(page).verdict;
    EXPECT_EQ(verdict.finding, Finding::hidden) << photo;
    EXPECT_NEAR(verdict.percent, 25, 10) << photo;
  }
}

TEST(analyze, verdicts_in_words) {
  struct Case {
    analysis::Verdict verdict;
    int sample_bits;
    std::string text;
  };
  const Case cases[] = {
      {{Finding::no_sign}, 8, "no sign of hidden data by these tests"},
      {{Finding::hidden, 45}, 8, "likely carries hidden data in about 45 % of its capacity"},
      {{Finding::too_small}, 8, "cannot tell: the picture is too small for these tests"},
      {{Finding::unfit}, 8, "cannot tell: the picture is too uniform or too noisy for these tests"},
      {{Finding::not_eight_bit},
       16,
       "cannot tell: analysis needs 8-bit samples; this image has 16-bit samples"},
  };
  for (const Case &c : cases) {
    AnalyzedImage image;
    image.verdict = c.verdict;
    image.sample_bits = c.sample_bits;
    EXPECT_EQ(verdict_text(image), c.text);
  }
}

} // namespace
} // namespace kavlen::protect
