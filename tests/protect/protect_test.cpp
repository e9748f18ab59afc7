/*
 * Writes documents from small generated covers into a temporary folder and reads them back,
 * comparing pixels, notes, metadata and errors with what the settings asked for. Most tests run
 * protect and then extract the page images or call reveal on the same path; the search tests build
 * their PDFs by hand, to place images that protect would not. The shared fixture supplies the
 * folder, the covers and settings that lead to doc.pdf. A second protect with the same settings
 * replaces that file, so a test must read what it needs before the next run.
 */
#include "protect/protect.hpp"
#include "protect/reveal.hpp"

#include "codec/stego.hpp"
#include "imageio/jpeg.hpp"
#include "imageio/load.hpp"
#include "imageio/load_reduced.hpp"
#include "imageio/png.hpp"
#include "imaging/cover.hpp"
#include "pdf/reader.hpp"
#include "support/test_support.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace kavlen::protect {
namespace {

using test::noise_image;
using test::TempDir;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// a comparison with the old content fails instead of throwing.
std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Blanks around the typed name go, and .pdf is added unless the name already ends in it in upper
// or lower case. Only the end counts, so report.pdf.txt still gets the suffix, and a blank name
// becomes .pdf.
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

// An empty folder adds no slash, an absolute name wins over the folder, and a tilde stays a plain
// character instead of becoming the home folder.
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
  // Index 3 is /Subject because of the entry order compared just above; a new entry before it
  // would shift this lookup.
  const std::string subject = document_metadata(settings, "2026-12-15")[3].second;
  EXPECT_TRUE(subject.starts_with(
      "PDF file protected by Kavlen \u2014 steganographic encoding software. https://"));
  EXPECT_TRUE(subject.ends_with("/softwares/Kavlen"));
  // Ten characters are the length of a date such as 2026-12-15.
  EXPECT_EQ(local_date().size(), 10u);
}

