#include "protect/protect.hpp"

#include "codec/stego.hpp"
#include "imaging/cover.hpp"
#include "core/png.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <fstream>

namespace kavlen::protect {
namespace {

using test::noise_image;
using test::TempDir;
namespace fs = std::filesystem;

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(protect, file_name_rules) {
  struct Case {
    const char *typed, *name;
  };
  for (const Case &c :
       {Case{"report", "report.pdf"}, Case{"  report \t", "report.pdf"},
        Case{"Report.PDF", "Report.PDF"}, Case{"report.pdf.txt", "report.pdf.txt.pdf"},
        Case{"", ".pdf"}, Case{"   ", ".pdf"}, Case{"final_output.pdf", "final_output.pdf"}})
    EXPECT_EQ(pdf_file_name(c.typed), c.name) << "typed '" << c.typed << "'";
}

TEST(protect, output_path_joins_the_folder_as_typed) {
  EXPECT_EQ(output_path("out", "a.pdf"), "out/a.pdf");
  EXPECT_EQ(output_path("", "a.pdf"), "a.pdf");
  EXPECT_EQ(output_path("out", "sub/a.pdf"), "out/sub/a.pdf");
  EXPECT_EQ(output_path("out", "/abs/a.pdf"), "/abs/a.pdf");
  EXPECT_EQ(output_path("~", "a.pdf"), "~/a.pdf");
}

TEST(protect, metadata_entries_in_order) {
  ProtectSettings settings;
  settings.author = "Ann";
  const auto human = document_metadata(settings, "2026-12-15");
  const pdf::Metadata expected = {{"/Creator", "Ann"},
                                  {"/Title", ""},
                                  {"/CreationDate", "2026-12-15"},
                                  {"/Subject", "Human viewing only. No AI training permitted."}};
  EXPECT_EQ(human, expected);
  settings.no_ai_training = false;
  const std::string subject = document_metadata(settings, "2026-12-15")[3].second;
  EXPECT_TRUE(subject.starts_with(
      "PDF file protected by Kavlen \u2014 steganographic encoding software. https://"));
  EXPECT_TRUE(subject.ends_with("/softwares/Kavlen"));
  EXPECT_EQ(local_date().size(), 10u);
}

class ProtectDocument : public ::testing::Test {
protected:
  std::string cover(const std::string &name, int width, int height, std::uint32_t seed = 1) {
    const std::string path = dir.file(name);
    save_png(noise_image(width, height, Mode::RGB, seed), path);
    return path;
  }
  ProtectSettings settings() {
    ProtectSettings s;
    s.output_dir = dir.path().string();
    s.output_name = "doc";
    return s;
  }
  TempDir dir;
};

TEST_F(ProtectDocument, every_page_carries_its_own_fit_of_the_secret) {
  ProtectSettings s = settings();
  s.covers = {cover("big.png", 120, 90), cover("small.png", 40, 30, 2)};
  s.secret = noise_image(200, 200, Mode::RGB, 3);
  s.key = "k";
  s.n_bits = 2;
  s.verify = true;
  const Protected written = protect(s);
  EXPECT_EQ(written.file_name, "doc.pdf");
  const auto pages = pdf::extract_images_from_pdf(written.path);
  ASSERT_EQ(pages.size(), 2u);
  const Image first = codec::decode_stego(pages[0], "k", 2);
  const Image second = codec::decode_stego(pages[1], "k", 2);
  EXPECT_EQ(first.mode(), Mode::L);
  EXPECT_GT(first.width(), second.width());

  const Revealed revealed = reveal(written.path, "k", 0);
  EXPECT_EQ(revealed.n_bits, 2);
  EXPECT_EQ(revealed.secret, first);
  EXPECT_EQ(revealed.page, pages[0]);
  EXPECT_ERROR(reveal(written.path, "K", 2), "Wrong key, bit depth, or corrupted data");
  EXPECT_ERROR(reveal(written.path, "k", 1), "Wrong key, bit depth, or corrupted data");
}

TEST_F(ProtectDocument, without_a_secret_pages_are_the_prepared_covers) {
  ProtectSettings s = settings();
  s.covers = {cover("a.png", 1100, 20)};
  s.max_dim = 1024;
  const auto pages = pdf::extract_images_from_pdf(protect(s).path);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], imaging::load_cover(s.covers[0], s.max_dim));
  EXPECT_EQ(pages[0].width(), 1024);
  EXPECT_ERROR(reveal(dir.file("doc.pdf"), "", 1), "Wrong key, bit depth, or corrupted data");
}

TEST_F(ProtectDocument, no_covers_give_a_document_without_pages) {
  ProtectSettings s = settings();
  s.watermark = dir.file("missing-watermark.png"); // never opened without covers
  const Protected written = protect(s);
  EXPECT_TRUE(pdf::extract_images_from_pdf(written.path).empty());
  EXPECT_NE(read_text(written.path).find("/CreationDate"), std::string::npos);
  EXPECT_ERROR(reveal(written.path, "", 1), "holds no image");
}

TEST_F(ProtectDocument, a_failing_cover_leaves_no_file_and_keeps_an_old_one) {
  ProtectSettings s = settings();
  const std::string bad = dir.file("bad.png");
  std::ofstream(bad) << "not an image";
  s.covers = {cover("a.png", 30, 30), bad, cover("c.png", 30, 30)};
  s.secret = noise_image(8, 8, Mode::L);
  EXPECT_ERROR(protect(s), "bad.png");
  EXPECT_FALSE(fs::exists(dir.file("doc.pdf")));

  std::ofstream(dir.file("doc.pdf")) << "old";
  s.covers = {cover("a.png", 30, 30)};
  s.auto_fit = false;
  s.secret = noise_image(100, 100, Mode::RGB);
  EXPECT_ERROR(protect(s), "Secret too large for selected bit depth");
  EXPECT_EQ(read_text(dir.file("doc.pdf")), "old");
}

} // namespace
} // namespace kavlen::protect
