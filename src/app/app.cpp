/*
 * Builds the main window with its two tabs, places it on the screen and runs the user's actions.
 * open_main_window constructs App, adds the footer to the notebook area App made, then sets size
 * and position; FrameKeeper corrects these once a frame exists. Button clicks go through act,
 * which turns a failure into a status line message. Long work goes through start_work, and its
 * outcome comes back through act, so late failures show in the same place.
 */
#include "app/app.hpp"

#include "app/callback.hpp"
#include "app/status_line.hpp"
#include "app/texts.hpp"
#include "core/error.hpp"
#include "pdf/reader.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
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

namespace kavlen::app {

namespace {

constexpr FontSpec footer_font{"Times New Roman", 13, false};
constexpr int footer_padding = 4;

// Handles pending events such as layout and paint while user input stays queued, so no click or
// key acts on a window still being set up.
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

// Whether the file starts like a PDF. One that cannot be read goes to the covers, whose loading
// says why.
bool is_pdf_file(const std::string &path) {
  try {
    return pdf::file_has_pdf_header(path, path);
  } catch (const Error &) {
    return false;
  }
}

Geometry geometry_of(const QRect &rect) {
  return {rect.width(), rect.height(), rect.x(), rect.y()};
}

// The window is placed before a window manager frames it. Once it has (its frame is known at the
// first move that follows), this makes the frame fit the screen's free area too: the window is
// moved in, and made smaller where the frame would not fit beside it.
class FrameKeeper : public QObject {
public:
  // The window is the parent, so it frees the filter even if no framed move ever arrives.
  explicit FrameKeeper(QWidget &window) : QObject(&window) { window.installEventFilter(this); }

  bool eventFilter(QObject *watched, QEvent *event) override {
    auto &window = static_cast<QWidget &>(*watched);
    // Equal sizes mean that no frame has been added yet, so the filter stays installed and waits
    // for a later move.
    if (event->type() != QEvent::Move || window.frameGeometry().size() == window.size())
      return false;
    const QRect free = window.screen()->availableGeometry();
    const QSize frame = window.frameGeometry().size() - window.size();
    // The content gets what the frame leaves: with a free area of 1920 × 1040 and a frame adding 4
    // × 30, at most 1916 × 1010.
    const QSize size = window.size().boundedTo(free.size() - frame);
    // Lowered before the resize, because a widget cannot be made smaller than its minimum size.
    window.setMinimumSize(window.minimumSize().boundedTo(size));
    window.resize(size);
    const QPoint place = window.frameGeometry().topLeft();
    // QRect::right() is x + width − 1, hence the + 1. With a free width of 1920 from 0, content
    // 700 wide and a frame of 4, a left edge at 1500 moves to 1216. The outer max keeps the left
    // and top edges in view if both sides cannot fit.
    window.move(
        std::max(free.x(), std::min(place.x(), free.right() + 1 - size.width() - frame.width())),
        std::max(free.y(),
                 std::min(place.y(), free.bottom() + 1 - size.height() - frame.height())));
    // The correction is made once. Deletion is deferred because this object's own eventFilter is
    // still running.
    window.removeEventFilter(this);
    deleteLater();
    return false;
  }
};

} // namespace

// For 1920 × 1080 this gives 640 × 918 at (640, 54); fractions are cut off.
Geometry window_geometry(int screen_width, int screen_height) {
  Geometry geometry;
  geometry.width = screen_width / 3;
  geometry.height = int(screen_height * 0.85);
  geometry.x = (screen_width - geometry.width) / 2;
  geometry.y = int(screen_height * 0.05);
  return geometry;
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
  // The free area is applied last, so it wins over the minimum. This also keeps the upper bounds
  // of the clamps below from falling under their lower bounds, which std::clamp requires. x is not
  // centred again after widening: on a 1920 × 1080 screen, 640 grows to 700 but x stays 640.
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
  new_column(&main_window)->addWidget(notebook_area);
  enc = new QWidget;
  dec = new QWidget;
  // new_tab_page fills in the tab's page and status line, so it must run before enc_status and
  // dec_status are copied from them below.
  notebook->addTab(new_tab_page(encoding_, enc), texts::encode_tab);
  notebook->addTab(new_tab_page(decoding_, dec), texts::decode_tab);
  notebook->setCurrentIndex(0);
  enc_status = encoding_.status_line;
  dec_status = decoding_.status_line;

  // The list is filled in visiting order: each build call runs between the entries that surround
  // its controls, and the loop then links each neighbouring pair.
  tab_order_.push_back(notebook->tabBar());
  build_encode();
  tab_order_.push_back(enc_status->cancel_button());
  build_decode();
  tab_order_.push_back(dec_status->cancel_button());
  for (std::size_t i = 1; i < tab_order_.size(); ++i)
    QWidget::setTabOrder(tab_order_[i - 1], tab_order_[i]);
}

QWidget *App::new_tab_page(Tab &tab, QWidget *content) {
  auto *page = new QWidget;
  auto *column = new_column(page);
  tab.page = new ScrollPage(content);
  // The stretch of 1 gives spare height to the scrolling page, so the status line stays at the
  // foot and does not scroll away.
  column->addWidget(tab.page, 1);
  tab.status_line = new StatusLine;
  column->addWidget(tab.status_line);
  return page;
}

void App::connect_action(Tab &tab, QAbstractButton *button, void (App::*handler)()) {
  // The button is also the context object, so the connection ends with it. The tab is held by
  // reference and must outlive the button's clicks.
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [this, &tab, handler] { act(tab, [this, handler] { (this->*handler)(); }); });
}

