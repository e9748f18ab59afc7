#include "app/layout.hpp"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

namespace kavlen::app {

QFont make_font(const FontSpec &spec) {
  QFont font(spec.family, spec.point_size);
  font.setBold(spec.bold);
  return font;
}

void pack(QVBoxLayout *column, QWidget *widget, Anchor anchor, Padding padding) {
  auto *line = new QHBoxLayout;
  line->setContentsMargins(padding.x, padding.before, padding.x, padding.after);
  line->setSpacing(0);
  if (anchor == Anchor::centre)
    line->addStretch(1);
  line->addWidget(widget, anchor == Anchor::fill ? 1 : 0);
  if (anchor != Anchor::fill)
    line->addStretch(1);
  column->addLayout(line);
}

QVBoxLayout *new_column(QWidget *parent) {
  auto *column = new QVBoxLayout(parent);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

void set_width_in_chars(QLineEdit *entry, int chars) {
  const int text_width = chars * entry->fontMetrics().horizontalAdvance(QChar('0'));
  QStyleOptionFrame option;
  option.initFrom(entry);
  option.lineWidth = entry->hasFrame()
                         ? entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry)
                         : 0;
  const QMargins margins = entry->textMargins();
  // QLineEdit keeps a 2 px margin on each side of its text on top of the style's frame.
  const QSize contents(text_width + margins.left() + margins.right() + 4,
                       entry->sizeHint().height());
  entry->setFixedWidth(
      entry->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, entry).width());
}

void set_text_colour(QWidget *widget, int red, int green, int blue) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, QColor(red, green, blue));
  widget->setPalette(palette);
}

ClipArea::ClipArea(QWidget *parent) : QWidget(parent), content_(new QWidget(this)) {}

QSize ClipArea::sizeHint() const { return content_->sizeHint(); }

QSize ClipArea::minimumSizeHint() const { return {0, 0}; }

bool ClipArea::event(QEvent *event) {
  // The content has no layout above it, so a change of its natural size arrives here.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place_content();
  }
  return QWidget::event(event);
}

void ClipArea::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  place_content();
}

void ClipArea::place_content() {
  content_->setGeometry(0, 0, width(), std::max(height(), content_->sizeHint().height()));
}

} // namespace kavlen::app
