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
    where.push_back(image.where);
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
  EXPECT_FALSE(file.images[0].verdict.hidden);
  EXPECT_TRUE(file.images[1].verdict.hidden);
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
  save_png(full(), dir.file("stego.png"));
  const auto jpeg = encode_jpeg(clean());
  put_file(dir.file("photo.jpg"), fixtures::text_of(jpeg));
  put_file(dir.file("notes.txt"), "not an image");
  put_file(dir.file("deep.png"), fixtures::png({2, 2, 16, 0, std::string(2 * (1 + 4), '\0')}));

  const AnalyzedFile stego = analyze_file(dir.file("stego.png"));
  ASSERT_EQ(stego.images.size(), 1u);
  EXPECT_EQ(stego.images[0].where, "");
  EXPECT_TRUE(stego.images[0].verdict.hidden);
  const AnalyzedFile photo = analyze_file(dir.file("photo.jpg"), "photo");
  ASSERT_EQ(photo.images.size(), 1u);
  EXPECT_TRUE(photo.images[0].lossy);
  EXPECT_FALSE(photo.images[0].verdict.hidden);

  struct Case {
    std::string name, error;
  };
  const Case cases[] = {
      {"missing.png", "cannot read '" + dir.file("missing.png") + "'"},
      {"notes.txt", "notes.txt"},
      {"deep.png",
       "cannot analyse image '" + dir.file("deep.png") + "': the tests need samples of 8 bits"},
  };
  for (const Case &c : cases) {
    const AnalyzedFile file = analyze_file(dir.file(c.name));
    EXPECT_TRUE(file.images.empty());
    ASSERT_TRUE(file.error) << c.name;
    EXPECT_NE(file.error->find(c.error), std::string::npos) << *file.error;
  }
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
    EXPECT_FALSE(analysis::judge(analysis::analyze_image(page)).hidden) << photo;
    for (auto &byte : page.pixels())
      if (next() % 4 == 0)
        byte = std::uint8_t((byte & 0xfe) | (next() & 1));
    const analysis::Verdict verdict = analysis::judge(analysis::analyze_image(page));
    EXPECT_TRUE(verdict.hidden) << photo;
    EXPECT_NEAR(verdict.percent, 25, 10) << photo;
  }
}

TEST(analyze, verdicts_in_words) {
  EXPECT_EQ(verdict_text({}), "no sign of hidden data by these tests");
  EXPECT_EQ(verdict_text({true, 45}), "likely carries hidden data in about 45 % of its capacity");
}

} // namespace
} // namespace kavlen::protect
