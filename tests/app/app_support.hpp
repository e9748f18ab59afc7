#pragma once

#include "app/app.hpp"
#include "app/status_line.hpp"
#include "support/scripted_dialogs.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// GoogleTest prints a QString as its text.
inline void PrintTo(const QString &text, std::ostream *out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kavlen::test {

// The window as start-up leaves it, with dialogs the test answers.
struct Window {
  QWidget root;
  ScriptedDialogs dialogs;
  std::unique_ptr<app::App> app = app::open_main_window(root, dialogs);
};

// Collects what is written to std::cerr while it lives.
class CerrCapture {
public:
  CerrCapture() : previous_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(previous_); }
  CerrCapture(const CerrCapture &) = delete;
  CerrCapture &operator=(const CerrCapture &) = delete;
  std::string text() const { return text_.str(); }

private:
  std::ostringstream text_;
  std::streambuf *previous_;
};

// Shows the window and makes it the active one, as a click on it would.
void show_active(QWidget &window);

// Lets the window finish the layout work that changes of content set off.
void settle();

// Waits until the window's background work has ended and what it posted has been shown.
void finish_work(const app::App &app);

// The text a tab's status line shows.
std::string status_text(const app::StatusLine *status_line);

// Whether the status line shows its text in red, as it shows errors.
bool status_is_red(const app::StatusLine *status_line);

// Checks that one failure was reported on stderr as "Exception in callback: Error: ..." naming
// `words`, and that the status line shows the same report without that prefix, followed by
// `added`, in red.
void expect_failure_shown(const app::StatusLine *status_line, const CerrCapture &errors,
                          const std::string &words, const std::string &added = "");

// The button under `parent` whose caption is `text`; fails the test when there is none.
QAbstractButton *button(QWidget *parent, const QString &text);

// The label under `parent` whose text is `text`, or null.
QLabel *label(QWidget *parent, const QString &text);

// Drags the URLs onto target and lets them go there; whether the target took them.
bool drop_urls(QWidget *target, const QList<QUrl> &urls);

// The same for local files.
bool drop_files(QWidget *target, const std::vector<std::string> &paths);

// The size of the picture a label shows, in logical pixels; an empty size when it shows none.
QSize picture_size(const QLabel *label);

// An identity for the picture a label shows, to see whether it was replaced.
qint64 picture_id(const QLabel *label);

} // namespace kavlen::test
