/*
 * Drives the encoding tab as a user would: it queues answers for the file dialogs, presses buttons
 * or drops files, and reads back the widgets and the fields of the application object. Loading
 * runs in the background, so a test presses, waits for the work to finish, and only then checks
 * previews, summaries and the status line. The images are small generated files in a temporary
 * folder, and text files stand in for unreadable ones. Further tests check the defaults, fonts,
 * order of widgets and widths of the form.
 */
#include "app_support.hpp"
#include "imageio/load.hpp"
#include "imageio/png.hpp"
#include "protect/protect.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace kavlen::test {
namespace {

using app::App;

QString u8(const char *text) { return QString::fromUtf8(text); }

// Only direct children of the preview count, so labels nested deeper would be left out; the sizes
// come in the order of the child list, and no thumbnails give an empty vector.
std::vector<QSize> thumbnail_sizes(const App &app) {
  std::vector<QSize> sizes;
  for (const QLabel *each :
       app.cover_preview->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
    sizes.push_back(picture_size(each));
  return sizes;
}

std::vector<QString> captions(const QButtonGroup *group) {
  std::vector<QString> texts;
  for (const QAbstractButton *each : group->buttons())
    texts.push_back(each->text());
  return texts;
}

class EncodeTab : public testing::Test {
protected:
  // A PNG file of the given size and mode in the temporary folder.
  std::string image_file(const std::string &name, int width, int height, Mode mode = Mode::RGB) {
    std::string path = folder.file(name);
    // The seed follows from the size, 20 × 7 + 10 = 150 for a 20 by 10 image, so repeated runs ask
    // for the same noise.
    imageio::save_png(noise_image(width, height, mode, std::uint32_t(width * 7 + height)), path);
    return path;
  }
  std::string text_file(const std::string &name) {
    std::string path = folder.file(name);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the path is handed out. The name may end in .png; the content still makes reading
    // fail.
    std::ofstream(path) << "not an image";
    return path;
  }

  // Presses the button and waits for what it started in the background.
  void press(const char *caption) {
    button(app.enc, caption)->click();
    finish_work(app);
  }

  void choose_covers(std::vector<std::string> paths) {
    // The answer has to be queued before the click, which opens the dialog that takes it. An empty
    // list plays a cancelled dialog.
    window.dialogs.file_lists.push_back(std::move(paths));
    button(app.enc, "Load Cover Images")->click();
    finish_work(app);
  }

  // Declared before window, so it is destroyed after it and the files last as long as the
  // application that reads them.
  TempDir folder;
  Window window;
  App &app = *window.app;
};

TEST_F(EncodeTab, starts_with_its_defaults) {
  EXPECT_TRUE(app.cover_box->toPlainText().isEmpty());
  EXPECT_TRUE(thumbnail_sizes(app).empty());
  EXPECT_TRUE(app.secret_info->text().isEmpty());
  EXPECT_TRUE(app.wm_info->text().isEmpty());
  EXPECT_TRUE(app.secret_preview->pixmap().isNull());
  EXPECT_TRUE(app.wm_preview->pixmap().isNull());

  const char *anchors[] = {"Top‑Left",     "Top‑Center",  "Top‑Right",     "Center‑Left", "Center",
                           "Center‑Right", "Bottom‑Left", "Bottom‑Center", "Bottom‑Right"};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(app.wm_positions[i]->text(), u8(anchors[i]));
    // The anchors run row by row, so index 7 is the middle of the bottom row, the one box ticked
    // at the start.
    EXPECT_EQ(app.wm_positions[i]->isChecked(), i == 7) << anchors[i];
  }
  EXPECT_TRUE(app.key->text().isEmpty());
  // The button ids are the values themselves: id 1 is one bit here, and id 1024 is the limit of
  // 1024 further down.
  EXPECT_EQ(app.bits->checkedId(), 1);
  EXPECT_EQ(captions(app.bits),
            (std::vector<QString>{"1 bit(s)", "2 bit(s)", "3 bit(s)", "4 bit(s)"}));
  EXPECT_TRUE(app.auto_fit->isChecked());
  EXPECT_EQ(app.auto_fit->text(),
            "Auto-fit secret (cover and secret need to have same dimensions)");
  EXPECT_TRUE(app.gray_secret->isChecked());
  EXPECT_EQ(app.gray_secret->text(), "Grayscale secret (recommanded to preserve quality and size)");
  EXPECT_EQ(app.max_dim->checkedId(), 1024);
  EXPECT_EQ(captions(app.max_dim), (std::vector<QString>{"Keep original", "1024", "720"}));
  EXPECT_TRUE(app.author->text().isEmpty());
  EXPECT_TRUE(app.title->text().isEmpty());
  EXPECT_EQ(app.output_name->text(), "final_output.pdf");
  EXPECT_TRUE(app.no_ai_training->isChecked());
  EXPECT_EQ(app.no_ai_training->text(), u8("Human viewing only – No AI training permitted."));
}

TEST_F(EncodeTab, shows_its_texts_in_their_fonts) {
  struct Case {
    const char *text;
    const char *family; // null: the default font
    int point_size;
    bool bold;
  };
  const Case cases[] = {
      {"Priavte Key to Steganographic Obfuscation", "Helvetica", 12, true},
      {"seed a deterministic pseudo‑random permutation to shuffle the order in which pixel "
       "channels are modified.",
       nullptr, 0, false},
      {"To maintain pixel ordering of the secret (visible to machines and extractable), leave "
       "private key empty.",
       "Helvetica", 12, true},
      {"Steg Bit Depth (number of least significant bits to be swaped)", nullptr, 0, false},
      {"Dimension Limit", nullptr, 0, false},
      {"Watermark Placement", "Helvetica", 11, true},
      {"Author", nullptr, 0, false},
      {"Note", nullptr, 0, false},
      {"Output Location", "Helvetica", 11, true},
  };
  for (const Case &c : cases) {
    QLabel *found = label(app.enc, u8(c.text));
    ASSERT_NE(found, nullptr) << c.text;
    // Rows without a family leave their point size of 0 unused; boldness is compared for every
    // row.
    if (c.family) {
      EXPECT_EQ(found->font().family(), c.family) << c.text;
      EXPECT_EQ(found->font().pointSize(), c.point_size) << c.text;
    }
    EXPECT_EQ(found->font().bold(), c.bold) << c.text;
  }
  EXPECT_NE(label(app.enc, QString::fromStdString("Date: " + protect::local_date())), nullptr);
  std::vector<QString> frames;
  for (const QGroupBox *each : app.enc->findChildren<QGroupBox *>())
    frames.push_back(each->title());
  EXPECT_EQ(frames, (std::vector<QString>{"Secret Image", "Watermark Image", "metadata.txt"}));
  for (const char *caption : {"Load Cover Images", "Load Secret", "Load Watermark", "Browse",
                              "GENERATE PROTECTED PDF FILE with Kavlen"})
    EXPECT_NE(button(app.enc, caption), nullptr);
}

TEST_F(EncodeTab, widgets_stand_in_their_order_down_the_tab) {
  window.root.resize(700, 2000);
  window.root.show();
  settle();
  // Each row of the form is represented by one widget, as widgets side by side would fail the
  // strict comparison of top against previous bottom.
  const QWidget *order[] = {button(app.enc, "Load Cover Images"),
                            app.cover_box,
                            button(app.enc, "Load Secret"),
                            button(app.enc, "Load Watermark"),
                            label(app.enc, "Priavte Key to Steganographic Obfuscation"),
                            app.key,
                            label(app.enc, "Steg Bit Depth (number of least significant bits "
                                           "to be swaped)"),
                            app.bits->button(4),
                            app.auto_fit,
                            app.gray_secret,
                            app.max_dim->button(720),
                            app.author,
                            app.title,
                            app.no_ai_training,
                            app.output_name,
                            app.output_dir,
                            button(app.enc, "GENERATE PROTECTED PDF FILE with Kavlen")};
  // Starting at -1 lets the first widget stand at the very top, y = 0.
  int previous_bottom = -1;
  for (const QWidget *each : order) {
    ASSERT_NE(each, nullptr);
    const int top = each->mapTo(app.enc, QPoint(0, 0)).y();
    EXPECT_GT(top, previous_bottom) << each->metaObject()->className();
    // This is the last pixel row inside the widget: one at y = 10 with height 20 ends at 29, so a
    // neighbour starting at 30 still counts as below it.
    previous_bottom = top + each->height() - 1;
  }
  // Anchored to the left, the entries keep their widths in characters.
  const int digit = app.key->fontMetrics().horizontalAdvance('0');
  // The entry must hold 30 digits; the upper bound leaves less than one more digit plus 20 px for
  // frame and margins.
  EXPECT_GE(app.key->width(), 30 * digit);
  EXPECT_LT(app.key->width(), 31 * digit + 20);
  EXPECT_GE(app.author->width(), 40 * digit);
  EXPECT_EQ(app.author->width(), app.output_name->width());
}

TEST_F(EncodeTab, key_entry_masks_every_character) {
  // The © takes two bytes in UTF-8 but is one character, so four asterisks show that characters
  // are masked, not bytes.
  app.key->setText("a b©");
  EXPECT_EQ(app.key->displayText(), "****");
  EXPECT_EQ(app.key->text(), "a b©");
}

// Return in the key field starts nothing: generating writes, and may replace, a file, so it waits
// for its own button.
TEST_F(EncodeTab, return_in_the_key_field_does_nothing) {
  app.output_dir->setText(QString::fromStdString(folder.path().string()));
  // The window has to be active before the focus is set, so that the keys reach the field under
  // the conditions of real typing.
  show_active(window.root);
  app.key->setFocus();
  QTest::keyClicks(app.key, "key");
  QTest::keyClick(app.key, Qt::Key_Return);
  settle();
  // An idle application, no dialog, no file and an empty status together rule out a run that
  // started, failed or already finished.
  EXPECT_FALSE(app.busy());
  EXPECT_TRUE(window.dialogs.shown.empty());
  EXPECT_FALSE(std::filesystem::exists(folder.file("final_output.pdf")));
  EXPECT_EQ(status_text(app.enc_status), "");
  EXPECT_EQ(app.key->text(), "key");
}

TEST_F(EncodeTab, cover_box_is_three_lines_high_with_a_scroll_bar_when_it_holds_more) {
  window.root.show();
  settle();
  EXPECT_EQ(app.cover_box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  const int line = app.cover_box->fontMetrics().lineSpacing();
  // The frame is drawn on both sides and holds no text, so it is taken off twice before the height
  // is measured in lines.
  const int inner = app.cover_box->height() - 2 * app.cover_box->frameWidth();
  EXPECT_GE(inner, 3 * line);
  EXPECT_LT(inner, 4 * line);
  EXPECT_FALSE(app.cover_box->verticalScrollBar()->isVisible());
  choose_covers({image_file("a.png", 20, 10)}); // five lines
  EXPECT_TRUE(app.cover_box->verticalScrollBar()->isVisible());
  // The same inner height as before loading: the longer list scrolls and does not push the rest of
  // the form down.
  EXPECT_EQ(app.cover_box->height() - 2 * app.cover_box->frameWidth(), inner);
}

TEST_F(EncodeTab, cover_box_lists_covers_but_takes_no_typing) {
  choose_covers({image_file("a.png", 20, 10)});
  // The listing is kept as it was before the keys, so typed letters and a deletion by Backspace
  // would both show as a difference.
  const QString listed = app.cover_box->toPlainText();
  show_active(window.root);
  app.cover_box->setFocus();
  QTest::keyClicks(app.cover_box, "typed");
  QTest::keyClick(app.cover_box, Qt::Key_Backspace);
  EXPECT_EQ(app.cover_box->toPlainText(), listed);
}

TEST_F(EncodeTab, loading_covers_lists_them_with_summaries_and_thumbnails) {
  const std::string photo = image_file("photo.png", 800, 600);
  const std::string wide = image_file("wide.png", 1000, 250, Mode::L);
  const std::string small = image_file("small.png", 50, 30, Mode::RGBA);
  window.dialogs.file_lists.push_back({photo, wide, small});
  button(app.enc, "Load Cover Images")->click();
  // Listed in the background: the paths are taken at once, the listing follows.
  EXPECT_EQ(app.covers, (std::vector<std::string>{photo, wide, small}));
  EXPECT_TRUE(app.busy());
  EXPECT_FALSE(app.enc->isEnabled());
  finish_work(app);
  EXPECT_TRUE(app.enc->isEnabled());

  EXPECT_EQ(app.covers, (std::vector<std::string>{photo, wide, small}));
  EXPECT_EQ(app.cover_box->toPlainText(),
            u8("photo.png\n  Format: PNG\n  Mode: RGB\n  Size: 800 × 600\n  DPI: N/A\n"
               "wide.png\n  Format: PNG\n  Mode: L\n  Size: 1000 × 250\n  DPI: N/A\n"
               "small.png\n  Format: PNG\n  Mode: RGBA\n  Size: 50 × 30\n  DPI: N/A\n"));
  // Pictures are scaled to a width of 100 with their proportions kept, 800 × 600 giving 100 × 75
  // and 1000 × 250 giving 100 × 25, while the 50 × 30 one is not enlarged.
  EXPECT_EQ(thumbnail_sizes(app),
            (std::vector<QSize>{QSize(100, 75), QSize(100, 25), QSize(50, 30)}));

  // A new choice replaces the list; a cancelled one forgets it.
  choose_covers({wide});
  EXPECT_EQ(app.covers, std::vector<std::string>{wide});
  EXPECT_TRUE(app.cover_box->toPlainText().startsWith("wide.png\n"));
  // One cover takes five lines, the name and four properties, each ended by a newline; ten would
  // mean that the old list had been added to.
  EXPECT_EQ(app.cover_box->toPlainText().count('\n'), 5);
  EXPECT_EQ(thumbnail_sizes(app), std::vector<QSize>{QSize(100, 25)});

  choose_covers({});
  EXPECT_TRUE(app.covers.empty());
  EXPECT_TRUE(app.cover_box->toPlainText().isEmpty());
  EXPECT_TRUE(thumbnail_sizes(app).empty());
}

TEST_F(EncodeTab, thumbnails_stand_in_one_row_cut_off_at_the_window_edge) {
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i)
    many.push_back(image_file("cover" + std::to_string(i) + ".png", 200, 100 + 10 * i));
  window.root.show();
  window.root.resize(700, 900);
  choose_covers(many);
  // The twelve thumbnails need more room than this, so an unchanged width shows that they do not
  // stretch the window.
  EXPECT_EQ(window.root.width(), 700);
  const auto labels =
      app.cover_preview->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(labels.size(), 12);
  EXPECT_EQ(labels.front()->x(), 5);
  // Each label starts 100 px of picture and a 10 px gap after the one before it.
  for (qsizetype i = 1; i < labels.size(); ++i)
    EXPECT_EQ(labels[i]->x(), labels[i - 1]->x() + 100 + 10);
  // The last one starts at 5 + 11 × 110 = 1215, past the edge of a preview inside a 700 px window.
  EXPECT_GT(labels.back()->x(), app.cover_preview->width());
}

TEST_F(EncodeTab, an_unreadable_cover_stops_the_listing_but_every_path_is_kept) {
  const std::string first = image_file("first.png", 40, 20);
  const std::string broken = text_file("broken.png");
  const std::string last = image_file("last.png", 30, 30);
  CerrCapture errors;
  // The broken file stands in the middle, so the result tells stopping apart from skipping:
  // skipping would list last.png as well.
  choose_covers({first, broken, last});

  // The paths are taken from the dialog before anything is read, so a failed listing does not
  // shorten them.
  EXPECT_EQ(app.covers, (std::vector<std::string>{first, broken, last}));
  EXPECT_TRUE(app.cover_box->toPlainText().startsWith("first.png\n"));
  EXPECT_FALSE(app.cover_box->toPlainText().contains("broken.png"));
  EXPECT_EQ(thumbnail_sizes(app), std::vector<QSize>{QSize(40, 20)});
  expect_failure_shown(app.enc_status, errors, "broken.png");

  // GENERATE agrees with the list: it stops at that cover, naming it, and writes nothing.
  app.output_dir->setText(QString::fromStdString(folder.path().string()));
  // A second capture, so the message from generating is checked apart from the one the listing
  // left.
  CerrCapture generate_errors;
  press("GENERATE PROTECTED PDF FILE with Kavlen");
  expect_failure_shown(app.enc_status, generate_errors, "cannot read image '" + broken + "'");
  EXPECT_FALSE(std::filesystem::exists(folder.file("final_output.pdf")));
}

// Where the thumbnails run out of room, the status line tells how many covers were chosen, and
// that the form goes on below.
TEST_F(EncodeTab, a_listing_says_how_many_covers_were_chosen) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i)
    paths.push_back(image_file("c" + std::to_string(i) + ".png", 20, 10));
  choose_covers(paths);
  EXPECT_EQ(status_text(app.enc_status),
            "12 cover(s) chosen, one page each; the form goes on below, down to GENERATE.");
}

