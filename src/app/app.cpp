#include "app/app.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace kavlen::app {

namespace {

constexpr const char *window_title = "Kavlen: the GREATEST pdf file protector actually ever in "
                                     "history, the likes of which nobody's ever seen before";
constexpr const char *footer_notice =
    "Kavlen works offline: your images, keys and documents never leave this computer.";
constexpr FontSpec footer_font{"Times New Roman", 13, false};

void idle_work() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void add_footer(App &app) {
  auto *footer = new QLabel(footer_notice, app.root);
  footer->setFont(make_font(footer_font));
  footer->setAlignment(Qt::AlignCenter);
  set_text_colour(footer, 190, 190, 190);
  app.window_column->addSpacing(4);
  app.window_column->addWidget(footer);
  app.window_column->addSpacing(4);
}

} // namespace

Geometry window_geometry(int screen_width, int screen_height) {
  Geometry geometry;
  geometry.width = screen_width / 3;
  geometry.height = int(screen_height * 0.85);
  geometry.x = (screen_width - geometry.width) / 2;
  geometry.y = int(screen_height * 0.05);
  return geometry;
}

std::string geometry_text(const Geometry &geometry) {
  return std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + "+" +
         std::to_string(geometry.x) + "+" + std::to_string(geometry.y);
}

App::App(QWidget &main_window, Dialogs &dialogs) : dialogs_(dialogs) {
  main_window.setWindowTitle(window_title);
  main_window.resize(1300, 900);

  no_ai_training = new QCheckBox(&main_window);
  no_ai_training->setChecked(true);
  root = &main_window;
  donation_address = std::string(default_donation_address);
  output_dir =
      new QLineEdit(QString::fromStdString(std::filesystem::current_path().string()), &main_window);

  // The notebook and the footer share a column that is cut off at the window's foot rather
  // than squeezed, so the notebook keeps its natural height before the footer gets any.
  auto *area = new ClipArea(&main_window);
  new_column(&main_window)->addWidget(area);
  window_column = new_column(area->content());
  notebook = new QTabWidget(area->content());
  window_column->addWidget(notebook, 1);
  enc = new QWidget;
  dec = new QWidget;
  notebook->addTab(enc, "ENCODE");
  notebook->addTab(dec, "DECODE");
  notebook->setCurrentWidget(enc);

  build_encode();
  build_decode();
}

std::unique_ptr<App> open_main_window(QWidget &main_window, Dialogs &dialogs) {
  main_window.setWindowState(Qt::WindowNoState);
  idle_work();
  auto app = std::make_unique<App>(main_window, dialogs);
  add_footer(*app);
  idle_work();
  const QSize screen = main_window.screen()->size();
  const Geometry geometry = window_geometry(screen.width(), screen.height());
  main_window.move(geometry.x, geometry.y);
  main_window.resize(geometry.width, geometry.height);
  main_window.setMinimumSize(min_window_width, min_window_height);
  return app;
}

} // namespace kavlen::app
