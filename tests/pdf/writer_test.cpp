#include "pdf/pdf.hpp"

#include "support/test_support.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace kavlen {
// Failures show the image's size, mode and first bytes rather than the object's raw bytes.
void PrintTo(const Image &image, std::ostream *out) {
  *out << image.width() << " x " << image.height() << " " << mode_name(image.mode()) << ":";
  for (std::size_t i = 0; i < std::min<std::size_t>(image.pixels().size(), 48); ++i)
    *out << " " << int(image.pixels()[i]);
}
} // namespace kavlen

namespace kavlen::pdf {
namespace {

using test::noise_image;
using test::TempDir;

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool passes_qpdf_check(const std::string &path) {
  std::string command = "qpdf --check '" + path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::vector<std::string> folder_entries(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

struct RoundTrip {
  const char *name;
  std::vector<std::pair<int, int>> sizes;
};

void PrintTo(const RoundTrip &c, std::ostream *out) { *out << c.name; }

class round_trip : public testing::TestWithParam<RoundTrip> {};

TEST_P(round_trip, pages_hold_the_exact_pixels_at_one_point_per_pixel) {
  TempDir dir;
  std::vector<Image> images;
  std::uint32_t seed = 1;
  for (auto [w, h] : GetParam().sizes)
    images.push_back(noise_image(w, h, Mode::RGB, seed++));
  const std::string path = dir.file("out.pdf");
  images_to_pdf(images, path, {{"/Title", "pages"}});

  EXPECT_TRUE(passes_qpdf_check(path));
  EXPECT_EQ(extract_images_from_pdf(path), images);

  QPDF pdf;
  pdf.processFile(path.c_str());
  auto pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), images.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const int w = images[i].width(), h = images[i].height();
    auto page = pages[i];
    EXPECT_EQ(page.getKey("/MediaBox").unparse(),
              "[ 0 0 " + std::to_string(w) + " " + std::to_string(h) + " ]");
    EXPECT_FALSE(page.hasKey("/UserUnit"));
    EXPECT_FALSE(page.hasKey("/Rotate"));
    auto content = page.getKey("/Contents").getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(content->getBuffer()), content->getSize()),
              "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im0 Do Q");
    auto xobjects = page.getKey("/Resources").getKey("/XObject");
    ASSERT_EQ(xobjects.getKeys(), std::set<std::string>{"/Im0"});
    auto image = xobjects.getKey("/Im0").getDict();
    EXPECT_EQ(image.getKey("/Subtype").getName(), "/Image");
    EXPECT_EQ(image.getKey("/Width").getIntValue(), w);
    EXPECT_EQ(image.getKey("/Height").getIntValue(), h);
    EXPECT_EQ(image.getKey("/ColorSpace").getName(), "/DeviceRGB");
    EXPECT_EQ(image.getKey("/BitsPerComponent").getIntValue(), 8);
    EXPECT_EQ(image.getKey("/Filter").getName(), "/FlateDecode");
    EXPECT_FALSE(image.hasKey("/SMask"));
    EXPECT_FALSE(image.hasKey("/Mask"));
  }
}

