#include "app_support.hpp"
#include "core/png.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QTabWidget>

#include <filesystem>

namespace kavlen::test {
namespace {

using app::App;

class DecodeTab : public testing::Test {
public:
  std::string image_file(const std::string &name, const Image &image) {
    const std::string path = folder.file(name);
    save_png(image, path);
    return path;
  }

  // Writes a document through the ENCODE tab: one page per cover, each carrying the secret
  // unfitted, with the given key and bit depth.
  std::string write_document(const std::string &name, const std::vector<Image> &covers,
                             const std::optional<Image> &secret, const QString &key = "",
                             int n_bits = 1) {
    std::vector<std::string> paths;
    for (const Image &cover : covers)
      paths.push_back(image_file(name + std::to_string(paths.size()) + ".png", cover));
    window.dialogs.file_lists.push_back(paths);
    button(app.enc, "Load Cover Images")->click();
    if (secret) {
      window.dialogs.files.push_back(image_file(name + "-secret.png", *secret));
      button(app.enc, "Load Secret")->click();
    }
    app.auto_fit->setChecked(false);
    app.max_dim->button(0)->setChecked(true);
    app.key->setText(key);
    app.bits->button(n_bits)->setChecked(true);
    app.output_dir->setText(QString::fromStdString(folder.path().string()));
    app.output_name->setText(QString::fromStdString(name));
    button(app.enc, "GENERATE PROTECTED PDF FILE with Kavlen")->click();
    EXPECT_TRUE(std::filesystem::exists(folder.file(name + ".pdf"))) << name;
    return folder.file(name + ".pdf");
  }

  void choose_document(std::optional<std::string> path) {
    window.dialogs.files.push_back(std::move(path));
    button(app.dec, "Load PDF containing a secret message")->click();
  }
  void press_decode() { button(app.dec, "DECODE")->click(); }

