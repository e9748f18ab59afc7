#include "app/status_line.hpp"

#include "app/texts.hpp"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>

#include <algorithm>

namespace kavlen::app {

namespace {

constexpr int margin = 4;
constexpr int reserved_lines = 2;

} // namespace

StatusLine::StatusLine(QWidget *parent)
    : QWidget(parent), text_(new QPlainTextEdit), progress_(new QProgressBar),
      cancel_button_(new QPushButton(texts::cancel)) {
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(margin, margin, margin, margin);
  // Read like a label, on the window's ground, selectable, and no stop for Tab.
  text_->setReadOnly(true);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setFocusPolicy(Qt::NoFocus);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->document()->setDocumentMargin(0);
  text_->setFixedHeight(reserved_lines * text_->fontMetrics().lineSpacing() + 1);
  clear();
  row->addWidget(text_, 1);
  progress_->setTextVisible(false);
  progress_->setMinimumWidth(200);
  row->addWidget(progress_);
  row->addWidget(cancel_button_);
  QObject::connect(cancel_button_, &QPushButton::clicked, this, [this] {
    cancel_button_->setEnabled(false);
    if (cancel_)
      cancel_();
  });
  progress_->hide();
  cancel_button_->hide();
  // As tall with a progress bar as without: showing one moves nothing.
  const int content = std::max(
      {text_->height(), progress_->sizeHint().height(), cancel_button_->sizeHint().height()});
  setFixedHeight(content + 2 * margin);
}

void StatusLine::set_text(const QString &text, const QColor &colour, const QString &details) {
  QPalette palette = text_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, colour);
  text_->setPalette(palette);
  text_->setPlainText(text);
  text_->setToolTip(details);
}

void StatusLine::clear() { set_text({}, palette().color(QPalette::WindowText), {}); }

void StatusLine::show_error(const QString &report) { set_text(report, QColor(190, 0, 0), {}); }

void StatusLine::show_message(const QString &text, const QString &details) {
  set_text(text, palette().color(QPalette::WindowText), details);
}

void StatusLine::show_progress(const QString &caption, int done, int total,
                               std::function<void()> cancel) {
  show_message(caption);
  progress_->setRange(0, total);
  progress_->setValue(done);
  progress_->show();
  const bool cancellable = bool(cancel);
  cancel_ = std::move(cancel);
  if (cancellable && cancel_button_->isHidden())
    cancel_button_->setEnabled(true);
  cancel_button_->setVisible(cancellable);
}

void StatusLine::hide_progress() {
  clear();
  progress_->hide();
  cancel_button_->hide();
  cancel_ = {};
}

} // namespace kavlen::app