// GoogleTest builds a new fixture object for each test, so each has its own folder and no document
// or cover passes from one test to another.
class ProtectDocument : public ::testing::Test {
protected:
  // Covers of one test that should differ need different seeds or sizes, because the noise depends
  // on nothing else. A name used twice overwrites the earlier file.
  std::string cover(const std::string &name, int width, int height, std::uint32_t seed = 1) {
    std::string path = dir.file(name);
    imageio::save_png(noise_image(width, height, Mode::RGB, seed), path);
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

// At 2 bits per sample the covers hold at most 120 × 90 × 3 × 2 / 8 = 8100 and 40 × 30 × 3 × 2 / 8
// = 900 bytes. The secret needs 40000 even in grey, so both pages must shrink it, each to its own
// size.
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

  // Depth 0 lets reveal find the depth itself, and it reports the 2 used for writing. The secret
  // and page it returns are those of the first page.
  const Revealed revealed = reveal(written.path, written.path, "k", {.n_bits = 0});
  EXPECT_EQ(revealed.n_bits, 2);
  EXPECT_EQ(revealed.secret, first);
  EXPECT_EQ(revealed.page, pages[0]);
  const Revealed secret_only =
      reveal(written.path, written.path, "k", {.n_bits = 0, .keep = KeepPage::no});
  EXPECT_EQ(secret_only.secret, first);
  EXPECT_TRUE(secret_only.page.empty());
  // Keys differ by case, so "K" fails at the right depth just as the right key fails at a wrong
  // depth.
  EXPECT_ERROR_OF(codec::WrongKey, reveal(written.path, written.path, "K", {.n_bits = 2}),
                  "Wrong key, bit depth, or corrupted data");
  EXPECT_ERROR_OF(codec::WrongKey, reveal(written.path, written.path, "k", {.n_bits = 1}),
                  "Wrong key, bit depth, or corrupted data");
}

// The depth a failed reveal found the secret at instead, or 0 when it found none.
int depth_found_instead(const std::string &path, std::string_view key, int n_bits,
                        bool search = false) {
  // ADD_FAILURE records the failure without leaving the function, so a reveal that succeeds
  // unexpectedly also ends at the return of 0. Callers expecting 0 still fail through that record.
  try {
    reveal(path, path, key, {.n_bits = n_bits, .search = search});
    ADD_FAILURE() << "the reveal at " << n_bits << " bits succeeded";
  } catch (const SecretAtOtherDepth &failure) {
    // This handler must stand before the one for WrongKey: a wrong depth is expected as WrongKey
    // elsewhere in these tests, so the wider handler placed first would catch it and the depth
    // would be lost.
    EXPECT_STREQ(failure.what(), "Wrong key, bit depth, or corrupted data");
    return failure.n_bits;
  } catch (const codec::WrongKey &failure) {
    // Only part of the message is compared, because a search adds how many images it tried in
    // brackets after it.
    EXPECT_NE(std::string(failure.what()).find("Wrong key, bit depth, or corrupted data"),
              std::string::npos)
        << failure.what();
  }
  return 0;
}

// A reveal at the wrong depth keeps the codec's failure and tells which depth gives the secret
// with that key; a wrong key finds none.
TEST_F(ProtectDocument, a_wrong_depth_tells_which_depth_holds_the_secret) {
  ProtectSettings s = settings();
  s.covers = {cover("a.png", 60, 40)};
  s.secret = noise_image(20, 10, Mode::RGB, 3);
  s.key = "k";
  s.n_bits = 3;
  const std::string path = protect(s).path;
  for (const int n_bits : {1, 2, 4})
    EXPECT_EQ(depth_found_instead(path, "k", n_bits), 3) << n_bits;
  // With the wrong key neither the depth that holds the secret nor another one may be named, since
  // no depth gives a secret for "K".
  EXPECT_EQ(depth_found_instead(path, "K", 3), 0);
  EXPECT_EQ(depth_found_instead(path, "K", 1), 0);
  // A search passes over such an image, as over any other that does not give the secret.
  EXPECT_EQ(depth_found_instead(path, "k", 1, true), 0);
}

// The cover is 1100 pixels wide, above the limit of 1024, so the page shows that preparing it
// includes the reduction and that nothing is changed afterwards.
TEST_F(ProtectDocument, without_a_secret_pages_are_the_prepared_covers) {
  ProtectSettings s = settings();
  s.covers = {cover("a.png", 1100, 20)};
  s.max_dim = 1024;
  const auto pages = pdf::extract_images_from_pdf(protect(s).path);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], imaging::load_cover(s.covers[0], s.max_dim));
  EXPECT_EQ(pages[0].width(), 1024);
  const std::string path = dir.file("doc.pdf");
  EXPECT_ERROR(reveal(path, path, "", {.n_bits = 1}), "Wrong key, bit depth, or corrupted data");
}

// The watermark is read once for the run, and each page is what stamping it afresh gives.
TEST_F(ProtectDocument, watermarked_pages_are_those_of_a_watermark_read_for_each) {
  // Two covers share a size and the one between them differs, so anything kept from one page and
  // wrongly used for the next would show against a fresh stamping.
  ProtectSettings s = settings();
  s.covers = {cover("wide.png", 300, 80), cover("narrow.png", 120, 90, 2),
              cover("wide2.png", 300, 80, 3)};
  s.watermark = dir.file("mark.png");
  imageio::save_png(noise_image(90, 40, Mode::RGBA, 4), *s.watermark);
  s.anchors = {true, false, false, false, true, false, false, false, true};
  const auto pages = pdf::extract_images_from_pdf(protect(s).path);
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < pages.size(); ++i)
    EXPECT_EQ(pages[i], imaging::watermark_cover(imaging::load_cover(s.covers[i], s.max_dim),
                                                 *s.watermark, s.anchors))
        << s.covers[i];
}