  TempDir folder;
  Window window;
  App &app = *window.app;
};

TEST_F(DecodeTab, starts_with_its_widgets_and_defaults) {
  EXPECT_NE(label(app.dec, QString::fromUtf8("Private Key to SHA‑256 hash check")), nullptr);
  EXPECT_NE(label(app.dec, "Bit Depth"), nullptr);
  EXPECT_TRUE(app.dkey->text().isEmpty());
  app.dkey->setText("key");
  EXPECT_EQ(app.dkey->displayText(), "***");
  EXPECT_EQ(app.dbits->checkedId(), 1);
  for (int n_bits = 1; n_bits <= 4; ++n_bits)
    EXPECT_EQ(app.dbits->button(n_bits)->text(), QString::number(n_bits) + " bit(s)");
  EXPECT_TRUE(app.decode_main->pixmap().isNull());
  EXPECT_TRUE(app.decode_main->text().isEmpty());
  EXPECT_TRUE(app.dec_secret->pixmap().isNull());
  EXPECT_FALSE(app.pdf);
}

TEST_F(DecodeTab, widgets_stand_in_order_centred_or_left) {
  window.root.resize(900, 2000);
  window.root.show();
  app.notebook->setCurrentWidget(app.dec);
  settle();
  const auto rect = [&](const QWidget *widget) {
    return QRect(widget->mapTo(app.dec, QPoint(0, 0)), widget->size());
  };
  const int middle = app.dec->width() / 2;
  const QWidget *centred[] = {button(app.dec, "Load PDF containing a secret message"),
                              button(app.dec, "DECODE"), app.decode_main,
                              app.dec_secret->parentWidget()};
  for (const QWidget *each : centred)
    EXPECT_LE(std::abs(rect(each).center().x() - middle), 1);
  const QWidget *left[] = {label(app.dec, QString::fromUtf8("Private Key to SHA‑256 hash check")),
                           app.dkey, label(app.dec, "Bit Depth"), app.dbits->button(1),
                           app.dbits->button(4)};
  for (const QWidget *each : left)
    EXPECT_EQ(rect(each).x(), 0);
  EXPECT_LT(rect(centred[0]).bottom(), rect(left[0]).top());
  EXPECT_LT(rect(left[4]).bottom(), rect(centred[1]).top());
  const int digit = app.dkey->fontMetrics().horizontalAdvance('0');
  EXPECT_GE(app.dkey->width(), 30 * digit);
  EXPECT_LT(app.dkey->width(), 31 * digit + 20);

  // The separator spans the tab with 16 px above it and 8 px below.
  const QFrame *separator = nullptr;
  for (const QFrame *each : app.dec->findChildren<QFrame *>())
    if (each->frameShape() == QFrame::HLine)
      separator = each;
  ASSERT_NE(separator, nullptr);
  EXPECT_EQ(rect(separator).width(), app.dec->width());
  EXPECT_EQ(rect(separator).top() - rect(app.dec_secret->parentWidget()).bottom() - 1, 16);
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
    CerrCapture errors;
    press_decode();
    EXPECT_EQ(errors.text(), "");
    EXPECT_EQ(picture_size(app.decode_main), c.page);
    EXPECT_EQ(picture_size(app.dec_secret), c.shown_secret);
    EXPECT_EQ(app.dec_secret->pixmap().toImage().isGrayscale(), c.secret.mode() == Mode::L);
  }
}

struct FailureCase {
  const char *name;
  void (*arrange)(DecodeTab &);
  const char *words;
};

class DecodeFailure : public DecodeTab, public testing::WithParamInterface<FailureCase> {};

// After a successful decode, a failed one leaves both previews as they were.
TEST_P(DecodeFailure, leaves_both_previews_untouched) {
  choose_document(write_document("good", {noise_image(90, 60, Mode::RGB, 1)},
                                 noise_image(12, 10, Mode::L, 2), "key", 2));
  app.dkey->setText("key");
  app.dbits->button(2)->setChecked(true);
  press_decode();
  const qint64 page = picture_id(app.decode_main);
  const qint64 secret = picture_id(app.dec_secret);
  ASSERT_FALSE(app.decode_main->pixmap().isNull());

  GetParam().arrange(*this);
  CerrCapture errors;
  press_decode();
  EXPECT_EQ(picture_id(app.decode_main), page);
  EXPECT_EQ(picture_id(app.dec_secret), secret);
  EXPECT_EQ(errors.text().rfind("Exception in callback: Error: ", 0), 0u) << errors.text();
  EXPECT_NE(errors.text().find(GetParam().words), std::string::npos) << errors.text();
}

INSTANTIATE_TEST_SUITE_P(
    app, DecodeFailure,
    testing::Values(
        FailureCase{"wrong_key", [](DecodeTab &t) { t.app.dkey->setText("key "); },
                    "Wrong key, bit depth, or corrupted data"},
        FailureCase{"wrong_bit_depth",
                    [](DecodeTab &t) { t.app.dbits->button(1)->setChecked(true); },
                    "Wrong key, bit depth, or corrupted data"},
        FailureCase{"cancelled_choice", [](DecodeTab &t) { t.choose_document(std::nullopt); },
                    "no document chosen"},
        FailureCase{"not_a_pdf",
                    [](DecodeTab &t) {
                      t.choose_document(t.image_file("page.png", noise_image(9, 9, Mode::RGB)));
                    },
                    "page.png"},
        FailureCase{"pdf_without_images",
                    [](DecodeTab &t) { t.choose_document(t.write_document("empty", {}, {})); },
                    "no image"}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(DecodeTab, decode_before_any_choice_fails_clearly) {
  CerrCapture errors;
  press_decode();
  EXPECT_EQ(errors.text(), "Exception in callback: Error: no document chosen: press \"Load PDF "
                           "containing a secret message\" first\n");
  EXPECT_TRUE(app.decode_main->pixmap().isNull());
  EXPECT_TRUE(app.dec_secret->pixmap().isNull());
}

TEST_F(DecodeTab, choosing_stores_the_path_even_a_cancel_and_shows_it_nowhere) {
  choose_document("/some/where/doc.pdf");
  EXPECT_EQ(app.pdf, "/some/where/doc.pdf");
  for (const QLabel *each : app.dec->findChildren<QLabel *>())
    EXPECT_FALSE(each->text().contains("doc.pdf"));
  choose_document(std::nullopt);
  EXPECT_EQ(app.pdf, "");
}

} // namespace
} // namespace kavlen::test
