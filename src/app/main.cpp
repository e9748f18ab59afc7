#include "app/app.hpp"
#include "app/dialogs.hpp"

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <exception>
#include <iostream>

namespace {

bool is_set(const char *name) {
  const char *value = std::getenv(name);
  return value && *value;
}

} // namespace

int main() {
  // Without a window system the toolkit aborts with a long report; say it in one line first.
  if (!is_set("QT_QPA_PLATFORM") && !is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) {
    std::cerr << "kavlen: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
                 "unset)\n";
    return 1;
  }
  int argc = 1;
  char name[] = "kavlen";
  char *argv[] = {name, nullptr};
  QApplication application(argc, argv);
  try {
    QWidget main_window;
    kavlen::app::QtDialogs dialogs(&main_window);
    const auto app = kavlen::app::open_main_window(main_window, dialogs);
    main_window.show();
    QApplication::exec();
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "kavlen: " << error.what() << "\n";
    return 1;
  }
}
