#include "app/app.hpp"
#include "app/callback.hpp"
#include "app_support.hpp"
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QtCore/qtestsupport_core.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace kavlen::test {
namespace {

using app::App;

TEST(app, geometry_is_computed_from_the_screen) {
  struct Case {
    int screen_width, screen_height;
    const char *text;
  };
  const Case cases[] = {{1920, 1080, "640x918+640+54"},
                        {2560, 1440, "853x1224+853+72"},
                        {3840, 2160, "1280x1836+1280+108"},
                        {1366, 768, "455x652+455+38"}};
  for (const Case &c : cases)
    EXPECT_EQ(app::geometry_text(app::window_geometry(c.screen_width, c.screen_height)), c.text)
        << c.screen_width << "x" << c.screen_height;
}

TEST(app, window_is_placed_for_its_screen_and_never_smaller_than_the_minimum) {
  Window window;
  const QSize screen = window.root.screen()->size();
  const app::Geometry expected = app::window_geometry(screen.width(), screen.height());
  EXPECT_EQ(window.root.x(), expected.x);
  EXPECT_EQ(window.root.y(), expected.y);
  EXPECT_EQ(window.root.width(), std::max(expected.width, 700));
  EXPECT_EQ(window.root.height(), std::max(expected.height, 500));
  EXPECT_EQ(window.root.minimumSize(), QSize(700, 500));

  window.root.resize(300, 200);
  EXPECT_EQ(window.root.size(), QSize(700, 500));
}

TEST(app, window_has_its_title_and_the_two_tabs_with_encode_first) {
  Window window;
  EXPECT_EQ(window.root.windowTitle().toStdString(),
            "Kavlen: the GREATEST pdf file protector actually ever in history, the likes of "
            "which nobody's ever seen before");
  QTabWidget *notebook = window.app->notebook;
  ASSERT_EQ(notebook->count(), 2);
  EXPECT_EQ(notebook->tabText(0), "ENCODE");
  EXPECT_EQ(notebook->tabText(1), "DECODE");
  EXPECT_EQ(notebook->widget(0), window.app->enc);
  EXPECT_EQ(notebook->widget(1), window.app->dec);
  EXPECT_EQ(notebook->currentWidget(), window.app->enc);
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
}

QLabel *footer_of(Window &window) {
  const auto labels = window.root.findChildren<QLabel *>();
  for (QLabel *each : labels)
    if (each->font().family() == "Times New Roman")
      return each;
  return nullptr;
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
  QCoreApplication::processEvents();
  const QRect notebook(window.app->notebook->mapTo(&window.root, QPoint(0, 0)),
                       window.app->notebook->size());
  const QRect footer_rect(footer->mapTo(&window.root, QPoint(0, 0)), footer->size());
  EXPECT_GE(footer_rect.top(), notebook.bottom());
  EXPECT_LE(footer_rect.bottom(), window.root.height());
  EXPECT_GT(notebook.height(), window.app->notebook->sizeHint().height());
}

TEST(app, a_short_window_cuts_off_the_footer_before_the_notebook) {
  Window window;
  window.root.show();
  window.root.resize(700, 500);
  QCoreApplication::processEvents();
  QLabel *footer = footer_of(window);
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(window.app->notebook->height(), window.app->notebook->sizeHint().height());
  EXPECT_GE(footer->mapTo(&window.root, QPoint(0, 0)).y(), window.root.height());
}

TEST(callback, failure_is_reported_and_ends_the_handler_only) {
  struct Case {
    std::function<void()> fail;
    std::string report;
  };
  const Case cases[] = {
      {[] { throw Error("cannot read cover 'a.png': not a known image format"); },
       "Exception in callback: Error: cannot read cover 'a.png': not a known image format\n"},
      {[] { throw std::out_of_range("index 3"); },
       "Exception in callback: std::out_of_range: index 3\n"},
      {[] { throw 42; }, "Exception in callback: unknown exception: \n"},
  };
  for (const Case &c : cases) {
    CerrCapture errors;
    int steps = 0;
    app::run_callback([&] {
      ++steps;
      c.fail();
      ++steps;
    });
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(errors.text(), c.report);
  }
}

TEST(callback, a_failing_button_leaves_the_window_working) {
  Window window;
  CerrCapture errors;
  QAbstractButton *decode = button(window.app->dec, "DECODE");
  ASSERT_NE(decode, nullptr);
  decode->click();
  decode->click();
  EXPECT_EQ(errors.text().find("Exception in callback: Error: no document chosen"), 0u);
  EXPECT_NE(errors.text().find('\n'), errors.text().rfind('\n')); // reported twice
  window.dialogs.folders.push_back("/tmp/elsewhere");
  button(window.app->enc, "Browse")->click();
  EXPECT_EQ(window.app->output_dir->text(), "/tmp/elsewhere");
}

TEST(program, without_a_display_says_so_in_one_line_and_fails) {
  const std::string command = "env -i " + std::string(KAVLEN_PROGRAM) + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe))
    output += buffer;
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  EXPECT_NE(output.find("no display"), std::string::npos) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

} // namespace
} // namespace kavlen::test
