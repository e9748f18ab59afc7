/*
 * Drives the app's DECODE tab through its real widgets and checks what the user would see:
 * previews, status line, Save button and text on the error stream. Test documents are made by
 * pressing the buttons of the ENCODE tab, so a decode covers the round trip from cover and secret
 * images through a PDF and back. File dialogs are scripted: a test queues an answer in
 * window.dialogs and then clicks the button that asks for it. Decoding runs in the background, so
 * results can be checked only after finish_work, while checks placed before it see the tab at
 * work. Failed decodes are compared with an earlier good one, because they must keep the old
 * previews yet leave nothing to save.
 */
#include "app/status_line.hpp"
#include "app_support.hpp"
#include "imageio/png.hpp"
#include "pdf/reader.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kavlen::test {
namespace {

using app::App;
using app::suggested_secret_path;

// The members are public because the captureless lambdas in the FailureCase table work on the
// fixture from outside the class.
class DecodeTab : public testing::Test {
public:
  std::string image_file(const std::string &name, const Image &image) {
    std::string path = folder.file(name);
    imageio::save_png(image, path);
    return path;
  }

  // Writes a document through the ENCODE tab: one page per cover, each carrying the secret
  // unfitted, with the given key and bit depth.
  std::string write_document(const std::string &name, const std::vector<Image> &covers,
                             const std::optional<Image> &secret, const QString &key = "",
                             int n_bits = 1) {
    // Covers are numbered by the paths gathered so far, so the name "large" gives large0.png and
    // large1.png. An empty list of covers is allowed and yields a PDF without images, which the
    // pdf_without_images case relies on.
    std::vector<std::string> paths;
    for (const Image &cover : covers)
      paths.push_back(image_file(name + std::to_string(paths.size()) + ".png", cover));
    // The answer has to be queued before the click, since the click is what opens the dialog.
    window.dialogs.file_lists.push_back(paths);
    button(app.enc, "Load Cover Images")->click();
    finish_work(app);
    // Without a secret, the Load Secret step is just skipped; nothing here unloads one that an
    // earlier call loaded.
    if (secret) {
      // The secret's file gets the very name that DECODE later proposes for saving: "good" gives
      // good-secret.png beside good.pdf. The save tests depend on this clash.
      window.dialogs.files.push_back(image_file(name + "-secret.png", *secret));
      button(app.enc, "Load Secret")->click();
      finish_work(app);
    }
    // A test may write several documents through the same window, so the options below are set on
    // each call and not left at what the last call chose. The robust mark is not among them: its
    // box keeps the state the test gave it.
    app.auto_fit->setChecked(false);
    app.max_dim->button(0)->setChecked(true);
    app.key->setText(key);
    app.bits->button(n_bits)->setChecked(true);
    app.output_dir->setText(QString::fromStdString(folder.path().string()));
    app.output_name->setText(QString::fromStdString(name));
    button(app.enc, "GENERATE PROTECTED PDF FILE with Kavlen")->click();
    finish_work(app);
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
    // can't be used in a function that returns a string.
    EXPECT_TRUE(std::filesystem::exists(folder.file(name + ".pdf"))) << name;
    return folder.file(name + ".pdf");
  }

  void choose_document(std::optional<std::string> path) {
    // nullopt plays a user who cancels the dialog. The list is shared with Load Secret, so a
    // document must be fully written, and its secret's entry used up, before its own path is
    // queued.
    window.dialogs.files.push_back(std::move(path));
    // No finish_work here: the choice is stored by the click itself, and the file is not read
    // until DECODE.
    button(app.dec, "Load PDF containing a secret message")->click();
  }
  void press_decode() {
    // Tests that look at the tab while it works click the button themselves, since this helper
    // returns only when the work is over.
    button(app.dec, "DECODE")->click();
    finish_work(app);
  }
  // A document with one page that carries `secret` under the key "key" at 2 bits, chosen, and
  // the tab's key and depth set to match.
  void choose_good_document(const Image &secret) {
    // write_document runs first, as the argument, so the queue holds only the PDF's path when the
    // load button is clicked. The page is 90 by 60, a size later tests look for in the preview.
    choose_document(write_document("good", {noise_image(90, 60, Mode::RGB, 1)}, secret, "key", 2));
    app.dkey->setText("key");
    app.dbits->button(2)->setChecked(true);
  }

