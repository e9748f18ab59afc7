/*
 * Writes images with images_to_pdf into a fresh temporary folder per test, then reads them back
 * with extract_images_from_pdf and compares exact pixels. The layout tests also open the result
 * with QPDF, a reader separate from the writer, to check page boxes, stream filters, page tree and
 * information texts. The failure tests put known contents at the target path, make the write fail
 * in some way, then check the error text, the old contents and the folder listing. Small helpers
 * build the images from fixed seeds, so every run sees the same input. The pages go through QPDF,
 * but the validity check needs the qpdf command line tool as well.
 */
#include "pdf/reader.hpp"
#include "pdf/writer.hpp"

#include "imageio/png.hpp"
#include "support/test_support.hpp"

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

namespace kavlen::pdf {
namespace {

using test::noise_image;
using test::TempDir;

// Reads up to the end-of-stream iterator made by the empty braces. A file that can't be opened
// gives an empty string, so comparing with the expected old contents also catches a deleted file.
std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Needs qpdf on the PATH: without it the shell returns a non-zero status and the check fails. The
// status is also non-zero for mere warnings, so a file that qpdf can read but complains about
// doesn't pass.
bool passes_qpdf_check(const std::string &path) {
  std::string command = "qpdf --check '" + path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The iteration order is unspecified. The callers compare with a list of one name, so order
// doesn't matter to them; a test expecting several names would have to sort first.
std::vector<std::string> folder_entries(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

struct RoundTrip {
  // Becomes the suffix of the generated test's name, so it may hold only letters, digits and
  // underscores.
  const char *name;
  // Width and height of each page in order; an empty list asks for a document with no pages.
  std::vector<std::pair<int, int>> sizes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip. Failures then show the case name instead of a dump of the struct.
void PrintTo(const RoundTrip &c, std::ostream *out) { *out << c.name; }

class round_trip : public testing::TestWithParam<RoundTrip> {};

TEST_P(round_trip, pages_hold_the_exact_pixels_at_one_point_per_pixel) {
  TempDir dir;
  std::vector<Image> images;
  std::uint32_t seed = 1;
  // A new seed for each page makes pages of equal size differ too, so swapped pages would fail the
  // comparison.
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
    // The text is compared whole, so the numbers must be written as integers: a 7 by 5 image needs
    // "[ 0 0 7 5 ]".
    EXPECT_EQ(page.getKey("/MediaBox").unparse(),
              "[ 0 0 " + std::to_string(w) + " " + std::to_string(h) + " ]");
    // With no /UserUnit one unit is one point, so the 20000 pixel wide case must have a box of
    // 20000 units and not a smaller, scaled one.
    EXPECT_FALSE(page.hasKey("/UserUnit"));
    EXPECT_FALSE(page.hasKey("/Rotate"));
    auto content = page.getKey("/Contents").getStreamData();
    // An image is drawn in a unit square, which the matrix stretches to the page: 7 by 5 gives "q
    // 7 0 0 5 0 0 cm /Im0 Do Q". getStreamData decodes the stream first, so this holds whether or
    // not the content is compressed.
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
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// Smooth gradients with grain, like a photograph.
Image photo(int width, int height) {
  // The generator and its seed fix the sequence on every platform, which the size comparison
  // relies on. The grain adds -4 to 4. At x = 159, y = 119 the third channel reaches 40 + 159 +
  // 119 = 318 before grain, so the clamp is needed to stop bright areas wrapping to dark.
  Image image(width, height, Mode::RGB);
  std::minstd_rand grain(7);
  std::uint8_t *p = image.pixels().data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        *p++ = std::uint8_t(std::clamp(40 + x + c * y / 2 + int(grain() % 9) - 4, 0, 255));
  return image;
}

// Flat blocks of a few colours, like a screenshot or a drawing.
Image drawing(int width, int height) {
  // Blocks are 24 by 16 pixels in three levels. At x = 30, y = 20 the level is (1 + 1) % 3 = 2,
  // giving 180, 200 and 220 for the channels. The last term adds 50 along thin slanted lines, here
  // not, as (210 + 20) % 61 is 47.
  Image image(width, height, Mode::RGB);
  std::uint8_t *p = image.pixels().data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        *p++ = std::uint8_t(((x / 24 + y / 16) % 3) * 90 + c * 20 + ((x * 7 + y) % 61 < 3) * 50);
  return image;
}

// Lines of "text": a dozen glyph bitmaps repeated on a light ground, like a screenshot.
Image text(int width, int height) {
  Image image(width, height, Mode::RGB);
  std::minstd_rand pick(5);
  std::uint8_t glyphs[12][10];
  for (auto &glyph : glyphs)
    for (auto &row : glyph)
      row = std::uint8_t(pick());
  // One entry for each cell of 8 pixels, plus one for a partial cell at the right edge: at width
  // 161, x = 160 reads entry 20 of 21.
  std::vector<int> line(std::size_t(width) / 8 + 1);
  std::uint8_t *p = image.pixels().data();
  for (int y = 0; y < height; ++y) {
    // Picks a new line of glyphs every 14 rows. Row 0 qualifies, so the entries are set before
    // they are first read.
    if (y % 14 == 0)
      for (auto &glyph : line)
        glyph = int(pick() % 13) - 1; // -1 is a space
    for (int x = 0; x < width; ++x) {
      const int glyph = line[std::size_t(x) / 8], gy = y % 14;
      // The glyph >= 0 test must come first, as a space would index the bitmaps at -1. Rows 10 to
      // 13 of each line stay blank as spacing, and the lowest bit of a bitmap row is its leftmost
      // pixel.
      const bool ink = glyph >= 0 && gy < 10 && (glyphs[glyph][gy] >> (x % 8) & 1);
      *p++ = ink ? 30 : 245;
      *p++ = ink ? 30 : 245;
      *p++ = ink ? 60 : 240;
    }
  }
  return image;
}

// Every low bit replaced by payload-like noise.
Image with_payload(Image image) {
  // The image is taken by value, so the changes stay in this copy. Each byte moves by at most one:
  // 200 becomes 200 or 201.
  std::minstd_rand bits(3);
  for (auto &byte : image.pixels())
    byte = std::uint8_t((byte & ~1) | (bits() >> 7 & 1));
  return image;
}

struct Content {
  const char *name;
  Image image;
  bool filtered;            // whether PNG row filters should be in use
  double png_allowance = 1; // the largest stored size as a share of a default PNG's
};

void PrintTo(const Content &c, std::ostream *out) { *out << c.name; }

class stores : public testing::TestWithParam<Content> {};

// The rows are stored filtered for photographs and drawings, unfiltered for screenshots whose low
// bits carry payload, where deflate's matches do better on the rows as they are; either way
// exactly, and in about the bytes of a default PNG or fewer.
TEST_P(stores, content_losslessly_in_no_more_than_png_bytes) {
  TempDir dir;
  const Image &image = GetParam().image;
  const std::string path = dir.file("page.pdf");
  images_to_pdf(std::span(&image, 1), path, {});
  EXPECT_EQ(extract_images_from_pdf(path), std::vector<Image>{image});

  QPDF pdf;
  pdf.processFile(path.c_str());
  auto page = pdf.getAllPages().at(0);
  auto stream = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
  // The raw data is still deflated, as the size comparison needs. Decoded data wouldn't do for the
  // filter check either, since QPDF would undo the row filters and drop the bytes that name them.
  auto stored = stream.getRawStreamData();
  EXPECT_LE(double(stored->getSize()),
            GetParam().png_allowance * double(imageio::encode_png(image).size()));

  std::string rows;
  // The sink must outlive the inflater that points to it, and finish() must run before rows is
  // read, or the last output may be absent.
  Pl_String sink("rows", nullptr, rows);
  Pl_Flate inflate("rows", &sink, Pl_Flate::a_inflate);
  inflate.write(stored->getBuffer(), stored->getSize());
  inflate.finish();
  // Each row is one filter byte and then three bytes per pixel: 481 bytes at width 160, so 57720
  // for 120 rows. The size is asserted because the loop below indexes by stride.
  const std::size_t stride = std::size_t(image.width()) * 3 + 1;
  ASSERT_EQ(rows.size(), stride * std::size_t(image.height()));
  // Filter byte 0 means the row is stored as it is, so a single non-zero byte shows that filtering
  // is in use.
  bool any_filter = false;
  for (std::size_t y = 0; y < std::size_t(image.height()); ++y)
    any_filter = any_filter || rows[y * stride] != 0;
  EXPECT_EQ(any_filter, GetParam().filtered);
}

INSTANTIATE_TEST_SUITE_P(
    pdf_writer, stores,
    testing::Values(Content{"photo", photo(160, 120), true},
                    Content{"photo_with_payload", with_payload(photo(160, 120)), true},
                    Content{"drawing", drawing(160, 120), true},
                    Content{"drawing_with_payload", with_payload(drawing(160, 120)), true},
                    Content{"text_with_payload", with_payload(text(160, 120)), false, 1.02}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(pdf_writer, equal_images_give_separate_pages) {
  TempDir dir;
  Image image = noise_image(4, 4, Mode::RGB);
  std::vector<Image> images{image, image};
  images_to_pdf(images, dir.file("twice.pdf"), {});
  // Comparing with both images also checks the count: pages with the same pixels must not be
  // merged into one.
  EXPECT_EQ(extract_images_from_pdf(dir.file("twice.pdf")), images);
}

TEST(pdf_writer, long_documents_keep_the_page_tree_lists_short) {
  TempDir dir;
  // 64 pages just fit in the root's own list, and 65 is the first count to need a further node.
  // 200 leaves 136 pages for nodes of 64, 64 and 8, so the root has 64 + 199 / 64 = 67 kids.
  for (const int count : {64, 65, 200}) {
    std::vector<Image> images;
    // The page number is stored in the first two bytes, so all pages differ and a wrong order is
    // noticed.
    for (int i = 0; i < count; ++i)
      images.emplace_back(1, 1, Mode::RGB,
                          std::vector<std::uint8_t>{std::uint8_t(i), std::uint8_t(i >> 8), 7});
    const std::string path = dir.file(std::to_string(count) + ".pdf");
    images_to_pdf(images, path, {});
    EXPECT_EQ(extract_images_from_pdf(path), images) << count << " pages";
    EXPECT_TRUE(passes_qpdf_check(path)) << count << " pages";

    QPDF pdf;
    pdf.processFile(path.c_str());
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    EXPECT_EQ(root.getKey("/Count").getIntValue(), count);
    // The first 64 pages, then a node for each further run of up to 64.
    EXPECT_EQ(root.getKey("/Kids").getArrayNItems(), 64 + (count - 1) / 64);
    const auto pages = pdf.getAllPages();
    ASSERT_EQ(pages.size(), std::size_t(count));
    for (auto page : pages) {
      // Checks the tree links in both directions: the node a page names as its parent must list
      // that page exactly once. Object numbers are compared, so this tests identity and not equal
      // content.
      auto kids = page.getKey("/Parent").getKey("/Kids").getArrayAsVector();
      EXPECT_EQ(std::count_if(kids.begin(), kids.end(),
                              [&](auto &kid) { return kid.getObjGen() == page.getObjGen(); }),
                1)
          << count << " pages";
    }
  }
}

TEST(pdf_writer, information_texts_keep_their_encoding_and_value) {
  TempDir dir;
  const std::string path = dir.file("info.pdf");
  // /Keywords is given twice on purpose: the later value must win. The empty /Subject must still
  // get an entry.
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
  // getStringValue gives the stored bytes, so this sees the byte order mark and then 04 1F, the
  // first Cyrillic letter, U+041F. getUTF8Value below decodes either encoding back to UTF-8.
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
  // The bad image comes second, so the error must name page 2, counting from 1, and a good first
  // page must not have caused any output.
  const std::vector<Image> empty{noise_image(3, 3, Mode::RGB), Image(0, 4, Mode::RGB)};
  const std::vector<Image> fine{noise_image(3, 3, Mode::RGB)};
  EXPECT_ERROR(images_to_pdf(grey, path, {}), "page 1 image is in mode L, not RGB");
  EXPECT_ERROR(images_to_pdf(empty, path, {}), "page 2 image is 0 × 4 pixels");
  EXPECT_ERROR(images_to_pdf(fine, path, {{"Title", "x"}}), "key 'Title' is not a PDF name");
  EXPECT_EQ(file_text(path), "old contents");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"keep.pdf"});
}

TEST(pdf_writer, a_failed_write_leaves_the_existing_file_and_no_temporary) {
  TempDir dir;
  const std::string path = dir.file("keep.pdf");
  put_file(path, "old contents");
  // The temporary file has no name while it is checked: nothing can be left of it.
  auto refuse = [&](const std::string &temp_path) {
    EXPECT_TRUE(passes_qpdf_check(temp_path));
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"keep.pdf"});
    throw Error("verification failed");
  };
  const std::vector<Image> images{noise_image(5, 5, Mode::RGB)};
  EXPECT_ERROR(images_to_pdf(images, path, {}, refuse), "verification failed");
  EXPECT_EQ(file_text(path), "old contents");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"keep.pdf"});

  // The same write without the callback must now succeed, so the failed attempt left nothing that
  // blocks a later one.
  images_to_pdf(images, path, {});
  EXPECT_EQ(extract_images_from_pdf(path), images);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"keep.pdf"});
}

