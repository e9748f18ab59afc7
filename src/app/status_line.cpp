#include "app/status_line.hpp"

#include "app/layout.hpp"
#include "app/texts.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace kavlen::app {

namespace {

constexpr int margin = 4;

} // namespace

StatusLine::StatusLine(QWidget *parent)
    : QWidget(parent), text_(new QLabel), progress_(new QProgressBar),
      cancel_button_(new QPushButton(texts::cancel)) {
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(margin, margin, margin, margin);
  text_->setWordWrap(true);
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(text_, 1);
  progress_->setTextVisible(true);
  progress_->setMinimumWidth(260);
  row->addWidget(progress_);
  row->addWidget(cancel_button_);
  QObject::connect(cancel_button_, &QPushButton::clicked, this, [this] {
    cancel_button_->setEnabled(false);
    if (cancel_)
      cancel_();
  });
  progress_->hide();
  cancel_button_->hide();
  hide();
}

void StatusLine::clear() {
  text_->clear();
  text_->setToolTip({});
  update_visibility();
}

void StatusLine::show_error(const QString &report) {
  text_->setText(report);
  text_->setToolTip({});
  set_text_colour(text_, 190, 0, 0);
  update_visibility();
}

void StatusLine::show_message(const QString &text, const QString &details) {
  text_->setText(text);
  text_->setToolTip(details);
  text_->setPalette(palette());
  update_visibility();
}

void StatusLine::show_progress(const QString &text, int done, int total,
                               std::function<void()> cancel) {
  progress_->setFormat(text);
  progress_->setRange(0, total);
  progress_->setValue(done);
  progress_->show();
  const bool cancellable = bool(cancel);
  cancel_ = std::move(cancel);
  if (cancellable && cancel_button_->isHidden())
    cancel_button_->setEnabled(true);
  cancel_button_->setVisible(cancellable);
  update_visibility();
}

void StatusLine::hide_progress() {
  progress_->hide();
  cancel_button_->hide();
  cancel_ = {};
  update_visibility();
}

void StatusLine::update_visibility() {
  setVisible(!text_->text().isEmpty() || !progress_->isHidden());
}

} // namespace kavlen::app