TEST_F(ProtectDocument, no_covers_give_a_document_without_pages) {
  ProtectSettings s = settings();
  s.watermark = dir.file("missing-watermark.png"); // never opened without covers
  const Protected written = protect(s);
  // Without pages the file is still a readable PDF with its information entries, and reveal
  // reports the lack of images instead of a wrong key.
  EXPECT_TRUE(pdf::extract_images_from_pdf(written.path).empty());
  EXPECT_NE(read_text(written.path).find("/CreationDate"), std::string::npos);
  EXPECT_ERROR(reveal(written.path, written.path, "", {.n_bits = 1}), "holds no image");
}

// The bad cover stands between two good ones, so the failure comes in a run that also has pages it
// could write. No partial doc.pdf may remain.
TEST_F(ProtectDocument, a_failing_cover_leaves_no_file_and_keeps_an_old_one) {
  ProtectSettings s = settings();
  const std::string bad = dir.file("bad.png");
  std::ofstream(bad) << "not an image";
  s.covers = {cover("a.png", 30, 30), bad, cover("c.png", 30, 30)};
  s.secret = noise_image(8, 8, Mode::L);
  EXPECT_ERROR(protect(s), "bad.png");
  EXPECT_FALSE(fs::exists(dir.file("doc.pdf")));

  // Now a document exists beforehand and must survive. A 30 × 30 cover has 2700 samples, which
  // could not hold the 10000 bytes of a grey 100 × 100 secret even at 8 bits each, and without
  // auto-fit that is an error.
  std::ofstream(dir.file("doc.pdf")) << "old";
  s.covers = {cover("a.png", 30, 30)};
  s.auto_fit = false;
  s.secret = noise_image(100, 100, Mode::RGB);
  EXPECT_ERROR(protect(s), "Secret too large for selected bit depth");
  EXPECT_EQ(read_text(dir.file("doc.pdf")), "old");
}

TEST_F(ProtectDocument, of_two_failing_covers_the_first_in_the_list_decides) {
  ProtectSettings s = settings();
  std::ofstream(dir.file("second.png")) << "not an image";
  std::ofstream(dir.file("fourth.png")) << "not one either";
  s.covers = {cover("a.png", 30, 30), dir.file("second.png"), cover("c.png", 30, 30),
              dir.file("fourth.png")};
  // The run is repeated because an answer that depended on which cover happened to fail first need
  // not show in a single run.
  for (int run = 0; run < 5; ++run)
    EXPECT_ERROR(protect(s), "second.png");
  EXPECT_FALSE(fs::exists(dir.file("doc.pdf")));
}

// What the defaults do to the secret is said, page by page; a secret stored as it is gets no
// line.
TEST_F(ProtectDocument, each_changed_secret_is_reported_for_its_page) {
  // At 4 bits the small cover holds at most 40 × 30 × 3 × 4 / 8 = 1800 bytes. The grey secret
  // needs 60 × 50 = 3000, so it is reduced to 45 × 38 = 1710; the big cover holds 45000 and takes
  // it at full size.
  ProtectSettings s = settings();
  s.covers = {cover("big.png", 200, 150), cover("small.png", 40, 30, 2)};
  s.secret = noise_image(60, 50, Mode::RGB, 3);
  s.n_bits = 4;
  EXPECT_EQ(protect(s).notes,
            (std::vector<std::string>{"page 1: secret 60 × 50 RGB stored as 60 × 50 L (grey)",
                                      "page 2: secret 60 × 50 RGB stored as 45 × 38 L "
                                      "(auto-fit, grey)"}));
  s.gray_secret = false;
  Image translucent = noise_image(5, 5, Mode::RGBA, 4);
  // Byte 3 is the alpha of the first pixel. Setting it to 10 makes sure the picture is not fully
  // opaque, whatever the noise gave.
  translucent.pixels()[3] = 10;
  s.secret = translucent;
  EXPECT_EQ(
      protect(s).notes,
      (std::vector<std::string>{"page 1: secret 5 × 5 RGBA stored as 5 × 5 RGB (alpha dropped)",
                                "page 2: secret 5 × 5 RGBA stored as 5 × 5 RGB (alpha dropped)"}));
  // A small secret that is already grey needs neither fitting nor conversion, so even with
  // gray_secret on there is nothing to report.
  s.secret = noise_image(5, 5, Mode::L, 5);
  s.gray_secret = true;
  EXPECT_TRUE(protect(s).notes.empty());
}