// A full disk, or a failing sync or rename, fails the write wherever it strikes, and leaves the
// earlier document and no temporary file.
TEST(pdf_writer, a_failed_write_to_the_disk_keeps_the_old_document) {
  TempDir dir;
  const std::string path = dir.file("out.pdf");
  // Pages larger than the file's write buffer, so that each reaches the disk on its own.
  const std::vector<Image> images{noise_image(700, 600, Mode::RGB, 1),
                                  noise_image(700, 600, Mode::RGB, 2),
                                  noise_image(700, 600, Mode::RGB, 3)};
  // This write only measures the full size and must precede put_file, as it replaces whatever is
  // at the path.
  images_to_pdf(images, path, {});
  const auto whole = std::filesystem::file_size(path);
  put_file(path, "an earlier document");
  const std::string failure = "cannot write '" + path + "': ";
  // The first limit stops the write near its start, the second within the last 200 bytes, after
  // nearly all of the data has been accepted.
  for (const unsigned long limit : {1000ul, (unsigned long)whole - 200}) {
    EXPECT_EQ(test::with_file_size_limit(limit, [&] { images_to_pdf(images, path, {}); }),
              failure + "File too large")
        << "limit " << limit;
  }
  for (const FileStep step : {FileStep::sync, FileStep::rename}) {
    // The hook returns an errno value for the chosen step and 0 to let the others go ahead. It has
    // to be cleared after each round, or it would go on failing later writes.
    set_file_fault_hook([step](FileStep now) { return now == step ? EIO : 0; });
    EXPECT_ERROR(images_to_pdf(images, path, {}), failure + "Input/output error");
    set_file_fault_hook({});
  }
  // Checked once after all four failures, as none of them may have changed the file.
  EXPECT_EQ(file_text(path), "an earlier document");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.pdf"});
}

