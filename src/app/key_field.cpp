/*
 * Builds a line edit for a key, with a trailing action that switches between masked and plain
 * text. Echo mode, icon and tooltip change together in one handler, and their starting values
 * match the action's unchecked state, so the three agree from the start.
 */
#include "app/key_field.hpp"

#include "app/layout.hpp"
#include "app/texts.hpp"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

namespace kavlen::app {

namespace {

// An open eye, struck through while the key is hidden; drawn, as no icon theme can be relied on.
QIcon eye_icon(bool struck) {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(80, 80, 80), 2.5));
  painter.drawEllipse(QRectF(3, 9, 26, 14));
  painter.setBrush(QColor(80, 80, 80));
  painter.drawEllipse(QRectF(12, 12, 8, 8));
  if (struck)
    painter.drawLine(QPointF(5, 27), QPointF(27, 5));
  return QIcon(picture);
}

} // namespace

QLineEdit *new_key_field(QLabel *label, int chars) {
  auto *field = new QLineEdit;
  field->setEchoMode(QLineEdit::Password);
  // 42 is the character code of the asterisk, which replaces the style's own mask character.
  field->setStyleSheet("lineedit-password-character: 42");
  set_width_in_chars(field, chars);
  label->setBuddy(field);
  QAction *show = field->addAction(eye_icon(true), QLineEdit::TrailingPosition);
  show->setCheckable(true);
  show->setToolTip(texts::show_key);
  // The field is both the connection's context and the action's parent, so the captured pointers
  // are not used after it is destroyed.
  QObject::connect(show, &QAction::toggled, field, [field, show](bool shown) {
    field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    show->setIcon(eye_icon(!shown));
    show->setToolTip(shown ? texts::hide_key : texts::show_key);
  });
  return field;
}

} // namespace kavlen::app
