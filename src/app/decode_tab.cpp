#include "app/app.hpp"
#include "app/callback.hpp"
#include "app/file_drop.hpp"
#include "app/key_field.hpp"
#include "app/picture.hpp"
#include "app/status_line.hpp"
#include "app/texts.hpp"
#include "core/error.hpp"
#include "imageio/png.hpp"
#include "protect/protect.hpp"
#include "protect/reveal.hpp"
#include "protect/trace.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

namespace kavlen::app {

namespace {

constexpr int page_preview_box = 400;
constexpr int secret_preview_box = 250;

// A decode's result as the tab shows it; made on any thread.
struct Shown {
  Image secret;
  QImage page_preview;
  QImage secret_preview;
  QString mark_note; // whether the page carries the key's robust mark; empty without a key
};

QString mark_text(const mark::Detection &found) {
  if (!found.found)
    return texts::mark_absent;
  return found.id ? QString(texts::mark_found_recipient).arg(*found.id) : texts::mark_found;
}

// What the status line adds under a failed decode with a key: a page re-saved or cropped has
// lost its secret but may still carry the mark. Empty when it does not, or cannot be read.
QString mark_note_after_failure(const std::string &path, const std::string &key,
                                const std::atomic<bool> &cancel) {
  if (key.empty() || cancel)
    return {};
  try {
    const auto found = protect::trace_first_image(path, key, &cancel);
    return found && found->found && !cancel ? mark_text(*found) : QString();
  } catch (const Error &) {
    return {};
  }
}

const std::string &chosen_path(const std::optional<std::string> &pdf) {
  if (!pdf)
    throw Error("no document chosen: press \"Load PDF containing a secret message\" first");
  if (pdf->empty())
    throw Error("no document chosen: the last choice of a document was cancelled");
  return *pdf;
}

Shown reveal_for_showing(const std::string &path, const std::string &key, int n_bits,
                         double pixel_ratio, const std::atomic<bool> &cancel) {
  protect::RevealSettings settings;
  settings.n_bits = n_bits;
  settings.cancel = &cancel;
  protect::Revealed revealed = protect::reveal(path, path, key, settings);
  // Both previews are made before either is shown, so a failure leaves the old pair in place.
  Shown shown{std::move(revealed.secret),
              preview_image(revealed.page, page_preview_box, page_preview_box, pixel_ratio),
              {},
              {}};
  shown.secret_preview =
      preview_image(shown.secret, secret_preview_box, secret_preview_box, pixel_ratio);
  if (!key.empty())
    shown.mark_note = mark_text(mark::detect(revealed.page, key, &cancel));
  return shown;
}

} // namespace

std::string suggested_secret_path(const std::string &document,
                                  const std::optional<std::string> &loaded_secret) {
  const std::filesystem::path path(document);
  const std::string stem = (path.parent_path() / path.stem()).string() + "-secret";
  std::string suggested = stem + ".png";
  for (int n = 2; loaded_secret && suggested == *loaded_secret; ++n)
    suggested = stem + "-" + std::to_string(n) + ".png";
  return suggested;
}

namespace {

// What the status line says under a failed or cancelled decode when earlier previews stay.
QString earlier_previews_note(const App &app) {
  return app.decode_main->pixmap().isNull() ? QString() : QString('\n') + texts::earlier_previews;
}

// A failed decode, reported as any failed action is, with what the user can do about it added
// in the status line: the depth that holds a secret for the key, and whose previews still show.
Worker::Outcome decode_failure(App &app, std::exception_ptr failure, int other_n_bits,
                               const QString &mark_note) {
  return [&app, failure, other_n_bits, mark_note] {
    const auto report = run_callback([&] { std::rethrow_exception(failure); });
    QString text = QString::fromStdString(report.value_or(""));
    if (other_n_bits)
      text += QString(texts::other_depth_hint).arg(other_n_bits);
    if (!mark_note.isEmpty())
      text += '\n' + mark_note;
    app.dec_status->show_error(text + earlier_previews_note(app));
  };
}

} // namespace

void App::build_decode() {
  auto *column = new_column(dec);

  auto *load_button = new QPushButton(texts::load_pdf);
  connect_action(decoding_, load_button, &App::load_pdf);
  pack(column, load_button, Anchor::centre);
  auto *key_label = new QLabel(texts::decode_key);
  pack(column, key_label, Anchor::west);
  dkey = new_key_field(key_label, 30);
  // A document dropped on the key goes to the tab like anywhere else on it.
  dkey->setAcceptDrops(false);
  QObject::connect(dkey, &QLineEdit::returnPressed, dkey,
                   [this] { act(decoding_, [this] { decode(); }); });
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
  connect_action(decoding_, decode_button, &App::decode);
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
  save_secret_button->setToolTip(texts::save_secret_tip);
  connect_action(decoding_, save_secret_button, &App::save_secret);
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
    act(decoding_, [&] { choose_document(paths.front()); });
  });
}