TEST_F(EncodeTab, loading_a_secret_keeps_it_whole_and_shows_its_summary) {
  struct Case {
    int width, height;
    Mode mode;
    const char *summary;
    QSize preview;
  };
  const Case cases[] = {
      {50, 30, Mode::L, "Format: PNG\nMode: L\nSize: 50 × 30\nDPI: N/A", QSize(50, 30)},
      {1000, 250, Mode::RGBA, "Format: PNG\nMode: RGBA\nSize: 1000 × 250\nDPI: N/A",
       QSize(120, 30)},
  };
  for (const Case &c : cases) {
    // Both rounds write the same file name, so the second also shows that a new load reads the
    // file again.
    const std::string path = image_file("secret.png", c.width, c.height, c.mode);
    window.dialogs.files.push_back(path);
    // Read in the background, with the tab disabled meanwhile.
    button(app.enc, "Load Secret")->click();
    EXPECT_TRUE(app.busy());
    EXPECT_FALSE(app.enc->isEnabled());
    EXPECT_EQ(status_text(app.enc_status), "Loading the secret");
    finish_work(app);
    EXPECT_TRUE(app.enc->isEnabled());
    ASSERT_TRUE(app.secret);
    // Compared with a fresh read of the file: the stored secret has the full size, and only the
    // preview is reduced, 1000 × 250 to 120 × 30.
    EXPECT_EQ(*app.secret, imageio::load_image(path).image);
    EXPECT_EQ(app.secret_info->text(), u8(c.summary));
    EXPECT_EQ(picture_size(app.secret_preview), c.preview);
  }
}

