#include "app/status_line.hpp"

#include "app/texts.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kavlen::app {

namespace {

constexpr int margin = 4;
constexpr int reserved_lines = 2;

// The height of the reserved lines as the text box lays them out: a line's height in fractions
// of a pixel, its leading included, which the font's whole-pixel line spacing may round down.
int reserved_height(const QFont &font) {
  const QFontMetricsF metrics(font);
  return int(std::ceil(reserved_lines * std::max(metrics.lineSpacing(), metrics.height()))) + 1;
}

// The lines text takes at width pixels, wrapped as the text box wraps it.
int lines_for(const QString &text, const QFont &font, int width) {
  QTextOption wrapping;
  wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  int lines = 0;
  for (const QString &paragraph : text.split('\n')) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(wrapping);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      ++lines;
    }
    layout.endLayout();
  }
  return lines;
}

// The longest start of text that, with "…" after it, takes at most `lines` lines.
QString cut_to_lines(const QString &text, const QFont &font, int width, int lines) {
  if (lines_for(text, font, width) <= lines)
    return text;
  qsizetype fits = 0, over = text.size();
  while (over - fits > 1) {
    const qsizetype middle = (fits + over) / 2;
    (lines_for(text.left(middle) + u'\u2026', font, width) <= lines ? fits : over) = middle;
  }
  return text.left(fits).trimmed() + u'\u2026';
}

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
  text_->setFixedHeight(reserved_height(text_->font()));
  text_->viewport()->installEventFilter(this);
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
  cancel_button_->setToolTip(texts::cancel_tip);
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
  message_ = text;
  details_ = details;
  show_fitted();
}

void StatusLine::show_fitted() {
  // A little less than the box's width: the text box keeps room for its cursor.
  const int width = std::max(1, text_->viewport()->width() - 4);
  QString shown = cut_to_lines(message_, text_->font(), width, reserved_lines);
  // Of a message in a few paragraphs, each keeps its own line ("… and 2 more pages" too): all
  // but the last are cut to one line, the last to the lines left.
  if (const QStringList paragraphs = message_.split('\n');
      shown != message_ && paragraphs.size() > 1 && paragraphs.size() <= reserved_lines) {
    QStringList cut;
    for (qsizetype i = 0; i < paragraphs.size(); ++i)
      cut << cut_to_lines(paragraphs[i], text_->font(), width,
                          i + 1 < paragraphs.size() ? 1 : reserved_lines - int(i));
    shown = cut.join('\n');
  }
  if (shown != text_->toPlainText())
    text_->setPlainText(shown);
  text_->setToolTip(!details_.isEmpty() ? details_ : shown != message_ ? message_ : QString());
}

bool StatusLine::eventFilter(QObject *watched, QEvent *event) {
  if (watched == text_->viewport() && event->type() == QEvent::Resize)
    show_fitted();
  return QWidget::eventFilter(watched, event);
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