void App::load_pdf() {
  // A cancelled choice is kept as the empty path: the previous document is forgotten.
  choose_document(dialogs_.open_file().value_or(std::string()));
}

void App::choose_document(const std::string &path) { pdf = path; }

void App::decode() {
  // Whatever this decode gives, the secret of an earlier one is not what the previews will mean.
  save_secret_button->setEnabled(false);
  revealed_secret.reset();
  start_work(decoding_, texts::decoding_document, 0, true,
             [this, document = pdf, typed_key = dkey->text().toStdString(),
              n_bits = dbits->checkedId(), ratio = dec->devicePixelRatioF()]() -> Worker::Outcome {
               Worker::Outcome outcome = decoded(document, typed_key, n_bits, ratio);
               if (!decoding_.worker.cancelled())
                 return outcome;
               return [this] {
                 dec_status->show_message(texts::decode_cancelled + earlier_previews_note(*this));
               };
             });
}

Worker::Outcome App::decoded(const std::optional<std::string> &document,
                             const std::string &typed_key, int n_bits, double pixel_ratio) {
  // Runs on the worker's thread, and so touches no widget; what it returns runs on the GUI's.
  std::string path;
  try {
    path = chosen_path(document);
    auto shown = std::make_shared<Shown>(
        reveal_for_showing(path, typed_key, n_bits, pixel_ratio, decoding_.worker.cancelled()));
    return [this, shown, path] {
      decode_main->setPixmap(QPixmap::fromImage(shown->page_preview));
      dec_secret->setPixmap(QPixmap::fromImage(shown->secret_preview));
      revealed_secret = std::move(shown->secret);
      revealed_from = path;
      save_secret_button->setEnabled(true);
      if (!shown->mark_note.isEmpty())
        dec_status->show_message(shown->mark_note);
      // The secret is what was asked for: in view, with its Save button where there is room,
      // and the focus there rather than on the key, which the page has scrolled away from.
      decoding_.page->show_child(save_secret_button);
      decoding_.page->show_child(dec_secret);
      if (QWidget *now = QApplication::focusWidget(); !now || dec->isAncestorOf(now))
        save_secret_button->setFocus();
    };
  } catch (const protect::SecretAtOtherDepth &failure) {
    return decode_failure(*this, std::current_exception(), failure.n_bits, {});
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    const QString note =
        path.empty() ? QString()
                     : mark_note_after_failure(path, typed_key, decoding_.worker.cancelled());
    return decode_failure(*this, failure, 0, note);
  }
}

void App::save_secret() {
  if (!revealed_secret)
    throw Error("no secret to save: decode a document first");
  const auto path = dialogs_.save_file(suggested_secret_path(revealed_from, secret_path));
  if (!path)
    return;
  // Neither the document nor the original secret loaded on ENCODE is replaced by this copy.
  const std::string inputs[] = {revealed_from, secret_path.value_or("")};
  protect::refuse_overwriting_inputs(*path, inputs);
  imageio::save_png(*revealed_secret, *path);
  dec_status->show_message(QString(texts::secret_saved).arg(QString::fromStdString(*path)));
}

} // namespace kavlen::app