void App::act(Tab &tab, const std::function<void()> &action) {
  tab.status_line->clear();
  if (const auto report = run_callback(action))
    tab.status_line->show_error(QString::fromStdString(*report));
}

void App::start_work(Tab &tab, const QString &caption, int steps, bool cancellable,
                     std::function<Worker::Outcome()> work) {
  // The window's own focus: right after a file dialog, the application's is not back yet.
  tab.focus_before_work = root->focusWidget();
  QWidget *content = tab.page->widget();
  content->setEnabled(false);
  // Stays empty for work that cannot be cancelled.
  std::function<void()> cancel;
  if (cancellable)
    cancel = [&tab] { tab.worker.cancel(); };
  tab.status_line->show_progress(caption, 0, steps, std::move(cancel));
  tab.worker.start(std::move(work), [this, &tab, content](const Worker::Outcome &outcome) {
    tab.status_line->hide_progress();
    // Enabled before the focus is restored, because a disabled widget cannot take it.
    content->setEnabled(true);
    // The focus goes back where it was, unless the user has put it on the other tab meanwhile.
    const QWidget *other_page = (&tab == &encoding_ ? decoding_ : encoding_).page->parentWidget();
    QWidget *now = QApplication::focusWidget();
    if (tab.focus_before_work && !(now && other_page->isAncestorOf(now)))
      tab.focus_before_work->setFocus();
    // Going through act clears the status line and shows an exception thrown by the outcome like
    // any other failure.
    act(tab, outcome);
  });
}

// An empty list does nothing. Capturing by reference is enough here, as act runs the action before
// it returns.
void App::open(const std::vector<std::string> &paths) {
  if (paths.size() == 1 && is_pdf_file(paths.front())) {
    notebook->setCurrentIndex(1);
    act(decoding_, [&] { choose_document(paths.front()); });
    dkey->setFocus();
  } else if (!paths.empty()) {
    act(encoding_, [&] { list_covers(paths); });
  }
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
  // The fitted size is never below this minimum, so setting it does not resize the window.
  main_window.setMinimumSize(minimum.width, minimum.height);
  new FrameKeeper(main_window);
  return app;
}

} // namespace kavlen::app