TEST_F(EncodeTab, an_unreadable_or_cancelled_secret_changes_nothing) {
  window.dialogs.files.push_back(image_file("secret.png", 60, 40));
  press("Load Secret");
  // Image, text and picture are copied after a good load, as the reference that both later
  // attempts must leave untouched.
  const Image loaded = *app.secret;
  const QString info = app.secret_info->text();
  const qint64 picture = picture_id(app.secret_preview);

  CerrCapture errors;
  window.dialogs.files.push_back(text_file("notes.txt"));
  press("Load Secret"); // unreadable
  EXPECT_EQ(*app.secret, loaded);
  EXPECT_EQ(app.secret_info->text(), info);
  EXPECT_EQ(picture_id(app.secret_preview), picture);
  expect_failure_shown(app.enc_status, errors, "notes.txt");
  // The path of a secret changes only when the file could be read, so image and path keep
  // belonging together.
  EXPECT_EQ(app.secret_path, folder.file("secret.png"));

  // No file is queued for this press, which is how the dialog answers as cancelled.
  press("Load Secret"); // cancelled
  EXPECT_EQ(*app.secret, loaded);
  EXPECT_EQ(picture_id(app.secret_preview), picture);
}

TEST_F(EncodeTab, loading_a_watermark_keeps_its_path_and_shows_its_summary) {
  window.root.show();
  window.root.resize(900, 600); // room for a photograph's summary beside the grid
  settle();
  const QCheckBox *corner = app.wm_positions[0];
  // Taken relative to the tab after the layout has settled; a summary that pushed the grid aside
  // would change this point once the watermark is loaded.
  const QPoint grid = corner->mapTo(app.enc, QPoint(0, 0));
  const std::string path = image_file("mark.png", 1000, 250, Mode::RGBA);
  window.dialogs.files.push_back(path);
  press("Load Watermark");
  settle();
  EXPECT_EQ(corner->mapTo(app.enc, QPoint(0, 0)), grid) << "the placement grid stays where it is";
  EXPECT_EQ(app.watermark, path);
  EXPECT_EQ(app.wm_info->text(), u8("Format: PNG\nMode: RGBA\nSize: 1000 × 250\nDPI: N/A"));
  EXPECT_EQ(picture_size(app.wm_preview), QSize(120, 30));
  // No line of the summary breaks, however narrow the window.
  EXPECT_GE(app.wm_info->minimumSizeHint().width(),
            app.wm_info->fontMetrics().horizontalAdvance(u8("Size: 1000 × 250")));
}