INSTANTIATE_TEST_SUITE_P(pdf_writer, round_trip,
                         testing::Values(RoundTrip{"one_page", {{7, 5}}},
                                         RoundTrip{"three_sizes", {{16, 9}, {3, 40}, {33, 33}}},
                                         RoundTrip{"one_pixel", {{1, 1}}},
                                         RoundTrip{"twenty_thousand_wide", {{20000, 2}}},
                                         RoundTrip{"no_pages", {}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(pdf_writer, equal_images_give_separate_pages) {
  TempDir dir;
  Image image = noise_image(4, 4, Mode::RGB);
  std::vector<Image> images{image, image};
  images_to_pdf(images, dir.file("twice.pdf"), {});
  EXPECT_EQ(extract_images_from_pdf(dir.file("twice.pdf")), images);
}

TEST(pdf_writer, information_texts_keep_their_encoding_and_value) {
  TempDir dir;
  const std::string path = dir.file("info.pdf");
  const Metadata metadata{{"/Creator", "Kavlen \xE2\x80\x94 test"},
                          {"/Title", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
                          {"/CreationDate", "2024-05-01"},
                          {"/Subject", ""},
                          {"/Keywords", "first"},
                          {"/Keywords", "second"}};
  images_to_pdf(std::vector<Image>{}, path, metadata);
  EXPECT_TRUE(passes_qpdf_check(path));

  QPDF pdf;
  pdf.processFile(path.c_str());
  EXPECT_TRUE(pdf.getAllPages().empty());
  auto info = pdf.getTrailer().getKey("/Info");
  ASSERT_TRUE(info.isDictionary());
  EXPECT_EQ(info.getKeys(), (std::set<std::string>{"/Creator", "/Title", "/CreationDate",
                                                   "/Subject", "/Keywords"}));
  // The em dash has a PDFDocEncoding code (0x84); Cyrillic needs UTF-16BE behind a BOM.
  EXPECT_EQ(info.getKey("/Creator").getStringValue(), "Kavlen \x84 test");
  EXPECT_EQ(info.getKey("/Title").getStringValue().substr(0, 4), "\xFE\xFF\x04\x1F");
  for (const auto &[key, value] : metadata) {
    if (key == "/Keywords")
      continue;
    EXPECT_EQ(info.getKey(key).getUTF8Value(), value) << key;
  }
  EXPECT_EQ(info.getKey("/Keywords").getUTF8Value(), "second");
}

TEST(pdf_writer, refuses_bad_input_before_touching_the_file) {
  TempDir dir;
  const std::string path = dir.file("keep.pdf");
  put_file(path, "old contents");
  const std::vector<Image> grey{Image(2, 2, Mode::L)};
  const std::vector<Image> empty{noise_image(3, 3, Mode::RGB), Image(0, 4, Mode::RGB)};
  const std::vector<Image> fine{noise_image(3, 3, Mode::RGB)};
  EXPECT_ERROR(images_to_pdf(grey, path, {}), "page 1 image is in mode L, not RGB");
  EXPECT_ERROR(images_to_pdf(empty, path, {}), "page 2 image is 0 x 4 pixels");
  EXPECT_ERROR(images_to_pdf(fine, path, {{"Title", "x"}}), "key 'Title' is not a PDF name");
  EXPECT_EQ(file_text(path), "old contents");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"keep.pdf"});
}

TEST(pdf_writer, a_failed_write_leaves_the_existing_file_and_no_temporary) {
  TempDir dir;
  const std::string path = dir.file("keep.pdf");
  put_file(path, "old contents");
  std::string seen;
  auto refuse = [&](const std::string &temp_path) {
    seen = temp_path;
    EXPECT_TRUE(passes_qpdf_check(temp_path));
    throw Error("verification failed");
  };
  const std::vector<Image> images{noise_image(5, 5, Mode::RGB)};
  EXPECT_ERROR(images_to_pdf(images, path, {}, refuse), "verification failed");
  EXPECT_EQ(std::filesystem::path(seen).parent_path(), dir.path());
  EXPECT_EQ(file_text(path), "old contents");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"keep.pdf"});

  images_to_pdf(images, path, {});
  EXPECT_EQ(extract_images_from_pdf(path), images);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"keep.pdf"});
}

TEST(pdf_writer, unwritable_places_name_the_path_and_the_reason) {
  TempDir dir;
  const std::vector<Image> images{noise_image(2, 2, Mode::RGB)};
  const std::string missing = dir.file("no-such-folder/out.pdf");
  EXPECT_ERROR(images_to_pdf(images, missing, {}),
               "cannot write PDF '" + missing + "': No such file or directory");
  std::filesystem::create_directory(dir.file("folder"));
  EXPECT_ERROR(images_to_pdf(images, dir.file("folder"), {}), "folder': Is a directory");
  EXPECT_ERROR(images_to_pdf(images, "", {}), "cannot write PDF '': no file name given");
  if (::geteuid() != 0) { // root writes anywhere
    std::filesystem::create_directory(dir.file("locked"));
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    EXPECT_ERROR(images_to_pdf(images, dir.file("locked/out.pdf"), {}), "Permission denied");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("locked")));
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
  }
}

} // namespace
} // namespace kavlen::pdf