  // Members are destroyed in reverse order, so the window goes before the folder whose files it
  // was given. The reference to the app must come after the window it is taken from.
  TempDir folder;
  Window window;
  App &app = *window.app;
};

TEST_F(DecodeTab, starts_with_its_widgets_and_defaults) {
  // The hyphen in the label is the non-breaking one, hence fromUtf8; a plain hyphen would not
  // match.
  EXPECT_NE(label(app.dec, QString::fromUtf8("Private Key to SHA‑256 hash check")), nullptr);
  EXPECT_NE(label(app.dec, "Bit Depth"), nullptr);
  EXPECT_TRUE(app.dkey->text().isEmpty());
  app.dkey->setText("key");
  // The field shows one star for each of the three characters typed, while text() would still give
  // the key.
  EXPECT_EQ(app.dkey->displayText(), "***");
  EXPECT_EQ(app.dbits->checkedId(), 1);
  // The button ids are the bit depths themselves, 1 to 4, which is why other tests can write
  // button(2) for 2 bits.
  for (int n_bits = 1; n_bits <= 4; ++n_bits)
    EXPECT_EQ(app.dbits->button(n_bits)->text(), QString::number(n_bits) + " bit(s)");
  EXPECT_TRUE(app.decode_main->pixmap().isNull());
  EXPECT_TRUE(app.decode_main->text().isEmpty());
  EXPECT_TRUE(app.dec_secret->pixmap().isNull());
  // Before any choice the path is unset. That differs from a cancelled dialog, which stores an
  // empty string, though DECODE reports both as no document chosen.
  EXPECT_FALSE(app.pdf);
}

TEST_F(DecodeTab, widgets_stand_in_order_centred_or_left) {
  // The window is tall enough to give the column room, and the tab is shown and brought to the
  // front before any geometry is read, since Qt lays out hidden pages late.
  window.root.resize(900, 2000);
  window.root.show();
  app.notebook->setCurrentIndex(1);
  settle();
  // Positions are mapped into the tab's own coordinates, so widgets nested in different parents
  // can be compared.
  const auto rect = [&](const QWidget *widget) {
    return QRect(widget->mapTo(app.dec, QPoint(0, 0)), widget->size());
  };
  const int middle = app.dec->width() / 2;
  const QWidget *centred[] = {button(app.dec, "Load PDF containing a secret message"),
                              button(app.dec, "DECODE"), app.decode_main,
                              app.dec_secret->parentWidget()};
  // One pixel of slack allows for whole-number rounding: a widget 100 px wide at x 400 in a 900 px
  // tab has its centre at (400 + 499) / 2 = 449, while the middle is 450.
  for (const QWidget *each : centred)
    EXPECT_LE(std::abs(rect(each).center().x() - middle), 1);
  const QWidget *left[] = {label(app.dec, QString::fromUtf8("Private Key to SHA‑256 hash check")),
                           app.dkey, label(app.dec, "Bit Depth"), app.dbits->button(1),
                           app.dbits->button(4)};
  for (const QWidget *each : left)
    EXPECT_EQ(rect(each).x(), 0);
  EXPECT_LT(rect(centred[0]).bottom(), rect(left[0]).top());
  EXPECT_LT(rect(left[4]).bottom(), rect(centred[1]).top());
  // The field has room for 30 digits, plus less than one digit and 20 px for its frame and
  // margins. With 8 px digits, that means a width from 240 to 267.
  const int digit = app.dkey->fontMetrics().horizontalAdvance('0');
  EXPECT_GE(app.dkey->width(), 30 * digit);
  EXPECT_LT(app.dkey->width(), 31 * digit + 20);

  // The separator spans the tab with 16 px above it and 8 px below.
  const QFrame *separator = nullptr;
  // QLabel is itself a QFrame, so the search also returns the labels; the line shape picks out the
  // separator.
  for (const QFrame *each : app.dec->findChildren<QFrame *>())
    if (each->frameShape() == QFrame::HLine)
      separator = each;
  ASSERT_NE(separator, nullptr);
  EXPECT_EQ(rect(separator).width(), app.dec->width());
  // Save secret… stands centred under the secret preview, 6 px below it.
  const QWidget *save = button(app.dec, "Save secret…");
  EXPECT_LE(std::abs(rect(save).center().x() - middle), 1);
  // QRect::bottom() is the last row inside the widget, so the gap needs one more subtracted. A box
  // at y 10 with height 20 ends at 29, and a button at 36 gives 36 - 29 - 1 = 6.
  EXPECT_EQ(rect(save).top() - rect(app.dec_secret->parentWidget()).bottom() - 1, 6);
  EXPECT_EQ(rect(separator).top() - rect(save).bottom() - 1, 16);
  const QLabel *appeal = nullptr;
  for (const QLabel *each : app.dec->findChildren<QLabel *>())
    if (each->text().startsWith("If you use Kavlen"))
      appeal = each;
  ASSERT_NE(appeal, nullptr);
  EXPECT_EQ(rect(appeal).top() - rect(separator).bottom() - 1, 8);
}

TEST_F(DecodeTab, decoding_shows_the_page_and_the_secret_within_their_boxes) {
  struct Case {
    const char *name;
    std::vector<Image> covers;
    Image secret;
    QString key;
    int n_bits;
    QSize page, shown_secret;
  };
  // The large page is the first of two covers, 600 by 300, scaled to 400 by 200, and its 300 by
  // 150 secret shrinks to 250 by 125. The small pictures are shown at their own size, never
  // enlarged. Both cases run in one window, so the second also shows that a new decode replaces
  // the old previews.
  const Case cases[] = {
      {"large",
       {noise_image(600, 300, Mode::RGB, 1), noise_image(400, 400, Mode::RGB, 2)},
       noise_image(300, 150, Mode::L, 3),
       " spaced key ",
       1,
       QSize(400, 200),
       QSize(250, 125)},
      {"small",
       {noise_image(50, 30, Mode::RGB, 4)},
       noise_image(10, 8, Mode::RGB, 5),
       "",
       3,
       QSize(50, 30),
       QSize(10, 8)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    choose_document(write_document(c.name, c.covers, c.secret, c.key, c.n_bits));
    app.dkey->setText(c.key);
    app.dbits->button(c.n_bits)->setChecked(true);
    // Capturing starts after the document is written, so only output from the decode counts.
    CerrCapture errors;
    press_decode();
    EXPECT_EQ(errors.text(), "");
    EXPECT_EQ(picture_size(app.decode_main), c.page);
    EXPECT_EQ(picture_size(app.dec_secret), c.shown_secret);
    // A greyscale secret must come back grey and a colour one in colour.
    EXPECT_EQ(app.dec_secret->pixmap().toImage().isGrayscale(), c.secret.mode() == Mode::L);
  }
}

struct FailureCase {
  const char *name;
  void (*arrange)(DecodeTab &);
  const char *words;
  // It is joined straight onto the words, so a hint that goes on in the same sentence begins with
  // its own punctuation.
  const char *hint; // what the status line adds to the report's line
};

// Each row spoils one thing after a good decode, and its arrange function runs between the two
// presses of DECODE.
class DecodeFailure : public DecodeTab, public testing::WithParamInterface<FailureCase> {};

// After a successful decode, a failed one leaves both previews as they were, and says so; there
// is no secret to save then.
TEST_P(DecodeFailure, leaves_both_previews_untouched) {
  choose_good_document(noise_image(12, 10, Mode::L, 2));
  press_decode();
  const qint64 page = picture_id(app.decode_main);
  const qint64 secret = picture_id(app.dec_secret);
  // Without a picture here, the comparisons below could pass by matching one empty preview with
  // another.
  ASSERT_FALSE(app.decode_main->pixmap().isNull());

  GetParam().arrange(*this);
  CerrCapture errors;
  press_decode();
  EXPECT_EQ(picture_id(app.decode_main), page);
  EXPECT_EQ(picture_id(app.dec_secret), secret);
  expect_failure_shown(
      app.dec_status, errors, GetParam().words,
      GetParam().hint +
          std::string("\nThe previews shown are from the last decode that succeeded."));
  EXPECT_FALSE(button(app.dec, "Save secret…")->isEnabled());
}

// The key "key " differs from the right one only by a trailing space, so keys must not be trimmed.
// Only a wrong depth with the right key earns a hint; when the key is wrong too, there is no depth
// to name.
INSTANTIATE_TEST_SUITE_P(
    app, DecodeFailure,
    testing::Values(FailureCase{"wrong_key", [](DecodeTab &tab) { tab.app.dkey->setText("key "); },
                                "Wrong key, bit depth, or corrupted data", ""},
                    // The key is right: the depth that holds the secret is named.
                    FailureCase{"wrong_bit_depth",
                                [](DecodeTab &tab) { tab.app.dbits->button(1)->setChecked(true); },
                                "Wrong key, bit depth, or corrupted data",
                                "; a secret was found at bit depth 2: choose 2 and press DECODE"},
                    FailureCase{"wrong_key_and_bit_depth",
                                [](DecodeTab &tab) {
                                  tab.app.dkey->setText("other");
                                  tab.app.dbits->button(4)->setChecked(true);
                                },
                                "Wrong key, bit depth, or corrupted data", ""},
                    FailureCase{"cancelled_choice",
                                [](DecodeTab &tab) { tab.choose_document(std::nullopt); },
                                "no document chosen", ""},
                    FailureCase{"not_a_pdf",
                                [](DecodeTab &tab) {
                                  // The failure has to name the file, here a PNG offered as a PDF.
                                  tab.choose_document(
                                      tab.image_file("page.png", noise_image(9, 9, Mode::RGB)));
                                },
                                "page.png", ""},
                    FailureCase{"pdf_without_images",
                                [](DecodeTab &tab) {
                                  // The dialog for covers returns an empty list, so the PDF is
                                  // written with no page image for DECODE to read.
                                  tab.choose_document(tab.write_document("empty", {}, {}));
                                },
                                "no image", ""}),
    [](const testing::TestParamInfo<FailureCase> &param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(DecodeTab, decode_before_any_choice_fails_clearly) {
  CerrCapture errors;
  press_decode();
  EXPECT_EQ(errors.text(), "Exception in callback: Error: no document chosen: press \"Load PDF "
                           "containing a secret message\" first\n");
  EXPECT_EQ(status_text(app.dec_status),
            "Error: no document chosen: press \"Load PDF containing a secret "
            "message\" first");
  EXPECT_TRUE(app.decode_main->pixmap().isNull());
  EXPECT_TRUE(app.dec_secret->pixmap().isNull());
}

TEST_F(DecodeTab, choosing_stores_the_path_even_a_cancel_and_shows_it_nowhere) {
  // No such file is needed, since choosing only records the path.
  choose_document("/some/where/doc.pdf");
  EXPECT_EQ(app.pdf, "/some/where/doc.pdf");
  for (const QLabel *each : app.dec->findChildren<QLabel *>())
    EXPECT_FALSE(each->text().contains("doc.pdf"));
  choose_document(std::nullopt);
  EXPECT_EQ(app.pdf, "");
}

TEST_F(DecodeTab, return_in_the_key_field_decodes) {
  choose_good_document(noise_image(12, 10, Mode::RGB, 2));
  show_active(window.root);
  app.notebook->setCurrentIndex(1);
  app.dkey->setFocus();
  // Return takes the place of the DECODE click, so the test waits with finish_work itself.
  QTest::keyClick(app.dkey, Qt::Key_Return);
  finish_work(app);
  EXPECT_EQ(picture_size(app.dec_secret), QSize(12, 10));
}

// In a short window, the revealed secret comes into view with its Save button below it.
TEST_F(DecodeTab, a_decode_scrolls_the_secret_into_view) {
  // The page and secret previews are 400 and 200 px high, together more than the 500 px window, so
  // the secret can't be in view unless the tab scrolls. The default empty key and 1 bit match the
  // tab's defaults, so neither is set.
  choose_document(write_document("tall", {noise_image(400, 400, Mode::RGB, 1)},
                                 noise_image(200, 200, Mode::L, 2)));
  window.root.show();
  window.root.resize(700, 500);
  app.notebook->setCurrentIndex(1);
  press_decode();
  const QWidget *viewport = app.dec->parentWidget();
  const QWidget *shown[] = {app.dec_secret, button(app.dec, "Save secret…")};
  for (const QWidget *each : shown) {
    // Mapping into the viewport takes the scroll position into account, so a widget scrolled out
    // of sight falls outside its rectangle.
    const QRect place(each->mapTo(viewport, QPoint(0, 0)), each->size());
    EXPECT_TRUE(viewport->rect().contains(place)) << place.y() << " in " << viewport->height();
  }
}

TEST_F(DecodeTab, a_document_is_decoded_in_the_background) {
  choose_good_document(noise_image(12, 10, Mode::RGB, 2));
  QAbstractButton *save = button(app.dec, "Save secret…");
  // A bare click, with no wait, lets the next checks see the decode while it runs.
  button(app.dec, "DECODE")->click();
  EXPECT_TRUE(app.busy());
  EXPECT_FALSE(app.dec->isEnabled());
  EXPECT_TRUE(app.enc->isEnabled()) << "the other tab goes on working";
  EXPECT_EQ(status_text(app.dec_status), "Decoding the document");
  EXPECT_FALSE(app.dec_status->progress()->isHidden());
  EXPECT_FALSE(app.dec_status->cancel_button()->isHidden());
  finish_work(app);
  EXPECT_TRUE(app.dec->isEnabled());
  EXPECT_EQ(status_text(app.dec_status), "The page carries no robust mark of this key.");
  EXPECT_EQ(picture_size(app.dec_secret), QSize(12, 10));
  EXPECT_EQ(picture_size(app.decode_main), QSize(90, 60));
  EXPECT_TRUE(save->isEnabled());

  // Save secret… waits from the moment the next decode starts; the failure arrives the same way,
  // later, and leaves the previews.
  const qint64 secret = picture_id(app.dec_secret);
  app.dkey->setText("other key");
  CerrCapture errors;
  button(app.dec, "DECODE")->click();
  EXPECT_FALSE(save->isEnabled());
  finish_work(app);
  expect_failure_shown(app.dec_status, errors, "Wrong key, bit depth, or corrupted data",
                       "\nThe previews shown are from the last decode that succeeded.");
  EXPECT_EQ(picture_id(app.dec_secret), secret);
  // A button also counts as disabled while its tab is, so the check is repeated once the work has
  // ended.
  EXPECT_FALSE(save->isEnabled());
}

TEST_F(DecodeTab, a_cancelled_decode_shows_nothing_new) {
  choose_good_document(noise_image(12, 10, Mode::RGB, 2));
  CerrCapture errors;
  button(app.dec, "DECODE")->click();
  // The cancel comes before finish_work, while the decode still counts as running. No decode came
  // before it, so the preview must stay empty.
  app.dec_status->cancel_button()->click();
  finish_work(app);
  EXPECT_EQ(status_text(app.dec_status), "Decoding cancelled.");
  EXPECT_FALSE(status_is_red(app.dec_status));
  EXPECT_EQ(errors.text(), "") << "a cancel is no failure";
  EXPECT_TRUE(app.dec_secret->pixmap().isNull());
  EXPECT_FALSE(button(app.dec, "Save secret…")->isEnabled());
}

TEST_F(DecodeTab, save_secret_writes_the_last_revealed_secret_as_png) {
  QAbstractButton *save = button(app.dec, "Save secret…");
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());

  const Image secret = noise_image(14, 9, Mode::RGB, 4);
  choose_good_document(secret);
  press_decode();
  EXPECT_TRUE(save->isEnabled());
  // The focus follows the page to the secret, away from the key it scrolled out of view.
  EXPECT_EQ(app.root->focusWidget(), save);
  // A failed decode afterwards leaves the previews, but nothing to save: the secret shown is not
  // what was asked for.
  app.dkey->setText("wrong");
  {
    // The capture keeps the expected report out of the test's output and ends with this block.
    CerrCapture errors;
    press_decode();
  }
  EXPECT_FALSE(save->isEnabled());
  app.dkey->setText("key");
  press_decode();

  const std::string saved = folder.file("kept.png");
  window.dialogs.save_files.push_back(saved);
  save->click();
  // Beside the document and named after it, but good-secret.png is the secret ENCODE loaded.
  EXPECT_EQ(window.dialogs.suggested_names,
            std::vector<std::string>{folder.file("good-secret-2.png")});
  std::ifstream file(saved, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  // The file must match the encoder's output for the original image byte for byte, so the pixels
  // have survived the trip through the PDF unchanged.
  EXPECT_EQ(bytes, imageio::encode_png(secret));
  EXPECT_EQ(status_text(app.dec_status), "Secret saved to " + saved);

  // A cancelled dialog writes nothing; the document itself is never overwritten.
  save->click();
  // No answer is left in the queue, which counts as a cancel; the earlier line about the saved
  // file is cleared as well.
  EXPECT_EQ(status_text(app.dec_status), "");
  const std::string document = folder.file("good.pdf");
  const auto size = std::filesystem::file_size(document);
  window.dialogs.save_files.push_back(document);
  CerrCapture errors;
  save->click();
  expect_failure_shown(app.dec_status, errors, "is one of the inputs");
  EXPECT_EQ(std::filesystem::file_size(document), size);
}

// The copy of a secret is never proposed, nor allowed, over the original loaded on ENCODE.
TEST(save_secret, the_proposed_name_is_beside_the_document_and_never_the_loaded_secret) {
  // The extension is replaced by "-secret.png", and a name without extension or folder works too.
  // If the result is the loaded secret, a number is added: a.pdf would give a-secret.png, which is
  // taken, so a-secret-2.png is proposed.
  EXPECT_EQ(suggested_secret_path("/photos/album.pdf", std::nullopt), "/photos/album-secret.png");
  EXPECT_EQ(suggested_secret_path("album", std::nullopt), "album-secret.png");
  EXPECT_EQ(suggested_secret_path("/p/a.pdf", std::string("/p/a-secret.png")), "/p/a-secret-2.png");
}

TEST_F(DecodeTab, save_secret_never_replaces_the_secret_loaded_on_encode) {
  choose_good_document(noise_image(14, 9, Mode::RGB, 4));
  press_decode();
  const std::string original = folder.file("good-secret.png");
  // The refusal below means something only if this file really is the one ENCODE has loaded.
  ASSERT_EQ(app.secret_path, original);
  const auto size = std::filesystem::file_size(original);
  window.dialogs.save_files.push_back(original);
  CerrCapture errors;
  button(app.dec, "Save secret…")->click();
  expect_failure_shown(app.dec_status, errors, "is one of the inputs");
  EXPECT_EQ(std::filesystem::file_size(original), size);
}

TEST_F(DecodeTab, says_whether_the_page_carries_the_keys_robust_mark) {
  // ENCODE's box makes it with the key, and needs one.
  EXPECT_FALSE(app.recipient->isEnabled());
  // The key field is still empty here, so generating must stop with a message and not make a mark
  // without a key.
  app.robust_mark->setChecked(true);
  EXPECT_TRUE(app.recipient->isEnabled());
  app.recipient->setText("77");
  window.dialogs.file_lists.push_back({image_file("plain.png", fixtures::photo_image(64, 48))});
  button(app.enc, "Load Cover Images")->click();
  finish_work(app);
  CerrCapture errors;
  button(app.enc, "GENERATE PROTECTED PDF FILE with Kavlen")->click();
  finish_work(app);
  EXPECT_EQ(status_text(app.enc_status),
            "Error: The robust mark is made with the key: type one first.");

  const std::string marked = write_document("marked", {fixtures::photo_image(320, 240, 3)},
                                            noise_image(12, 10, Mode::RGB, 2), "key", 2);
  choose_document(marked);
  app.dkey->setText("key");
  app.dbits->button(2)->setChecked(true);
  press_decode();
  EXPECT_EQ(status_text(app.dec_status),
            "The page carries this key's robust mark, for recipient 77.");

  // The page one level brighter and made into a document of its own: the secret is gone, the
  // mark is not, and that is said under the failure.
  Image page = pdf::extract_images_from_pdf(marked).front();
  // Adding one changes the lowest bit of each value below 255, which ruins what the low bits hold:
  // 100 becomes 101, and 103 becomes 104. The cap keeps 255 from wrapping round to 0.
  for (std::uint8_t &value : page.pixels())
    value = std::uint8_t(std::min(255, value + 1));
  // With the box off, the new document gets no fresh mark, so a mark found in it can only have
  // come from the pixels of the first. The copy is also written with an empty key, while DECODE
  // still holds "key" at 2 bits.
  app.robust_mark->setChecked(false);
  choose_document(write_document("copy", {page}, std::nullopt));
  press_decode();
  const std::string shown = status_text(app.dec_status);
  EXPECT_NE(shown.find("Error: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nThe page carries this key's robust mark, for recipient 77.\n"),
            std::string::npos)
      << shown;
}

TEST_F(DecodeTab, a_file_dropped_on_the_tab_is_chosen) {
  const std::string document =
      write_document("dropped", {noise_image(30, 20, Mode::RGB, 1)}, noise_image(5, 4, Mode::L, 2));
  EXPECT_TRUE(drop_files(app.dec, {document}));
  EXPECT_EQ(app.pdf, document);
  // Two files at once, or a web address, are refused and leave the earlier choice in place.
  EXPECT_FALSE(drop_files(app.dec, {document, document}));
  EXPECT_FALSE(drop_urls(app.dec, {QUrl("https://example.org/doc.pdf")}));
  EXPECT_EQ(app.pdf, document);
  // The key field passes a drop on to the tab.
  EXPECT_TRUE(drop_files(app.dkey, {folder.file("other.pdf")}));
  EXPECT_EQ(app.pdf, folder.file("other.pdf"));
  // other.pdf was never written, so the drop is accepted without reading it and the decode is what
  // fails. The preview stays empty, as nothing was decoded before.
  press_decode();
  EXPECT_TRUE(app.decode_main->pixmap().isNull());
}

} // namespace
} // namespace kavlen::test
