#pragma once

#include "app/app.hpp"
#include "app/dialogs.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace kavlen::test {

// The window as start-up leaves it, with dialogs the test answers.
struct Window {
  QWidget root;
  app::ScriptedDialogs dialogs;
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

// Lets the window finish the layout work that changes of content set off.
void settle();

// The button under `parent` whose caption is `text`; fails the test when there is none.
QAbstractButton *button(QWidget *parent, const QString &text);

// The label under `parent` whose text is `text`, or null.
QLabel *label(QWidget *parent, const QString &text);

// The size of the picture a label shows; an empty size when it shows none.
QSize picture_size(const QLabel *label);

// An identity for the picture a label shows, to see whether it was replaced.
qint64 picture_id(const QLabel *label);

} // namespace kavlen::test