TEST_F(ProtectDocument, stealth_pages_with_a_fill_limit_repeat_and_reveal) {
  // The cover holds 120 × 90 × 3 × 2 / 8 = 8100 bytes and the limit of 25 % leaves 2025, so the
  // secret becomes 54 × 36 = 1944 bytes with its 3:2 shape kept.
  ProtectSettings s = settings();
  const std::string path = dir.file("photo.png");
  imageio::save_png(fixtures::photo_image(120, 90), path);
  s.covers = {path, path};
  s.secret = fixtures::photo_image(150, 100, 3);
  s.key = "k";
  s.n_bits = 2;
  s.fill_percent = 25;
  s.embedding = codec::Embedding::stealth;
  s.verify = true;
  const std::vector<std::string> notes = protect(s).notes;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(std::regex_match(notes[0], std::regex("page 1: secret 150 × 100 RGB stored as "
                                                    "54 × 36 L \\(auto-fit, grey, [0-9]+ pixels "
                                                    "balanced by up to ±[12]\\); stealth "
                                                    "embedding, 2[45]\\.[0-9] % of capacity")))
      << notes[0];
  const std::string document = dir.file("doc.pdf");
  const auto pages = pdf::extract_images_from_pdf(document);
  const Image balanced = reveal(document, document, "k", {.n_bits = 2}).secret;
  // Equal settings must give equal pages, so nothing random may enter the embedding. The balanced
  // secret was read before this run replaces the document.
  EXPECT_EQ(pdf::extract_images_from_pdf(protect(s).path), pages);

  // Exact: the secret as the standard embedding stores it, in pages that differ less from the
  // covers than the standard ones.
  s.exact_secret = true;
  protect(s);
  const Image exact = reveal(document, document, "k", {.n_bits = 2}).secret;
  s.embedding = codec::Embedding::standard;
  s.exact_secret = false;
  protect(s);
  // With exact_secret on, stealth must return the very pixels the standard embedding does; only
  // the balanced form may differ, by at most 2 per sample, in line with the ±1 or ±2 of the note.
  EXPECT_EQ(reveal(document, document, "k", {.n_bits = 2}).secret, exact);
  ASSERT_EQ(balanced.pixels().size(), exact.pixels().size());
  EXPECT_NE(balanced, exact);
  for (std::size_t i = 0; i < exact.pixels().size(); ++i)
    ASSERT_LE(std::abs(balanced.pixels()[i] - exact.pixels()[i]), 2) << i;
}

TEST_F(ProtectDocument, progress_reports_every_stage_of_every_page) {
  ProtectSettings s = settings();
  s.covers = {cover("a.png", 30, 20), cover("b.png", 20, 30, 2), cover("c.png", 25, 25, 3)};
  s.secret = noise_image(4, 4, Mode::L);
  std::vector<std::pair<std::size_t, Stage>> seen;
  Control control;
  // Page numbers start at 1, hence the subtraction for the cover. The callback appends to a plain
  // vector, so its calls must not overlap.
  control.progress = [&](const Progress &progress) {
    EXPECT_EQ(progress.pages, 3u);
    EXPECT_EQ(progress.cover, s.covers[progress.page - 1]);
    seen.emplace_back(progress.page, progress.stage);
  };
  protect(s, control);
  ASSERT_EQ(seen.size(), 12u);
  // Stages are collected per page because reports of different pages may be mixed; only the order
  // within a page and the order of the writes are fixed.
  for (std::size_t page = 1; page <= 3; ++page) {
    std::vector<Stage> stages;
    for (const auto &[number, stage] : seen)
      if (number == page)
        stages.push_back(stage);
    EXPECT_EQ(stages,
              (std::vector<Stage>{Stage::load, Stage::prepare, Stage::embed, Stage::write}));
  }
  // Pages are written in order.
  std::vector<std::size_t> written;
  for (const auto &[number, stage] : seen)
    if (stage == Stage::write)
      written.push_back(number);
  EXPECT_EQ(written, (std::vector<std::size_t>{1, 2, 3}));
}

