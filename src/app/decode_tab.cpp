#include "app/app.hpp"
#include "app/file_drop.hpp"
#include "app/picture.hpp"
#include "app/status_line.hpp"
#include "app/texts.hpp"
#include "core/error.hpp"
#include "imageio/png.hpp"
#include "protect/protect.hpp"
#include "protect/reveal.hpp"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>

namespace kavlen::app {

namespace {

constexpr int page_preview_box = 400;
constexpr int secret_preview_box = 250;

// A decode's result as the tab shows it; made on any thread.
struct Shown {
  Image secret;
  QImage page_preview;
  QImage secret_preview;
};

Shown reveal_for_showing(const std::string &path, const std::string &key, int n_bits) {
  protect::Revealed revealed = protect::reveal(path, key, n_bits);
  // Both previews are made before either is shown, so a failure leaves the old pair in place.
  Shown shown{std::move(revealed.secret),
              preview_image(revealed.page, page_preview_box, page_preview_box),
              {}};
  shown.secret_preview = preview_image(shown.secret, secret_preview_box, secret_preview_box);
  return shown;
}

std::uintmax_t size_or_zero(const std::string &path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

} // namespace

void App::build_decode() {
  auto *column = new_column(dec);

  auto *load_button = new QPushButton(texts::load_pdf);
  connect_action(load_button, &App::load_pdf);
  pack(column, load_button, Anchor::centre);
  pack(column, new QLabel(texts::decode_key), Anchor::west);
  dkey = new QLineEdit;
  dkey->setEchoMode(QLineEdit::Password);
  dkey->setStyleSheet("lineedit-password-character: 42");
  // A document dropped on the key goes to the tab like anywhere else on it.
  dkey->setAcceptDrops(false);
  set_width_in_chars(dkey, 30);
  QObject::connect(dkey, &QLineEdit::returnPressed, dkey, [this] { act([this] { decode(); }); });
  pack(column, dkey, Anchor::west);
  pack(column, new QLabel(texts::decode_bit_depth), Anchor::west);
  dbits = new QButtonGroup(dec);
  for (int n_bits = 1; n_bits <= 4; ++n_bits) {
    auto *button = new QRadioButton(QString::number(n_bits) + texts::bit_depth_suffix);
    dbits->addButton(button, n_bits);
    pack(column, button, Anchor::west);
  }
  dbits->button(1)->setChecked(true);
  tab_to_checked_button(dbits);
  auto *decode_button = new QPushButton(texts::decode);
  connect_action(decode_button, &App::decode);
  pack(column, decode_button, Anchor::centre);

  decode_main = new QLabel;
  pack(column, decode_main, Anchor::centre);
  auto *row = new QWidget;
  auto *row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(10, 0, 10, 0);
  dec_secret = new QLabel;
  row_layout->addWidget(dec_secret);
  pack(column, row, Anchor::centre);
  save_secret_button = new QPushButton(texts::save_secret);
  save_secret_button->setEnabled(false);
  connect_action(save_secret_button, &App::save_secret);
  pack(column, save_secret_button, Anchor::centre, {0, 6, 0});

  auto *separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  pack(column, separator, Anchor::fill, {0, 16, 8});

  tab_order_.insert(tab_order_.end(), {load_button, dkey});
  for (QAbstractButton *each : dbits->buttons())
    tab_order_.push_back(each);
  tab_order_.insert(tab_order_.end(), {decode_button, save_secret_button});

  build_donation_box(column);
  column->addStretch(1);
  accept_file_drops(dec, 1, [this](std::vector<std::string> paths) {
    act([&] { choose_document(paths.front()); });
  });
}

void App::load_pdf() {
  // A cancelled choice is kept as the empty path: the previous document is forgotten.
  choose_document(dialogs_.open_file().value_or(std::string()));
}

void App::choose_document(const std::string &path) { pdf = path; }

void App::decode() {
  if (!pdf)
    throw Error("no document chosen: press \"Load PDF containing a secret message\" first");
  if (pdf->empty())
    throw Error("no document chosen: the last choice of a document was cancelled");
  const std::string path = *pdf;
  const std::string typed_key = dkey->text().toStdString();
  const int n_bits = dbits->checkedId();
  const auto show = [this, path](Shown &shown) {
    decode_main->setPixmap(QPixmap::fromImage(shown.page_preview));
    dec_secret->setPixmap(QPixmap::fromImage(shown.secret_preview));
    revealed_secret = std::move(shown.secret);
    revealed_from = path;
    save_secret_button->setEnabled(true);
  };
  if (size_or_zero(path) < background_decode_bytes) {
    Shown shown = reveal_for_showing(path, typed_key, n_bits);
    show(shown);
    return;
  }
  start_work(texts::decoding_document, 0, false,
             [path, typed_key, n_bits, show]() -> Worker::Outcome {
               auto shown = std::make_shared<Shown>(reveal_for_showing(path, typed_key, n_bits));
               return [shown, show] { show(*shown); };
             });
}

void App::save_secret() {
  if (!revealed_secret)
    throw Error("no secret to save: decode a document first");
  const auto path = dialogs_.save_file(texts::suggested_secret_name);
  if (!path)
    return;
  const std::string inputs[] = {revealed_from};
  protect::refuse_overwriting_inputs(*path, inputs);
  save_png(*revealed_secret, *path);
  status_line->show_message(QString(texts::secret_saved).arg(QString::fromStdString(*path)));
}

} // namespace kavlen::app
