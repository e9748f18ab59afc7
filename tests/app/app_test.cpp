/*
 * Tests the application from its window arithmetic up to the built program. Most tests open a
 * Window with scripted dialogs, act on it through clicks, keys or App's own methods, and read the
 * widgets back. Loading, decoding and the like run in the background, so finish_work has to come
 * between such an action and the checks on its result; settle does the same for layout. The
 * geometry, callback and worker tests need no window, and the last test runs the program as a
 * separate process.
 */
#include "app/app.hpp"
#include "app/callback.hpp"
#include "app/status_line.hpp"
#include "app_support.hpp"
#include "core/error.hpp"
#include "imageio/png.hpp"
#include "protect/protect.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kavlen::test {
namespace {

using app::App;
using app::Geometry;

// A geometry as the window's size and place are written: "640x918+640+54".
std::string geometry_text(const Geometry &geometry) {
  return std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + "+" +
         std::to_string(geometry.x) + "+" + std::to_string(geometry.y);
}

TEST(app, geometry_is_computed_from_the_screen) {
  struct Case {
    int screen_width, screen_height;
    const char *text;
  };
  // The numbers agree with a width of a third of the screen and a height of 85 %, fractions
  // dropped, centred across and a twentieth down. For 1366 × 768 that is 455 wide, 652 high (from
  // 652.8), x 455 (half of the 911 left over) and y 38 (from 38.4).
  const Case cases[] = {{1920, 1080, "640x918+640+54"},
                        {2560, 1440, "853x1224+853+72"},
                        {3840, 2160, "1280x1836+1280+108"},
                        {1366, 768, "455x652+455+38"}};
  for (const Case &c : cases)
    EXPECT_EQ(geometry_text(app::window_geometry(c.screen_width, c.screen_height)), c.text)
        << c.screen_width << "x" << c.screen_height;
}

TEST(window, geometry_fits_the_screens_free_area) {
  struct Case {
    const char *name;
    Geometry screen;
    Geometry available;
    Geometry expected;
    Geometry minimum;
  };
  // At 1024 × 600 the computed width of 341 is widened to 700; from x 341 the window would end at
  // 1041, so x becomes 1024 − 700 = 324. At 960 × 540 the height of 459 is raised to 500. With 683
  // × 384 free, the minimum itself gives way and the window takes the whole area.
  const Case cases[] = {
      // Where the computed place fits, it stays, widened to 700.
      {"1920x1080", {1920, 1080}, {1920, 1080, 0, 0}, {700, 918, 640, 54}, {700, 500}},
      {"1366x768", {1366, 768}, {1366, 768, 0, 0}, {700, 652, 455, 38}, {700, 500}},
      {"1366x768 with a top panel",
       {1366, 768},
       {1366, 736, 0, 32},
       {700, 652, 455, 38},
       {700, 500}},
      {"1280x800", {1280, 800}, {1280, 800, 0, 0}, {700, 680, 427, 40}, {700, 500}},
      // Too far right: moved left into the screen.
      {"800x600", {800, 600}, {800, 600, 0, 0}, {700, 510, 100, 30}, {700, 500}},
      {"1024x600 with a bottom panel",
       {1024, 600},
       {1024, 552, 0, 0},
       {700, 510, 324, 30},
       {700, 500}},
      // Scale factor 2 halves the screen in logical pixels.
      {"1920x1080 at scale 2", {960, 540}, {960, 540, 0, 0}, {700, 500, 260, 27}, {700, 500}},
      {"1366x768 at scale 2", {683, 384}, {683, 384, 0, 0}, {683, 384, 0, 0}, {683, 384}},
      // A second screen to the right of the first.
      {"second screen",
       {1280, 1024, 1920, 0},
       {1280, 1024, 1920, 0},
       {700, 870, 2347, 51},
       {700, 500}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Geometry fitted = app::fitted_window_geometry(c.screen, c.available);
    EXPECT_EQ(geometry_text(fitted), geometry_text(c.expected));
    const Geometry minimum = app::minimum_window_size(c.available);
    EXPECT_EQ(minimum.width, c.minimum.width);
    EXPECT_EQ(minimum.height, c.minimum.height);
  }
}

// Run once more at scale factor 2 (app_app_test_scaled), where the offscreen screen is 400 × 300.
TEST(window, is_placed_inside_its_screen_and_never_smaller_than_its_minimum) {
  Window window;
  const QScreen *screen = window.root.screen();
  const QRect free = screen->availableGeometry();
  const QRect whole = screen->geometry();
  const Geometry available{free.width(), free.height(), free.x(), free.y()};
  // Computed from the screen the test runs on, so the test holds at both scale factors. The check
  // that the free area contains the window does not depend on this function and would catch an
  // error in it.
  const Geometry expected =
      app::fitted_window_geometry({whole.width(), whole.height(), whole.x(), whole.y()}, available);
  EXPECT_EQ(window.root.geometry(), QRect(expected.x, expected.y, expected.width, expected.height));
  EXPECT_TRUE(free.contains(window.root.geometry()))
      << "screen " << free.width() << "x" << free.height();
  const Geometry minimum = app::minimum_window_size(available);
  EXPECT_EQ(window.root.minimumSize(), QSize(minimum.width, minimum.height));

  // Smaller than the minimum both ways on purpose: Qt holds a resize to the minimum size, so the
  // window must end up exactly there.
  window.root.resize(300, 200);
  EXPECT_EQ(window.root.size(), QSize(minimum.width, minimum.height));
}

// Run once more at scale factor 2: every preview keeps its size in logical pixels and has as
// many device pixels as the image gives, up to the screen's ratio.
TEST(window, previews_are_drawn_with_the_screens_device_pixels) {
  TempDir folder;
  const std::string wide = folder.file("wide.png"), small = folder.file("small.png");
  // One image is larger than twice its previews and the other smaller than its previews' limits.
  // The first shows that extra device pixels are used, the second that a picture is not enlarged.
  imageio::save_png(noise_image(1000, 250, Mode::RGB, 1), wide);
  imageio::save_png(noise_image(50, 30, Mode::RGB, 2), small);
  protect::ProtectSettings settings;
  settings.covers = {wide};
  settings.secret = noise_image(600, 150, Mode::L, 3);
  settings.max_dim = 0;
  settings.output_dir = folder.path().string();
  const std::string document = protect::protect(settings).path;

  Window window;
  App &app = *window.app;
  // The device pixels at the scale factor of the run, 1 or 2.
  const bool doubled = app.enc->devicePixelRatioF() == 2;
  // Picks the expected size for the current run, so one table serves both scale factors.
  const auto device = [&](QSize one, QSize two) { return doubled ? two : one; };
  app.list_covers({wide, small});
  finish_work(app);
  app.take_secret(wide);
  finish_work(app);
  app.take_watermark(small);
  finish_work(app);
  app.choose_document(document);
  button(app.dec, "DECODE")->click();
  finish_work(app);
  // Direct children only, so that labels nested deeper in the preview do not count as thumbnails.
  const auto thumbnails =
      app.cover_preview->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(thumbnails.size(), 2);
  // The first thumbnail is 100 logical pixels wide with a gap of 10 after it. Placing by device
  // pixels would give 210 at scale factor 2.
  EXPECT_EQ(thumbnails[1]->x() - thumbnails[0]->x(), 100 + 10) << "placed by their logical size";
  struct Case {
    const QLabel *label;
    QSize logical, device;
  };
  // The secret of 600 × 150 scaled to 250 wide is 62.5 high, hence 63 in logical pixels; at scale
  // factor 2 it is 500 × 125 device pixels, which come back to the same rounded logical size.
  const Case cases[] = {
      {thumbnails[0], {100, 25}, device({100, 25}, {200, 50})},
      {thumbnails[1], {50, 30}, {50, 30}}, // no more pixels than its own
      {app.secret_preview, {120, 30}, device({120, 30}, {240, 60})},
      {app.wm_preview, {50, 30}, {50, 30}},
      {app.decode_main, {400, 100}, device({400, 100}, {800, 200})},
      {app.dec_secret, {250, 63}, device({250, 63}, {500, 125})}, // 600 × 150
  };
  for (const Case &c : cases) {
    EXPECT_EQ(picture_size(c.label), c.logical) << c.logical.width();
    EXPECT_EQ(c.label->pixmap().size(), c.device) << c.logical.width();
  }
}

TEST(app, window_has_its_title_icon_and_the_two_tabs_with_encode_first) {
  Window window;
  EXPECT_EQ(window.root.windowTitle().toStdString(),
            "Kavlen: the GREATEST pdf file protector actually ever in history, the likes of "
            "which nobody's ever seen before");
  const QList<QSize> icon_sizes = window.root.windowIcon().availableSizes();
  EXPECT_TRUE(icon_sizes.contains(QSize(48, 48))) << icon_sizes.size();
  EXPECT_TRUE(icon_sizes.contains(QSize(256, 256))) << icon_sizes.size();

  QTabWidget *notebook = window.app->notebook;
  ASSERT_EQ(notebook->count(), 2);
  EXPECT_EQ(notebook->tabText(0), "ENCODE");
  EXPECT_EQ(notebook->tabText(1), "DECODE");
  // A tab's page is not the form itself: the form is the content of a scroll area inside it. A
  // page without a scroll area gives null, which fails the comparison instead of crashing.
  const auto content = [&](int index) {
    const auto *page = notebook->widget(index)->findChild<QScrollArea *>();
    return page ? page->widget() : nullptr;
  };
  EXPECT_EQ(content(0), window.app->enc);
  EXPECT_EQ(content(1), window.app->dec);
  EXPECT_EQ(notebook->currentIndex(), 0);
  EXPECT_EQ(window.app->root, &window.root);
}

TEST(app, fields_start_empty_with_the_working_directory_as_output_folder) {
  Window window;
  const App &app = *window.app;
  EXPECT_TRUE(app.covers.empty());
  EXPECT_FALSE(app.secret);
  EXPECT_FALSE(app.watermark);
  EXPECT_FALSE(app.pdf);
  EXPECT_TRUE(app.no_ai_training->isChecked());
  EXPECT_EQ(app.output_dir->text().toStdString(), std::filesystem::current_path().string());
  EXPECT_EQ(status_text(app.enc_status), "");
  EXPECT_EQ(status_text(app.dec_status), "");
}

// Finds the footer by the family its font asks for, which Qt reports whether or not that font is
// installed. The first match wins, so another label in the same family could be returned instead;
// null when there is none.
QLabel *footer_of(Window &window) {
  const auto labels = window.root.findChildren<QLabel *>();
  for (QLabel *each : labels)
    if (each->font().family() == "Times New Roman")
      return each;
  return nullptr;
}

// The widget's rectangle in the ancestor's coordinates, so that widgets with different parents can
// be compared. Qt requires that ancestor really is above widget in the same tree.
QRect rect_in(const QWidget *widget, const QWidget *ancestor) {
  return {widget->mapTo(ancestor, QPoint(0, 0)), widget->size()};
}

TEST(app, footer_is_a_gray_notice_under_the_notebook) {
  Window window;
  QLabel *footer = footer_of(window);
  ASSERT_NE(footer, nullptr);
  EXPECT_FALSE(footer->text().isEmpty());
  EXPECT_FALSE(footer->text().contains('\n'));
  EXPECT_EQ(footer->font().pointSize(), 13);
  EXPECT_EQ(footer->palette().color(QPalette::WindowText), QColor(190, 190, 190));

  // A window taller than the form: the notebook takes the extra height, the footer sits below
  // it, inside the window.
  window.root.show();
  window.root.resize(900, 3000);
  settle();
  const QRect notebook = rect_in(window.app->notebook, &window.root);
  const QRect footer_rect = rect_in(footer, &window.root);
  EXPECT_GE(footer_rect.top(), notebook.bottom());
  EXPECT_LE(footer_rect.bottom(), window.root.height());
  // Taller than its size hint, which shows that the spare height went to the notebook and not into
  // a gap around the footer.
  EXPECT_GT(notebook.height(), window.app->notebook->sizeHint().height());
}

TEST(app, the_footer_gives_way_when_the_form_grows) {
  TempDir folder;
  const std::string secret = folder.file("secret.png");
  imageio::save_png(noise_image(100, 120, Mode::RGB), secret);
  Window window;
  QLabel *footer = footer_of(window);
  ASSERT_NE(footer, nullptr);
  window.root.show();
  const int natural = window.app->notebook->sizeHint().height();
  // Leaves 40 pixels beyond what the notebook asks for, enough for the footer at first but less
  // than the secret's preview will add.
  window.root.resize(900, natural + 40);
  settle();
  EXPECT_LE(rect_in(footer, &window.root).bottom(), window.root.height());

  window.app->take_secret(secret); // its preview makes the form taller
  finish_work(*window.app);
  settle();
  // Confirms that the form outgrew the spare 40 pixels; otherwise the footer would still have room
  // and the check after it would mean nothing.
  EXPECT_GT(window.app->notebook->sizeHint().height(), natural + 40);
  EXPECT_EQ(window.app->notebook->height(), window.app->notebook_area->height());
  // A top edge at or below the window's height means the footer is pushed out completely, not
  // squeezed or drawn over the form.
  EXPECT_GE(rect_in(footer, &window.root).top(), window.root.height());
}

TEST(app, a_short_window_cuts_off_the_footer_and_scrolls_the_tab) {
  Window window;
  window.root.show();
  window.root.resize(700, 500);
  settle();
  QLabel *footer = footer_of(window);
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(window.app->notebook->height(), window.app->notebook_area->height());
  EXPECT_GE(footer->mapTo(&window.root, QPoint(0, 0)).y(), window.root.height());

  // The tab scrolls: its foot, GENERATE, comes into view when it takes the focus.
  QAbstractButton *generate = button(window.app->enc, "GENERATE PROTECTED PDF FILE with Kavlen");
  // The parent of a scroll area's content is its viewport, so a rectangle in its coordinates shows
  // whether a control is in view.
  const QWidget *viewport = window.app->enc->parentWidget();
  const auto shown = [&] {
    const QRect place = rect_in(generate, viewport);
    return place.top() >= 0 && place.bottom() < viewport->height();
  };
  // Checked before the focus moves, so that the same check passing later proves the page scrolled.
  EXPECT_FALSE(shown());
  show_active(window.root);
  // The reason matters: focus given by Tab scrolls the page, while focus from a click leaves it
  // where it is.
  generate->setFocus(Qt::TabFocusReason);
  settle();
  EXPECT_TRUE(shown());
}

TEST(callback, failure_is_reported_and_ends_the_handler_only) {
  struct Case {
    std::function<void()> fail;
    std::string report;
  };
  // The three kinds a handler can throw: the program's own Error, reported under its short name,
  // another standard exception under its full type name, and a value that is no exception object,
  // which has no message to add after the colon.
  const Case cases[] = {
      {[] { throw Error("cannot read cover 'a.png': not a known image format"); },
       "Error: cannot read cover 'a.png': not a known image format"},
      {[] { throw std::out_of_range("index 3"); }, "std::out_of_range: index 3"},
      {[] { throw 42; }, "unknown exception: "},
  };
  for (const Case &c : cases) {
    CerrCapture errors;
    int steps = 0;
    const auto report = app::run_callback([&] {
      ++steps;
      c.fail();
      ++steps;
    });
    // The first step ran and the one after the throw did not. Reaching this line also shows that
    // the exception stayed inside run_callback.
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(errors.text(), "Exception in callback: " + c.report + "\n");
  }
  CerrCapture errors;
  // A handler that succeeds gives no report and writes nothing, so callers can tell the outcomes
  // apart by the optional alone.
  EXPECT_EQ(app::run_callback([] {}), std::nullopt);
  EXPECT_EQ(errors.text(), "");
}

// Each tab's status line tells how that tab's last action ended, until its next action starts.
TEST(status_line, shows_a_failure_in_red_on_its_own_tab_until_its_next_action) {
  Window window;
  App &app = *window.app;
  {
    // The capture lives in a block of its own, so this report is gone from it before the next
    // failure; expect_failure_shown accepts a single line.
    CerrCapture errors;
    button(app.dec, "DECODE")->click();
    finish_work(app);
    expect_failure_shown(app.dec_status, errors, "no document chosen");
  }
  EXPECT_EQ(status_text(app.enc_status), "");
  // A failure on the other tab is shown there, and leaves this one's report in place.
  const std::string decode_report = status_text(app.dec_status);
  {
    CerrCapture errors;
    // Queues the answer for the file dialog that the click opens. The path does not exist, so the
    // failure comes from loading and not from the dialog.
    window.dialogs.files.push_back("/nowhere/secret.png");
    button(app.enc, "Load Secret")->click();
    finish_work(app);
    expect_failure_shown(app.enc_status, errors, "/nowhere/secret.png");
  }
  EXPECT_EQ(status_text(app.dec_status), decode_report);
  button(app.enc, "Load Watermark")->click(); // cancelled: changes nothing, but it ran
  EXPECT_EQ(status_text(app.enc_status), "");
  EXPECT_EQ(status_text(app.dec_status), decode_report);
}

// The status line keeps its height whatever it shows, so that nothing above it moves.
TEST(status_line, showing_or_clearing_a_message_moves_nothing) {
  Window window;
  App &app = *window.app;
  window.root.show();
  settle();
  QAbstractButton *generate = button(app.enc, "GENERATE PROTECTED PDF FILE with Kavlen");
  // Settles first, then takes the rectangles of the form, of the button at its foot and of the
  // viewport; a status line that grew would shift or resize at least one of them.
  const auto places = [&] {
    settle();
    return std::vector<QRect>{rect_in(app.enc, &window.root), rect_in(generate, &window.root),
                              app.enc->parentWidget()->geometry()};
  };
  QScrollBar *scroll_bar = app.notebook->widget(0)->findChild<QScrollArea *>()->verticalScrollBar();
  scroll_bar->setValue(scroll_bar->maximum()); // at the foot, where a growing page would move
  const std::vector<QRect> before = places();
  // 22 characters repeated 40 times make 880, far more than the two lines can show.
  const QString report = QString("Error: a long report. ").repeated(40);
  app.enc_status->show_error(report);
  EXPECT_EQ(places(), before);
  // Cut short to its two lines, with nothing to scroll to, and whole in the tooltip.
  QPlainTextEdit *text = app.enc_status->text();
  // The visible text ends in an ellipsis, while message() and the tooltip keep the whole report,
  // so shortening loses nothing.
  EXPECT_TRUE(text->toPlainText().endsWith(u'\u2026')) << text->toPlainText().toStdString();
  EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(text->toolTip(), report);
  EXPECT_EQ(app.enc_status->message(), report);
  app.enc_status->show_message("Done.");
  EXPECT_EQ(text->toPlainText(), "Done.");
  EXPECT_TRUE(text->toolTip().isEmpty());
  // The progress display takes its space from the same fixed height, so the places are compared
  // both while it shows and after it is hidden.
  app.enc_status->show_progress("Preparing cover 1 of 2", 0, 8, [] {});
  EXPECT_EQ(places(), before);
  app.enc_status->hide_progress();
  EXPECT_EQ(places(), before);
}

// At the program's end a worker is asked to stop and waited for until a deadline, no longer:
// work that stops is done by then, work inside one long call is left to the process's end.
TEST(worker, stops_by_a_deadline_or_says_it_did_not) {
  using namespace std::chrono;
  app::Worker cooperative;
  cooperative.start(
      [&cooperative] {
        while (!cooperative.cancelled())
          std::this_thread::sleep_for(milliseconds(1));
        return app::Worker::Outcome();
      },
      [](const app::Worker::Outcome &) {});
  // The 30 seconds are a ceiling, not a wait: the loop sees the cancellation within about a
  // millisecond and stop_by returns once the work is done.
  EXPECT_TRUE(cooperative.stop_by(steady_clock::now() + seconds(30)));

  // Declared before the worker whose thread reads it by reference, so it is destroyed after that
  // worker.
  std::atomic<bool> released{false};
  app::Worker stubborn;
  stubborn.start(
      [&released] {
        while (!released)
          std::this_thread::sleep_for(milliseconds(1));
        return app::Worker::Outcome();
      },
      [](const app::Worker::Outcome &) {});
  // This loop ignores cancellation, so the 20 milliseconds run out and stop_by has to return false
  // instead of waiting on.
  EXPECT_FALSE(stubborn.stop_by(steady_clock::now() + milliseconds(20)));
  // Lets the thread leave its loop; without this it would go on running past the end of the test.
  released = true;
}

// A screen reader hears what each field is for: its label's words, or a name of its own.
TEST(accessibility, every_field_has_a_name_and_the_keys_can_be_shown) {
  Window window;
  App &app = *window.app;
  for (QWidget *tab : {app.enc, app.dec}) {
    std::vector<QWidget *> fields;
    for (QWidget *each : tab->findChildren<QLineEdit *>())
      fields.push_back(each);
    // The status lines are built on the same widget class but show reports and take no input, so
    // they are left out of the fields.
    for (QWidget *each : tab->findChildren<QPlainTextEdit *>())
      if (each != app.enc_status->text() && each != app.dec_status->text())
        fields.push_back(each);
    for (QWidget *field : fields) {
      QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
      ASSERT_NE(accessible, nullptr);
      EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
          << field->metaObject()->className() << " "
          << (qobject_cast<QLineEdit *>(field)
                  ? qobject_cast<QLineEdit *>(field)->text().toStdString()
                  : "");
    }
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(app.key)->text(QAccessible::Name),
            "Priavte Key to Steganographic Obfuscation");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(app.author)->text(QAccessible::Name), "Author");

  // The one action in each key field is a switch. Triggering it shows "typo" as typed and
  // triggering it again brings back four mask characters, with the tooltip naming what the next
  // trigger will do.
  for (QLineEdit *key : {app.key, app.dkey}) {
    key->setText("typo");
    ASSERT_EQ(key->actions().size(), 1);
    QAction *show = key->actions().front();
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(show->toolTip(), "Show the key");
    show->trigger();
    EXPECT_EQ(key->displayText(), "typo");
    EXPECT_EQ(show->toolTip(), "Hide the key");
    show->trigger();
    EXPECT_EQ(key->displayText(), "****");
  }
  // Controls of this program's own, beyond the form's, say what they do.
  EXPECT_FALSE(app.stealth->toolTip().isEmpty());
  EXPECT_FALSE(app.save_secret_button->toolTip().isEmpty());
  EXPECT_FALSE(app.enc_status->cancel_button()->toolTip().isEmpty());
}

// The widgets that take the focus as Tab is pressed from the tab bar, until it comes back.
std::vector<QWidget *> tab_walk(Window &window) {
  show_active(window.root);
  window.app->notebook->tabBar()->setFocus(Qt::TabFocusReason);
  std::vector<QWidget *> visited;
  for (int step = 0; step < 80; ++step) {
    // The key goes to whichever widget has the focus now, since each press moves it on.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *now = QApplication::focusWidget();
    if (now == window.app->notebook->tabBar())
      return visited;
    visited.push_back(now);
  }
  ADD_FAILURE() << "Tab never came back to the tab bar";
  return visited;
}

TEST(keyboard, tab_visits_every_control_of_a_tab_in_reading_order) {
  Window window;
  App &app = *window.app;
  const auto by_text = [&](QWidget *tab, const char *text) -> QWidget * {
    return button(tab, QString::fromUtf8(text));
  };
  std::vector<QWidget *> encode = {by_text(app.enc, "Load Cover Images"), app.cover_box,
                                   by_text(app.enc, "Load Secret"),
                                   by_text(app.enc, "Load Watermark")};
  encode.insert(encode.end(), app.wm_positions.begin(), app.wm_positions.end());
  // Of each group of radio buttons the checked one alone is listed, because Tab stops once per
  // exclusive group and the arrow keys move within it.
  encode.insert(encode.end(),
                {app.key, app.bits->checkedButton(), app.stealth, app.robust_mark, app.auto_fit,
                 app.gray_secret, app.max_dim->checkedButton(), app.author, app.title,
                 app.no_ai_training, app.output_name, app.output_dir, by_text(app.enc, "Browse"),
                 by_text(app.enc, "GENERATE PROTECTED PDF FILE with Kavlen")});
  EXPECT_EQ(tab_walk(window), encode);

  // Typing a tab into the cover list is impossible: it is read-only, and Tab leaves it.
  EXPECT_TRUE(app.cover_box->isReadOnly());
  EXPECT_TRUE(app.cover_box->tabChangesFocus());

  app.notebook->setCurrentIndex(1);
  const std::vector<QWidget *> decode = {
      by_text(app.dec, "Load PDF containing a secret message"), app.dkey,
      app.dbits->checkedButton(), by_text(app.dec, "DECODE"), by_text(app.dec, "Support / Donate")};
  EXPECT_EQ(tab_walk(window), decode) << "Save secret… waits, disabled, for a decode";
}

// Tab and Shift+Tab scroll the page to the control they move the focus to; the focus coming back
// with the window, or set by a click, never scrolls it.
TEST(keyboard, only_tab_scrolls_the_page_to_the_focus) {
  Window window;
  App &app = *window.app;
  // Small enough that the author field starts out of view; the ASSERT below makes sure of it, as
  // the scrolling checks would prove nothing otherwise.
  window.root.resize(700, 500);
  show_active(window.root);
  QScrollBar *scroll_bar = app.notebook->widget(0)->findChild<QScrollArea *>()->verticalScrollBar();
  const QWidget *viewport = app.enc->parentWidget();
  const auto shown = [&](const QWidget *widget) {
    const QRect place = rect_in(widget, viewport);
    return place.top() >= 0 && place.bottom() < viewport->height();
  };
  settle();
  ASSERT_FALSE(shown(app.author));

  // The title field is out of view too, yet focus with the mouse reason must leave the scroll
  // position at 0.
  app.title->setFocus(Qt::MouseFocusReason);
  settle();
  EXPECT_EQ(scroll_bar->value(), 0);

  // Typed into at the foot of the page, then scrolled to the top and left for another window.
  QTest::keyClick(app.title, Qt::Key_Backtab);
  settle();
  // Shift+Tab from the title leads back to the author field, and this time the page has to follow.
  ASSERT_EQ(QApplication::focusWidget(), app.author);
  EXPECT_TRUE(shown(app.author));
  QTest::keyClicks(app.author, "Ann");
  scroll_bar->setValue(0);
  QWidget other;
  // Activating another window and then this one again makes Qt hand the focus back with a reason
  // of its own, neither Tab nor mouse.
  show_active(other);
  show_active(window.root);
  settle();
  EXPECT_EQ(QApplication::focusWidget(), app.author);
  // The author field has the focus again but is out of view at the top position; a scroll here
  // would undo what the user did before leaving.
  EXPECT_EQ(scroll_bar->value(), 0);

  // Shift+Tab from the tab bar goes round to GENERATE, at the foot, and shows it.
  app.notebook->tabBar()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(app.notebook->tabBar(), Qt::Key_Backtab);
  settle();
  EXPECT_EQ(QApplication::focusWidget(),
            button(app.enc, "GENERATE PROTECTED PDF FILE with Kavlen"));
  EXPECT_TRUE(shown(QApplication::focusWidget()));
}

TEST(keyboard, ctrl_q_closes_the_window) {
  Window window;
  show_active(window.root);
  window.app->dkey->setFocus(); // on the hidden tab: the shortcut works from anywhere
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
  // Closing hides the window but does not destroy it, as Window still owns it, so it can be asked.
  EXPECT_FALSE(window.root.isVisible());
}

TEST(app, files_given_at_start_open_a_document_or_list_covers) {
  TempDir folder;
  const std::string a = folder.file("a.png"), b = folder.file("b.png");
  imageio::save_png(noise_image(30, 20, Mode::RGB, 1), a);
  imageio::save_png(noise_image(20, 30, Mode::RGB, 2), b);
  // A PDF is told by its content, whatever its name.
  const std::string document = folder.file("protected.bin");
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before open looks at it. The header line alone is enough for the file to be taken as a
  // document.
  std::ofstream(document) << "%PDF-1.7\n";

  Window covers;
  covers.app->open({a, b});
  finish_work(*covers.app);
  EXPECT_EQ(covers.app->covers, (std::vector<std::string>{a, b}));
  EXPECT_TRUE(covers.app->cover_box->toPlainText().startsWith("a.png\n"));
  EXPECT_EQ(covers.app->notebook->currentIndex(), 0);

  Window decoding;
  decoding.app->open({document});
  // Checked without finish_work: choosing the document and switching tabs happen within open
  // itself, unlike the loading of covers above.
  EXPECT_EQ(decoding.app->pdf, document);
  EXPECT_EQ(decoding.app->notebook->currentIndex(), 1);
  // Asked of the window and not of QApplication, because this window is not shown and so cannot
  // hold the application's focus.
  EXPECT_EQ(decoding.root.focusWidget(), decoding.app->dkey) << "ready for the key";
  EXPECT_TRUE(decoding.app->covers.empty());

  Window nothing;
  nothing.app->open({});
  EXPECT_TRUE(nothing.app->covers.empty());
  EXPECT_FALSE(nothing.app->pdf);
}

// The exit status and the output of one run; a status of -1 stands for a program that could not be
// started or that did not exit normally, such as one ended by a signal.
struct ProgramRun {
  int status;
  std::string output;
};

// Runs the program with an empty environment, so without a display; stdout and stderr together.
ProgramRun run_program(const std::string &arguments) {
  // The string goes through a shell, so arguments are split at spaces and any special characters
  // would need quoting by the caller.
  const std::string command = "env -i " + std::string(KAVLEN_PROGRAM) + " " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe)
    return {-1, "cannot start " + command};
  std::string output;
  char buffer[256];
  // A line longer than the buffer arrives in pieces, which appending joins again. Reading to the
  // end before pclose keeps the program from blocking on a full pipe.
  while (std::fgets(buffer, sizeof buffer, pipe))
    output += buffer;
  const int status = pclose(pipe);
  // The exit code is meaningful only after a normal exit, so that is tested first.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(program, answers_help_and_version_without_a_display_and_refuses_bad_usage) {
  struct Case {
    const char *arguments;
    int status;
    const char *words;
  };
  // Help and version must work without a display and exit with 0, an unknown option gives 2, and a
  // start that needs the window gives 1. The words are searched for anywhere in the output, so the
  // rest of the text may change freely.
  const Case cases[] = {
      {"--help", 0, "Usage: kavlen [options] [FILE.pdf | IMAGE...]\n"},
      {"-h", 0, "-v, --version"},
      {"--version", 0, "kavlen 0.1.0\n"},
      {"--colour", 2, "Unknown option 'colour'"},
      {"", 1, "no display"},
      {"cover.png", 1, "no display"},
  };
  for (const Case &c : cases) {
    const ProgramRun run = run_program(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
    EXPECT_NE(run.output.find(c.words), std::string::npos) << c.arguments << ": " << run.output;
  }
  // The first newline is also the last character, so the message has one line and nothing from the
  // GUI library is mixed into it.
  EXPECT_EQ(run_program("").output.find('\n'), run_program("").output.size() - 1)
      << "the missing display is told in one line";
}

} // namespace
} // namespace kavlen::test