TEST_F(ProtectDocument, a_cancelled_run_writes_nothing_and_keeps_the_old_document) {
  ProtectSettings s = settings();
  s.covers = {cover("a.png", 30, 20), cover("b.png", 20, 30, 2), cover("c.png", 25, 25, 3)};
  std::ofstream(dir.file("doc.pdf")) << "old";
  std::atomic<bool> cancel{false};
  Control control;
  control.cancel = &cancel;
  // The stop is asked from inside the run, once page 2 reports its first stage, so it meets work
  // already begun.
  control.progress = [&](const Progress &progress) {
    if (progress.page == 2)
      cancel = true;
  };
  EXPECT_ERROR(protect(s, control), "cancelled");
  EXPECT_EQ(read_text(dir.file("doc.pdf")), "old");
  // The four entries are the three covers and the old document, which proves that no temporary
  // file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
  cancel = true;
  EXPECT_THROW(protect(s, control), Cancelled);
}

// A reveal asked to stop throws Cancelled, whatever stage it is at: before the document is
// opened, and while the key's order is made for a page.
TEST_F(ProtectDocument, a_cancelled_reveal_stops_with_cancelled) {
  ProtectSettings s = settings();
  s.covers = {cover("a.png", 600, 400)};
  s.secret = noise_image(20, 10, Mode::RGB, 3);
  s.key = "k";
  const std::string path = protect(s).path;
  std::atomic<bool> cancel{true};
  RevealSettings asked;
  asked.cancel = &cancel;
  EXPECT_THROW(reveal(path, path, "k", asked), Cancelled);
  // The missing file gives Cancelled and not an error about reading it, so the flag must be looked
  // at before the document is opened.
  EXPECT_THROW(reveal(dir.file("missing.pdf"), "missing.pdf", "k", asked), Cancelled);

  cancel = false;
  std::thread stopper([&cancel] { cancel = true; });
  try {
    reveal(path, path, "k", asked); // may finish before the stop: then it gives the secret
  } catch (const Cancelled &) {
  }
  // The thread must be joined before the flag is cleared; a late stopper would set it again and
  // end the last reveal.
  stopper.join();
  cancel = false;
  EXPECT_EQ(reveal(path, path, "k", asked).secret.width(), 20);
}

