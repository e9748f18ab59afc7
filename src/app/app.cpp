#include "app/app.hpp"

#include "app/callback.hpp"
#include "app/status_line.hpp"
#include "app/texts.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kavlen::app {

namespace {

constexpr FontSpec footer_font{"Times New Roman", 13, false};
constexpr int footer_padding = 4;

void idle_work() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void add_footer(App &app) {
  auto *footer = new QLabel(texts::footer);
  footer->setFont(make_font(footer_font));
  footer->setAlignment(Qt::AlignCenter);
  set_text_colour(footer, 190, 190, 190);
  app.notebook_area->set_footer(footer, footer_padding);
}

QIcon window_icon() {
  QIcon icon;
  for (const char *size : {"48", "256"})
    icon.addFile(QString(":/icons/kavlen-%1.png").arg(size));
  return icon;
}

// Whether the file starts like a PDF ("%PDF-" within its first kilobyte, as readers allow).
bool is_pdf_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::string start(1024, '\0');
  file.read(start.data(), std::streamsize(start.size()));
  start.resize(std::size_t(file.gcount()));
  return start.find("%PDF-") != std::string::npos;
}

Geometry geometry_of(const QRect &rect) {
  return {rect.width(), rect.height(), rect.x(), rect.y()};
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

Geometry minimum_window_size(const Geometry &available) {
  return {std::min(min_window_width, available.width),
          std::min(min_window_height, available.height), 0, 0};
}

Geometry fitted_window_geometry(const Geometry &screen, const Geometry &available) {
  Geometry geometry = window_geometry(screen.width, screen.height);
  geometry.x += screen.x;
  geometry.y += screen.y;
  const Geometry minimum = minimum_window_size(available);
  geometry.width = std::min(std::max(geometry.width, minimum.width), available.width);
  geometry.height = std::min(std::max(geometry.height, minimum.height), available.height);
  geometry.x = std::clamp(geometry.x, available.x, available.x + available.width - geometry.width);
  geometry.y =
      std::clamp(geometry.y, available.y, available.y + available.height - geometry.height);
  return geometry;
}

App::App(QWidget &main_window, Dialogs &dialogs) : dialogs_(dialogs) {
  main_window.setWindowTitle(texts::window_title);
  main_window.setWindowIcon(window_icon());
  main_window.resize(1300, 900);
  // Ctrl+Q closes the window as the window manager's close does, which ends the run.
  auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &main_window);
  quit->setContext(Qt::ApplicationShortcut);
  QObject::connect(quit, &QShortcut::activated, &main_window, &QWidget::close);

  no_ai_training = new QCheckBox(&main_window);
  no_ai_training->setChecked(true);
  root = &main_window;
  donation_address = std::string(default_donation_address);
  output_dir =
      new QLineEdit(QString::fromStdString(std::filesystem::current_path().string()), &main_window);

  notebook = new QTabWidget;
  notebook_area = new NotebookArea(notebook);
  status_line = new StatusLine;
  auto *column = new_column(&main_window);
  column->addWidget(notebook_area, 1);
  column->addWidget(status_line);
  enc = new QWidget;
  dec = new QWidget;
  notebook->addTab(new ScrollPage(enc), texts::encode_tab);
  notebook->addTab(new ScrollPage(dec), texts::decode_tab);
  notebook->setCurrentIndex(0);

  tab_order_.push_back(notebook->tabBar());
  build_encode();
  build_decode();
  tab_order_.push_back(status_line->cancel_button());
  for (std::size_t i = 1; i < tab_order_.size(); ++i)
    QWidget::setTabOrder(tab_order_[i - 1], tab_order_[i]);
}

void App::connect_action(QAbstractButton *button, void (App::*handler)()) {
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [this, handler] { act([this, handler] { (this->*handler)(); }); });
}

void App::act(const std::function<void()> &action) {
  status_line->clear();
  show_failure(run_callback(action));
}

void App::show_failure(const std::optional<std::string> &report) {
  if (report)
    status_line->show_error(QString::fromStdString(*report));
}

void App::start_work(const QString &progress, int steps, bool cancellable,
                     std::function<Worker::Outcome()> work) {
  focus_before_work_ = QApplication::focusWidget();
  set_form_enabled(false);
  std::function<void()> cancel;
  if (cancellable)
    cancel = [this] { worker_.cancel(); };
  status_line->show_progress(progress, 0, steps, std::move(cancel));
  worker_.start(std::move(work), [this](const Worker::Outcome &outcome) {
    status_line->hide_progress();
    set_form_enabled(true);
    if (focus_before_work_)
      focus_before_work_->setFocus();
    show_failure(run_callback(outcome));
  });
}

void App::set_form_enabled(bool enabled) {
  enc->setEnabled(enabled);
  dec->setEnabled(enabled);
}

void App::open(const std::vector<std::string> &paths) {
  act([&] {
    if (paths.size() == 1 && is_pdf_file(paths.front())) {
      notebook->setCurrentIndex(1);
      choose_document(paths.front());
    } else if (!paths.empty()) {
      list_covers(paths);
    }
  });
}

std::unique_ptr<App> open_main_window(QWidget &main_window, Dialogs &dialogs) {
  main_window.setWindowState(Qt::WindowNoState);
  idle_work();
  auto app = std::make_unique<App>(main_window, dialogs);
  add_footer(*app);
  idle_work();
  QScreen *screen = main_window.screen();
  const Geometry available = geometry_of(screen->availableGeometry());
  const Geometry geometry = fitted_window_geometry(geometry_of(screen->geometry()), available);
  main_window.move(geometry.x, geometry.y);
  main_window.resize(geometry.width, geometry.height);
  const Geometry minimum = minimum_window_size(available);
  main_window.setMinimumSize(minimum.width, minimum.height);
  return app;
}

} // namespace kavlen::app
