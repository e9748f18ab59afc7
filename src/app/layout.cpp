/*
 * Sizes and places widgets where stock Qt layouts do not give the wanted result. The free
 * functions build columns without spacing, one row layout to a widget, and derive a line edit's
 * width from its font. ScrollPage and NotebookArea both take a LayoutRequest event as the sign
 * that a child's natural size has changed, and call updateGeometry so that their own sizeHint is
 * asked for again. NotebookArea also positions its children itself, in place(), which set_footer,
 * a resize and a layout request all lead to.
 */
#include "app/layout.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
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
  // Stretches on both sides centre the widget, and one after it alone keeps it at the left. With
  // fill there is no stretch, and the widget takes the whole row.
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
  // With digits 8 px wide, 20 characters give 160 px; the 4 px of built-in margin make 164 before
  // any text margins, and the style then adds its frame.
  const int text_width = chars * entry->fontMetrics().horizontalAdvance(QChar('0'));
  QStyleOptionFrame option;
  option.initFrom(entry);
  // initFrom fills in only the general options, so the frame width has to be set here for the
  // style to count it.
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

void tab_to_checked_button(QButtonGroup *group) {
  for (QAbstractButton *button : group->buttons()) {
    const Qt::FocusPolicy policy = button->focusPolicy();
    // Only the Tab bit changes, so focus by click stays as it was. The checked state is read once,
    // so call this after the initial choice is made; with no button checked, Tab would skip the
    // group.
    button->setFocusPolicy(button->isChecked() ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                               : Qt::FocusPolicy(policy & ~Qt::TabFocus));
  }
}

void set_text_colour(QWidget *widget, int red, int green, int blue) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, QColor(red, green, blue));
  widget->setPalette(palette);
}

ScrollPage::ScrollPage(QWidget *content, QWidget *parent) : QScrollArea(parent) {
  // With no width of its own to insist on, the content is given the page's width.
  content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setWidget(content);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  // The controls inside take the focus; the page itself is no stop of its own.
  setFocusPolicy(Qt::NoFocus);
  // Focus events go to the control that gains the focus, not to its parents. A filter on the
  // application sees them for controls at any depth, including those added later.
  qApp->installEventFilter(this);
}

// QScrollArea limits its own hint to a multiple of the font height, which would hide the content's
// full size from the notebook.
QSize ScrollPage::sizeHint() const {
  const int frame = 2 * frameWidth();
  return widget()->sizeHint() + QSize(frame, frame);
}

void ScrollPage::show_child(QWidget *child) {
  // A pending layout request is handled now; otherwise the scroll would go by the child's old
  // position.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ensureWidgetVisible(child);
}

bool ScrollPage::eventFilter(QObject *watched, QEvent *event) {
  // The content's natural size changed: so did the page's, which the notebook asks for.
  if (event->type() == QEvent::LayoutRequest && watched == widget())
    updateGeometry();
  if (event->type() == QEvent::FocusIn) {
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    // Objects other than widgets, such as a QWindow, receive FocusIn too; the cast gives null for
    // them.
    auto *control = qobject_cast<QWidget *>(watched);
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && control &&
        widget()->isAncestorOf(control))
      ensureWidgetVisible(control);
  }
  // The event is only observed above; the base class still needs the content's resizes to adjust
  // its scroll bars.
  return QScrollArea::eventFilter(watched, event);
}

NotebookArea::NotebookArea(QWidget *notebook, QWidget *parent)
    : QWidget(parent), notebook_(notebook) {
  notebook_->setParent(this);
}

void NotebookArea::set_footer(QWidget *footer, int padding) {
  footer_ = footer;
  footer_padding_ = padding;
  footer_->setParent(this);
  // setParent hides a widget, so the footer has to be shown again explicitly.
  footer_->show();
  updateGeometry();
  place();
}

QSize NotebookArea::sizeHint() const {
  const QSize notebook = notebook_->sizeHint();
  if (!footer_)
    return notebook;
  const QSize footer = footer_->sizeHint();
  return {std::max(notebook.width(), footer.width()),
          notebook.height() + footer.height() + 2 * footer_padding_};
}

// The area sets no lower limit on the window's height; place() decides what is cut off.
QSize NotebookArea::minimumSizeHint() const { return {0, 0}; }

bool NotebookArea::event(QEvent *event) {
  // The two children have no layout above them, so a change of their natural size arrives here.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place();
  }
  return QWidget::event(event);
}

void NotebookArea::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  place();
}

void NotebookArea::place() {
  if (!footer_) {
    notebook_->setGeometry(rect());
    return;
  }
  const int footer_space = footer_->sizeHint().height() + 2 * footer_padding_;
  const int natural = notebook_->sizeHint().height();
  // With a natural height of 500 and a footer space of 60, a height of 800 gives the notebook 740.
  // At 530 it keeps 500 and the footer is cut off, and at 400 it gets all 400.
  const int notebook_height = std::max(std::min(height(), natural), height() - footer_space);
  notebook_->setGeometry(0, 0, width(), notebook_height);
  footer_->setGeometry(0, notebook_height + footer_padding_, width(), footer_->sizeHint().height());
}

} // namespace kavlen::app
