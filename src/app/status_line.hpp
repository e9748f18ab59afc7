#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kavlen::app {

// The line at the foot of the window that says how the last action ended, and the progress of
// work in the background with its Cancel button. Hidden while it has nothing to show.
class StatusLine : public QWidget {
public:
  explicit StatusLine(QWidget *parent = nullptr);

  void clear();
  void show_error(const QString &report); // in red
  void show_message(const QString &text, const QString &details = {});

  // A progress bar reading `text`; `total` 0 shows work of unknown length. Cancel, when given,
  // is offered beside it.
  void show_progress(const QString &text, int done, int total, std::function<void()> cancel = {});
  void hide_progress();

  QLabel *text() const { return text_; }
  QProgressBar *progress() const { return progress_; }
  QPushButton *cancel_button() const { return cancel_button_; }

private:
  void update_visibility();

  QLabel *text_;
  QProgressBar *progress_;
  QPushButton *cancel_button_;
  std::function<void()> cancel_;
};

} // namespace kavlen::app
