#include "app/app.hpp"
#include "app/callback.hpp"
#include "app/picture.hpp"
#include "core/error.hpp"
#include "protect/protect.hpp"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kavlen::app {

namespace {

constexpr int page_preview_box = 400;
constexpr int secret_preview_box = 250;

} // namespace

void App::build_decode() {
  auto *column = new_column(dec);

  auto *load_button = new QPushButton("Load PDF containing a secret message");
  on_click(load_button, [this] { load_pdf(); });
  pack(column, load_button, Anchor::centre);
  pack(column, new QLabel("Private Key to SHA\u2011256 hash check"), Anchor::west);
  dkey = new QLineEdit;
  dkey->setEchoMode(QLineEdit::Password);
  dkey->setStyleSheet("lineedit-password-character: 42");
  set_width_in_chars(dkey, 30);
  pack(column, dkey, Anchor::west);
  pack(column, new QLabel("Bit Depth"), Anchor::west);
  dbits = new QButtonGroup(dec);
  for (int n_bits = 1; n_bits <= 4; ++n_bits) {
    auto *button = new QRadioButton(QString::number(n_bits) + " bit(s)");
    dbits->addButton(button, n_bits);
    pack(column, button, Anchor::west);
  }
  dbits->button(1)->setChecked(true);
  auto *decode_button = new QPushButton("DECODE");
  on_click(decode_button, [this] { decode(); });
  pack(column, decode_button, Anchor::centre);

  decode_main = new QLabel;
  pack(column, decode_main, Anchor::centre);
  auto *row = new QWidget;
  auto *row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(10, 0, 10, 0);
  dec_secret = new QLabel;
  row_layout->addWidget(dec_secret);
  pack(column, row, Anchor::centre);

  auto *separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  pack(column, separator, Anchor::fill, {0, 16, 8});

  build_donation_box(column);
  column->addStretch(1);
}

void App::load_pdf() {
  // A cancelled choice is kept as the empty path: the previous document is forgotten.
  pdf = dialogs_.open_file().value_or(std::string());
}

void App::decode() {
  if (!pdf)
    throw Error("no document chosen: press \"Load PDF containing a secret message\" first");
  if (pdf->empty())
    throw Error("no document chosen: the last choice of a document was cancelled");
  const protect::Revealed revealed =
      protect::reveal(*pdf, dkey->text().toStdString(), dbits->checkedId());
  // Both previews are made before either is shown, so a failure leaves the old pair in place.
  const QPixmap page = preview(revealed.page, page_preview_box, page_preview_box);
  const QPixmap secret_picture = preview(revealed.secret, secret_preview_box, secret_preview_box);
  decode_main->setPixmap(page);
  dec_secret->setPixmap(secret_picture);
}

} // namespace kavlen::app
