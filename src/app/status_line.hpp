#pragma once

#include <QWidget>

#include <functional>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kavlen::app {

// The line at the foot of a tab that says how the tab's last action ended, and the progress of
// its work in the background with a caption and a Cancel button. Its height of two lines is
// reserved, so that nothing above it moves when it shows or clears a message; a longer message
// is cut short with "…" and shown whole in its tooltip.
class StatusLine : public QWidget {
public:
  explicit StatusLine(QWidget *parent = nullptr);

  void clear();
  void show_error(const QString &report); // in red
  void show_message(const QString &text, const QString &details = {});

  // A progress bar, with `caption` beside it; `total` 0 shows work of unknown length. Cancel,
  // when given, is offered beside it.
  void show_progress(const QString &caption, int done, int total,
                     std::function<void()> cancel = {});
  void hide_progress();

  // The message as given, also where the line shows it cut short.
  const QString &message() const { return message_; }
  QPlainTextEdit *text() const { return text_; }
  QProgressBar *progress() const { return progress_; }
  QPushButton *cancel_button() const { return cancel_button_; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override; // the text's resizes

private:
  void set_text(const QString &text, const QColor &colour, const QString &details);
  void show_fitted(); // the message, cut to the reserved lines at the line's width

  QPlainTextEdit *text_;
  QProgressBar *progress_;
  QPushButton *cancel_button_;
  std::function<void()> cancel_;
  QString message_;
  QString details_;
};

} // namespace kavlen::app