// A logo placed before the protected page hides it from a plain reveal; a search finds it and
// says where. A first image stored as JPEG gets the likely cause added.
TEST_F(ProtectDocument, a_search_finds_the_secret_behind_other_images) {
  const Image secret = noise_image(6, 5, Mode::L, 7);
  const Image page = codec::encode_stego(noise_image(40, 30, Mode::RGB, 8), secret, "k", 2);
  const Image logo = noise_image(8, 8, Mode::RGB, 9);
  // In the documents built here the first object has the number of pages plus 3: two pages start
  // at 5, one page at 4 and three pages at 6. Names on a page must follow that count.
  const std::string path = dir.file("overlaid.pdf");
  std::ofstream(path, std::ios::binary) << fixtures::pdf_pages(
      {"/Logo 5 0 R", "/Fm0 6 0 R"},
      {fixtures::pdf_image(logo), fixtures::pdf_form("/Im0 7 0 R"), fixtures::pdf_image(page)});
  // A plain reveal tries the first image only, here the logo of page 1, so the right key and depth
  // still fail.
  EXPECT_ERROR_OF(codec::WrongKey, reveal(path, path, "k", {.n_bits = 2}),
                  "Wrong key, bit depth, or corrupted data");
  const Revealed found = reveal(path, path, "k", {.n_bits = 0, .search = true});
  EXPECT_EQ(found.secret, secret);
  EXPECT_EQ(found.n_bits, 2);
  EXPECT_EQ(pdf::location_text(found.where), "page 2 form /Fm0 image /Im0");
  EXPECT_ERROR_OF(codec::WrongKey, reveal(path, path, "other key", {.n_bits = 0, .search = true}),
                  "Wrong key, bit depth, or corrupted data (none of the 2 images of '" + path +
                      "' holds a secret for this key and bit depth)");
  // A key that is not UTF-8 is reported as such; counting the images as tried without success
  // would hide the real cause.
  EXPECT_ERROR(reveal(path, path, "\xff", {.n_bits = 0, .search = true}),
               "the key is not valid UTF-8 text");

  // Even at quality 100 the JPEG steps change low bits, so the secret is gone although the picture
  // looks the same.
  const std::string photo = dir.file("photo.pdf");
  std::ofstream(photo, std::ios::binary) << fixtures::pdf_pages(
      {"/Im0 4 0 R"},
      {fixtures::pdf_stream("/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace "
                            "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                            fixtures::text_of(imageio::encode_jpeg(page, 100)))});
  EXPECT_ERROR_OF(codec::WrongKey, reveal(photo, photo, "k", {.n_bits = 2}),
                  "Wrong key, bit depth, or corrupted data (the page image is stored as JPEG, "
                  "which destroys hidden data)");
}

// A search meets images whose data fails: one too short for its declared size gets no key order,
// and the order started for one that only looks whole is stopped for the next size.
TEST_F(ProtectDocument, a_search_passes_over_images_whose_data_fails) {
  // The secret sits in the third image, so the search reaches it only if neither of the two
  // failures before it ends the run.
  const Image secret = noise_image(6, 5, Mode::L, 7);
  const Image page = codec::encode_stego(noise_image(40, 30, Mode::RGB, 8), secret, "k", 1);
  const std::string rgb = "/Type /XObject /Subtype /Image /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 /Filter /FlateDecode ";
  // These bytes are not a zlib stream: the first is 0, while zlib needs 8 in its low four bits.
  // Decoding fails, yet deflate can expand about 1032 to 1, so 20000 bytes could pass for the
  // 18,000,000 that 3000 × 2000 RGB needs.
  std::string noise(20000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = char(i * 2654435761U >> 24);
  // The first image declares 13000 × 13000 × 3 = 507,000,000 bytes but its data unpacks to 390000,
  // which is ten rows.
  const std::string path = dir.file("damaged.pdf");
  std::ofstream(path, std::ios::binary) << fixtures::pdf_pages(
      {"/Im0 6 0 R", "/Im0 7 0 R", "/Im0 8 0 R"},
      {fixtures::pdf_stream(rgb + "/Width 13000 /Height 13000",
                            fixtures::zlib(std::string(390000, '\0'))),
       fixtures::pdf_stream(rgb + "/Width 3000 /Height 2000", noise), fixtures::pdf_image(page)});
  const Revealed found = reveal(path, path, "k", {.n_bits = 1, .search = true});
  EXPECT_EQ(found.secret, secret);
  EXPECT_EQ(pdf::location_text(found.where), "page 3 image /Im0");
}

// What exiftool reads of a document's XMP metadata, as JSON.
nlohmann::json xmp_of(const std::string &path) {
  const std::string command = "exiftool -j -XMP:all '" + path + "' 2>/dev/null";
  std::string text;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      text.append(buffer, n);
    pclose(pipe);
  }
  // exiftool prints an array with one object per file, hence the first element. If it gives no
  // output, parsing the empty text throws and the test fails.
  return nlohmann::json::parse(text).at(0);
}

// The "human viewing only" choice is said where crawlers read it: the XMP reservation of text
// and data mining. The four information entries stay as they are.
TEST_F(ProtectDocument, the_reservation_of_data_mining_is_machine_readable) {
  ProtectSettings s = settings();
  s.covers = {cover("a.png", 30, 20)};
  // The ampersand, angle brackets and quotes have a meaning in XML, so they come back unchanged
  // only if the packet escapes them.
  s.author = "Ann & <Bo>";
  s.title = "Notes \"1\"";
  const std::string path = protect(s).path;
  const auto xmp = xmp_of(path);
  EXPECT_EQ(xmp["Title"], s.title);
  EXPECT_EQ(xmp["Creator"], s.author);
  EXPECT_EQ(xmp["Producer"], "Kavlen " KAVLEN_VERSION);
  EXPECT_EQ(xmp["Reservation"], 1);
  EXPECT_EQ(xmp["DataMining"], "http://ns.useplus.org/ldf/vocab/DMI-PROHIBITED");
  // A proper date and time with its offset.
  EXPECT_TRUE(std::regex_match(xmp["CreateDate"].get<std::string>(),
                               std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << xmp["CreateDate"];
  EXPECT_EQ(pdf::extract_images_from_pdf(path).size(), 1u);

  // What XML cannot carry is left out of the packet, which stays whole; text that is not UTF-8
  // is refused before anything is written.
  s.title = "Line\r\x01 two\xef\xbf\xbe";
  // The control character 1 and U+FFFE are dropped, while the carriage return, which XML allows,
  // is kept.
  EXPECT_EQ(xmp_of(protect(s).path)["Title"], "Line\r two");
  // The three letters before the bad byte take offsets 0 to 2, so it is reported at 3.
  s.author = "Caf\xe9";
  EXPECT_ERROR(protect(s), "not valid UTF-8 (bad byte at offset 3)");
  s.author = "Ann";

  s.no_ai_training = false;
  const auto allowed = xmp_of(protect(s).path);
  EXPECT_FALSE(allowed.contains("Reservation"));
  EXPECT_FALSE(allowed.contains("DataMining"));
  EXPECT_EQ(allowed["Producer"], "Kavlen " KAVLEN_VERSION);
}

TEST_F(ProtectDocument, an_input_is_never_the_output) {
  ProtectSettings s = settings();
  // The file holds PNG data under a .pdf name, so the refusal must come from the path and not from
  // the content.
  const std::string secret = cover("secret.pdf", 10, 10, 9); // an image named like a document
  s.covers = {cover("a.png", 30, 20)};
  s.output_name = "secret.pdf";
  s.secret_path = secret;
  s.secret = noise_image(2, 2, Mode::L);
  EXPECT_ERROR(protect(s), "output '" + dir.file("secret.pdf") + "' is one of the inputs");
  s.secret_path.reset();
  // A hard link is the same file under another name, so comparing path texts would miss it; the
  // check has to see that both names lead to one file.
  fs::create_hard_link(s.covers[0], dir.file("linked.pdf"));
  s.output_name = "linked";
  EXPECT_ERROR(protect(s), "is one of the inputs");
  // The link's relative target is looked up from the link's own folder, so it leads to the cover
  // a.png.
  fs::create_symlink("a.png", dir.file("link.pdf"));
  s.output_name = "link.pdf";
  EXPECT_ERROR(protect(s), "is one of the inputs");
  // After the refused runs the cover still has its first pixels, so the refusal came before
  // anything was written over it.
  EXPECT_EQ(imageio::load_image(s.covers[0]).image, noise_image(30, 20, Mode::RGB));
}

} // namespace
} // namespace kavlen::protect