// In a window of the minimum width, with a watermark and a secret loaded, every control stands
// inside the page: it never scrolls sideways and cuts nothing off.
TEST_F(EncodeTab, the_form_is_never_wider_than_its_page) {
  window.root.show();
  window.root.resize(700, 500);
  auto *page = app.notebook->widget(0)->findChild<QScrollArea *>();
  // A moderate, a very wide and a very tall picture. The secret gets the sides swapped, so each
  // round puts opposite shapes into the two previews, for instance 4000 × 30 beside 30 × 4000.
  for (const QSize size : {QSize(300, 100), QSize(4000, 30), QSize(100, 4000)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window.dialogs.files.push_back(image_file("mark.png", size.width(), size.height(), Mode::RGBA));
    press("Load Watermark");
    window.dialogs.files.push_back(image_file("secret.png", size.height(), size.width()));
    press("Load Secret");
    settle();
    EXPECT_TRUE(page->verticalScrollBar()->isVisible());
    EXPECT_EQ(app.enc->width(), page->viewport()->width());
    // A scroll bar with a maximum of 0 has nowhere to go, so the page cannot move sideways.
    EXPECT_EQ(page->horizontalScrollBar()->maximum(), 0);
    // Hidden widgets have no meaningful place, and thumbnails are left out because their row is
    // meant to be cut off at the edge.
    for (const QWidget *each : app.enc->findChildren<QWidget *>()) {
      // A line edit sizes the buttons of its actions (the key's show/hide) itself.
      if (!each->isVisible() || app.cover_preview->isAncestorOf(each) ||
          qobject_cast<const QLineEdit *>(each->parentWidget()))
        continue;
      // Mapping x = width gives the column just past the widget, so a value equal to the width of
      // the tab still means that it fits.
      const int right = each->mapTo(app.enc, QPoint(each->width(), 0)).x();
      EXPECT_LE(right, app.enc->width()) << each->metaObject()->className();
      // Fitting is not enough: a layout can also make room by pressing a widget below the width
      // its content needs.
      EXPECT_GE(each->width(), each->minimumSizeHint().width()) << "squeezed: " << right;
    }
  }
  // A summary with a size of three digits has the width of its longest line, unbroken.
  window.dialogs.files.push_back(image_file("mark.png", 300, 100, Mode::RGBA));
  press("Load Watermark");
  settle();
  EXPECT_GE(app.wm_info->width(), app.wm_info->minimumSizeHint().width());
}

TEST_F(EncodeTab, an_unreadable_watermark_is_chosen_while_the_old_summary_stays) {
  const std::string good = image_file("mark.png", 50, 30, Mode::RGBA);
  window.dialogs.files.push_back(good);
  press("Load Watermark");
  const QString info = app.wm_info->text();
  const qint64 picture = picture_id(app.wm_preview);

  CerrCapture errors;
  const std::string broken = text_file("mark.txt");
  window.dialogs.files.push_back(broken);
  press("Load Watermark");
  // Unlike the secret, the watermark is kept as a path, set before the file is read, so it names
  // the broken file while summary and picture still belong to the good one.
  EXPECT_EQ(app.watermark, broken);
  EXPECT_EQ(app.wm_info->text(), info);
  EXPECT_EQ(picture_id(app.wm_preview), picture);
  expect_failure_shown(app.enc_status, errors, "mark.txt");

  press("Load Watermark"); // cancelled
  EXPECT_EQ(app.watermark, broken);
}

TEST_F(EncodeTab, browsing_replaces_the_folder_text_unless_cancelled) {
  // The slash and the trailing space would reveal a cancelled dialog that trimmed or normalised
  // the text.
  app.output_dir->setText("typed/by hand ");
  button(app.enc, "Browse")->click(); // cancelled
  EXPECT_EQ(app.output_dir->text(), "typed/by hand ");
  window.dialogs.folders.push_back(folder.path().string());
  button(app.enc, "Browse")->click();
  EXPECT_EQ(app.output_dir->text().toStdString(), folder.path().string());
}

TEST_F(EncodeTab, dropped_files_load_where_they_are_dropped) {
  const std::string a = image_file("a.png", 40, 30), b = image_file("b.png", 30, 40);
  // Mouse and drop events of a scrolling widget arrive at its viewport, so the drop is aimed there
  // and not at the box.
  QWidget *cover_list = app.cover_box->viewport();
  QWidget *secret_area = nullptr, *watermark_area = nullptr;
  // The group boxes are found by their titles; a changed title leaves a null pointer, which the
  // assertion after the loop catches before it is used.
  for (QGroupBox *each : app.enc->findChildren<QGroupBox *>()) {
    if (each->title() == "Secret Image")
      secret_area = each;
    if (each->title() == "Watermark Image")
      watermark_area = each;
  }
  ASSERT_TRUE(secret_area && watermark_area);

  // Dropped in the order b, a, so the checks below also show that the order is kept and not
  // sorted.
  EXPECT_TRUE(drop_files(cover_list, {b, a}));
  // This must come before the wait, while the covers are still being listed.
  EXPECT_FALSE(drop_files(secret_area, {a})) << "not while the tab is busy";
  finish_work(app);
  EXPECT_EQ(app.covers, (std::vector<std::string>{b, a}));
  EXPECT_TRUE(app.cover_box->toPlainText().startsWith("b.png\n"));
  EXPECT_EQ(thumbnail_sizes(app).size(), 2u);

  EXPECT_TRUE(drop_files(secret_area, {a}));
  finish_work(app);
  ASSERT_TRUE(app.secret);
  EXPECT_EQ(app.secret->width(), 40);
  EXPECT_EQ(app.secret_path, a);
  EXPECT_EQ(app.secret_info->text(), u8("Format: PNG\nMode: RGB\nSize: 40 × 30\nDPI: N/A"));
  EXPECT_TRUE(drop_files(watermark_area, {b}));
  // Checked before the work has finished: the path is set at the drop, the preview only after
  // reading.
  EXPECT_EQ(app.watermark, b);
  finish_work(app);
  EXPECT_EQ(picture_size(app.wm_preview), QSize(30, 40));

  // One image only for the secret and the watermark, and files only, anywhere.
  EXPECT_FALSE(drop_files(secret_area, {b, a}));
  EXPECT_FALSE(drop_urls(cover_list, {QUrl("https://example.org/c.png")}));
  EXPECT_FALSE(drop_urls(watermark_area, {}));
  // All three fields still hold the earlier drops, so a refused drop changes nothing.
  EXPECT_EQ(app.secret_path, a);
  EXPECT_EQ(app.watermark, b);
  EXPECT_EQ(app.covers.size(), 2u);

  CerrCapture errors;
  // The drop itself is accepted, since the content is looked at only in the background; the
  // failure shows once that work ends, and the earlier secret stays.
  EXPECT_TRUE(drop_files(secret_area, {text_file("notes.txt")}));
  finish_work(app);
  expect_failure_shown(app.enc_status, errors, "notes.txt");
  EXPECT_EQ(app.secret_path, a);
}

} // namespace
} // namespace kavlen::test
