/*
 * Adds a centred appeal with a button that shows and hides a row holding a read-only address field
 * and a copy button. build_donation_box stores the row, field and copy button in members, so it
 * has to run before the two click handlers.
 */
#include "app/app.hpp"
#include "app/callback.hpp"
#include "app/texts.hpp"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kavlen::app {

namespace {

constexpr FontSpec appeal_font{"Helvetica", 9, false};
constexpr int caption_reset_ms = 1200;

} // namespace

void App::build_donation_box(QVBoxLayout *column) {
  auto *donation_frame = new QWidget;
  auto *area = new_column(donation_frame);
  pack(column, donation_frame, Anchor::fill, {0, 0, 8});

  auto *appeal = new QLabel(texts::appeal);
  appeal->setFont(make_font(appeal_font));
  appeal->setAlignment(Qt::AlignHCenter);
  set_text_colour(appeal, 190, 190, 190);
  pack(area, appeal, Anchor::centre, {0, 0, 6});

  auto *support_button = new QPushButton(texts::support);
  support_button->setFont(make_font(appeal_font));
  connect_action(decoding_, support_button, &App::toggle_donation_box);
  pack(area, support_button, Anchor::centre);

  // The box's own margins hold its padding, so that hiding it gives all of its space back.
  donation_box_frame = new QWidget;
  // These margins belong to the widget, so the layout inside sets its own to 0; otherwise the
  // style's default margins would be added to them.
  donation_box_frame->setContentsMargins(20, 6, 20, 0);
  auto *box = new QHBoxLayout(donation_box_frame);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  donation_entry = new QLineEdit(QString::fromStdString(donation_address));
  donation_entry->setAccessibleName(texts::donation_address_field);
  donation_entry->setReadOnly(true);
  donation_entry->setAlignment(Qt::AlignCenter);
  box->addWidget(donation_entry, 1);
  box->addSpacing(6);
  copy_button = new QPushButton(texts::copy_address);
  connect_action(decoding_, copy_button, &App::copy_donation_address);
  box->addWidget(copy_button);
  area->addWidget(donation_box_frame);
  donation_box_frame->hide();

  tab_order_.insert(tab_order_.end(), {support_button, donation_entry, copy_button});
}

void App::toggle_donation_box() {
  if (donation_box_frame->isVisible()) {
    donation_box_frame->hide();
    return;
  }
  donation_box_frame->show();
  donation_entry->setFocus();
  donation_entry->selectAll();
  decoding_.page->show_child(donation_box_frame);
}

void App::copy_donation_address() {
  // The one handler that keeps its failures to itself: copying is a courtesy.
  try {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(donation_address));
    // Pending events run here, and their handlers may change the window, so copy_button is tested
    // after this call and not before.
    QCoreApplication::processEvents();
    if (!copy_button)
      return;
    copy_button->setText(texts::thanks);
    QPushButton *button = copy_button;
    // The button is the timer's context object: if it is destroyed within the 1200 ms, Qt drops
    // the call and the captured pointer is never used. The lambda runs after this try block has
    // ended, so the catch below doesn't cover it.
    QTimer::singleShot(caption_reset_ms, button,
                       [button] { run_callback([button] { button->setText(texts::copy); }); });
  } catch (...) {
  }
}

} // namespace kavlen::app