TEST(pdf_writer, unwritable_places_name_the_path_and_the_reason) {
  TempDir dir;
  const std::vector<Image> images{noise_image(2, 2, Mode::RGB)};
  const std::string missing = dir.file("no-such-folder/out.pdf");
  EXPECT_ERROR(images_to_pdf(images, missing, {}),
               "cannot write '" + missing + "': No such file or directory");
  std::filesystem::create_directory(dir.file("folder"));
  // Only the end of the path and the reason are given here, as the temporary folder's name varies.
  EXPECT_ERROR(images_to_pdf(images, dir.file("folder"), {}), "folder': Is a directory");
  EXPECT_ERROR(images_to_pdf(images, "", {}), "cannot write '': no file name given");
  if (::geteuid() != 0) { // root writes anywhere
    std::filesystem::create_directory(dir.file("locked"));
    // Without write permission no file can be created in the folder, while read and execute still
    // let is_empty look inside.
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    EXPECT_ERROR(images_to_pdf(images, dir.file("locked/out.pdf"), {}), "Permission denied");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("locked")));
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
  }
}

TEST(pdf_writer, a_name_at_the_length_limit_still_gets_its_temporary_file) {
  TempDir dir;
  const std::vector<Image> images{noise_image(2, 2, Mode::RGB)};
  // The name leaves no room for a suffix, so a temporary file named after the target with anything
  // added would be refused by the file system.
  const std::string longest = dir.file(std::string(251, 'n') + ".pdf"); // 255, the usual limit
  images_to_pdf(images, longest, {});
  EXPECT_EQ(extract_images_from_pdf(longest), images);
}

} // namespace
} // namespace kavlen::pdf
