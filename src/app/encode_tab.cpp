#include "app/app.hpp"
#include "app/file_drop.hpp"
#include "app/key_field.hpp"
#include "app/picture.hpp"
#include "app/status_line.hpp"
#include "app/texts.hpp"
#include "imageio/load_reduced.hpp"
#include "protect/image_info.hpp"
#include "protect/protect.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>

namespace kavlen::app {

namespace {

constexpr FontSpec caption_font{"Helvetica", 11, true};
constexpr int cover_thumbnail_box = 100;
constexpr int image_thumbnail_box = 120;
constexpr int thumbnail_gap = 5;

QLabel *new_label(const QString &text, const FontSpec *font = nullptr) {
  auto *label = new QLabel(text);
  if (font)
    label->setFont(make_font(*font));
  return label;
}

// A label that breaks its text into lines where its width runs out; left-aligned, it reads as
// one line anchored west where the width suffices.
QLabel *new_wrapping_label(const QString &text, const FontSpec *font = nullptr) {
  QLabel *label = new_label(text, font);
  label->setWordWrap(true);
  return label;
}

QFrame *new_separator() {
  auto *line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QLineEdit *new_entry(int chars, const QString &text = {}) {
  auto *entry = new QLineEdit(text);
  set_width_in_chars(entry, chars);
  return entry;
}

// Radio buttons on their own lines, one per value, `chosen` checked.
QButtonGroup *add_choice(QVBoxLayout *column, QWidget *owner, const std::vector<int> &values,
                         int chosen, QString (*caption)(int)) {
  auto *group = new QButtonGroup(owner);
  for (const int value : values) {
    auto *button = new QRadioButton(caption(value));
    group->addButton(button, value);
    pack(column, button, Anchor::west);
  }
  group->button(chosen)->setChecked(true);
  tab_to_checked_button(group);
  return group;
}

QString depth_caption(int n_bits) { return QString::number(n_bits) + texts::bit_depth_suffix; }

QString limit_caption(int limit) {
  return limit == 0 ? QString(texts::keep_original) : QString::number(limit);
}

QCheckBox *new_check_box(const QString &text, bool ticked) {
  auto *box = new QCheckBox(text);
  box->setChecked(ticked);
  return box;
}

// An image's summary, which asks from the start for the room of a photograph's summary, so that
// what follows it stays where it is when one loads; in a window too narrow for that, it makes
// do with the room of its own text.
class SummaryLabel : public QLabel {
public:
  QSize sizeHint() const override {
    const QSize own = QLabel::sizeHint();
    return {std::max(own.width(),
                     fontMetrics().horizontalAdvance(QString::fromUtf8("Size: 8000 × 6000"))),
            own.height()};
  }
};

// A button, a summary label and a preview label side by side, as the secret and the watermark
// are shown.
struct ImageRow {
  QHBoxLayout *row;
  QLabel *info;
  QLabel *preview;
};

ImageRow new_image_row(QPushButton *button) {
  auto *row = new QHBoxLayout;
  row->setSpacing(0);
  row->addWidget(button);
  // Each line whole: "Size: 8000 × 6000" never breaks after the sign.
  auto *info = new SummaryLabel;
  info->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addSpacing(10);
  row->addWidget(info);
  row->addSpacing(10);
  // The preview's room is kept from the start, so that what follows it stays where it is when
  // an image loads.
  auto *preview = new QLabel;
  preview->setMinimumWidth(image_thumbnail_box);
  row->addWidget(preview);
  return {row, info, preview};
}

QWidget *new_placement_grid(std::array<QCheckBox *, 9> &positions) {
  auto *grid_frame = new QWidget;
  auto *grid = new QGridLayout(grid_frame);
  // 10 px of space on its left. None on its right, where the row ends at its frame, nor between
  // the columns, which the check boxes' own margins part: so the grid fits beside a watermark's
  // summary and preview in a window of the minimum width.
  grid->setContentsMargins(10, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  const auto defaults = protect::ProtectSettings::default_anchors();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    positions[i] = new_check_box(texts::anchors[i], defaults[i]);
    grid->addWidget(positions[i], int(i / 3), int(i % 3), Qt::AlignLeft);
  }
  return grid_frame;
}

void set_height_in_lines(QPlainTextEdit *box, int lines) {
  const int text = lines * box->fontMetrics().lineSpacing();
  const int margins = 2 * int(box->document()->documentMargin()) + 2 * box->frameWidth();
  box->setFixedHeight(text + margins);
}

void clear_thumbnails(QWidget *row) {
  qDeleteAll(row->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly));
  row->setFixedHeight(0);
}

// Thumbnails stand in one row, 5 px apart from the edge and 10 px from each other, centred on
// the row's height. They are placed by hand so that the row is cut off at the window's edge
// instead of widening the window.
void add_thumbnail(QWidget *row, const QPixmap &picture) {
  auto *label = new QLabel(row);
  label->setPixmap(picture);
  label->resize(picture.deviceIndependentSize().toSize());
  const auto labels = row->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
  int height = 0;
  for (const QLabel *each : labels)
    height = std::max(height, each->height());
  int x = thumbnail_gap;
  for (QLabel *each : labels) {
    each->move(x, (height - each->height()) / 2);
    x += each->width() + 2 * thumbnail_gap;
  }
  row->setFixedHeight(height);
  label->show();
}

std::string file_name(const std::string &path) {
  return std::filesystem::path(path).filename().string();
}

void append_text(QPlainTextEdit *box, const QString &text) {
  QTextCursor end(box->document());
  end.movePosition(QTextCursor::End);
  end.insertText(text);
}

// An image file as the secret and watermark rows show it; read on any thread.
struct RowImage {
  Image image;
  QString summary;
  QImage preview;
};

RowImage read_row_image(const std::string &path, double pixel_ratio) {
  auto [summary, image] = protect::get_image_info(path);
  QImage picture = preview_image(image, image_thumbnail_box, image_thumbnail_box, pixel_ratio);
  return {std::move(image), QString::fromStdString(protect::summary_text(summary, "", false)),
          std::move(picture)};
}

QString loading_text(std::size_t listed, std::size_t count) {
  return QString(texts::loading_cover).arg(listed + 1).arg(count);
}

} // namespace

void App::build_encode() {
  auto *column = new_column(enc);

  auto *covers_button = new QPushButton(texts::load_covers);
  connect_action(encoding_, covers_button, &App::load_covers);
  pack(column, covers_button, Anchor::west);

  // Read-only: it lists what was chosen. Tab leaves it instead of typing a tab character. A
  // scroll bar shows that more is listed than its three lines show.
  cover_box = new QPlainTextEdit;
  cover_box->setReadOnly(true);
  cover_box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  cover_box->setTabChangesFocus(true);
  cover_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  set_height_in_lines(cover_box, 3);
  cover_box->setAccessibleName(texts::covers_list);
  accept_file_drops(cover_box->viewport(), INT_MAX, [this](std::vector<std::string> paths) {
    act(encoding_, [&] { list_covers(std::move(paths)); });
  });
  pack(column, cover_box, Anchor::fill);

  cover_preview = new QWidget;
  cover_preview->setFixedHeight(0);
  pack(column, cover_preview, Anchor::fill);

  auto *secret_frame = new QGroupBox(texts::secret_frame);
  auto *secret_button = new QPushButton(texts::load_secret);
  connect_action(encoding_, secret_button, &App::load_secret);
  const ImageRow secret_row = new_image_row(secret_button);
  secret_info = secret_row.info;
  secret_preview = secret_row.preview;
  secret_row.row->addStretch(1);
  new_column(secret_frame)->addLayout(secret_row.row);
  accept_file_drops(secret_frame, 1, [this](std::vector<std::string> paths) {
    act(encoding_, [&] { take_secret(paths.front()); });
  });
  pack(column, secret_frame, Anchor::fill, {0, 5, 5});

  auto *watermark_frame = new QGroupBox(texts::watermark_frame);
  auto *watermark_button = new QPushButton(texts::load_watermark);
  connect_action(encoding_, watermark_button, &App::load_watermark);
  const ImageRow watermark_row = new_image_row(watermark_button);
  wm_info = watermark_row.info;
  wm_preview = watermark_row.preview;
  auto *placement = new QVBoxLayout;
  placement->setSpacing(0);
  // Indented as the grid is, clear of the preview.
  pack(placement, new_label(texts::watermark_placement, &caption_font), Anchor::west, {10, 6, 2});
  pack(placement, new_placement_grid(wm_positions), Anchor::west);
  placement->addStretch(1);
  watermark_row.row->addLayout(placement, 1);
  new_column(watermark_frame)->addLayout(watermark_row.row);
  accept_file_drops(watermark_frame, 1, [this](std::vector<std::string> paths) {
    act(encoding_, [&] { take_watermark(paths.front()); });
  });
  pack(column, watermark_frame, Anchor::fill, {0, 5, 5});

  QLabel *key_label = new_label(texts::key_title, &TITLE_FONT);
  pack(column, key_label, Anchor::west, {PAD_X, PAD_Y, 0});
  // Return here starts nothing, unlike in DECODE's key field: generating writes a file, and may
  // replace one without a question, so it waits for its own button.
  key = new_key_field(key_label, 30);
  pack(column, key, Anchor::west);
  // The two long lines wrap in a narrow window rather than widen the tab past it.
  pack(column, new_wrapping_label(texts::key_explanation), Anchor::fill, {PAD_X, PAD_Y, 0});
  pack(column, new_wrapping_label(texts::key_advice, &TITLE_FONT), Anchor::fill, {PAD_X, PAD_Y, 0});
  pack(column, new_separator(), Anchor::fill, {PAD_X, 10, 10});

  pack(column, new_label(texts::bit_depth_title), Anchor::west, {8, 12, 4});
  // The depths in a column of their own, and the stealth embedding beside them.
  auto *depth_row = new QHBoxLayout;
  auto *depths = new QVBoxLayout;
  depths->setSpacing(column->spacing());
  bits = add_choice(depths, enc, {1, 2, 3, 4}, 1, depth_caption);
  depth_row->addLayout(depths);
  stealth = new_check_box(texts::stealth, false);
  stealth->setToolTip(texts::stealth_tip);
  // The robust mark under the stealth box, with the recipient's number usable only when ticked.
  auto *embedding_column = new QVBoxLayout;
  embedding_column->setSpacing(column->spacing());
  embedding_column->addWidget(stealth);
  robust_mark = new_check_box(texts::robust_mark, false);
  robust_mark->setToolTip(texts::robust_mark_tip);
  embedding_column->addWidget(robust_mark);
  auto *recipient_row = new QHBoxLayout;
  auto *recipient_label = new QLabel(texts::recipient_number);
  recipient = new_entry(9);
  recipient->setValidator(new QIntValidator(0, int(mark::max_id), recipient));
  recipient->setToolTip(texts::recipient_tip);
  recipient->setEnabled(false);
  recipient_label->setBuddy(recipient);
  recipient_label->setEnabled(false);
  QObject::connect(robust_mark, &QCheckBox::toggled, recipient,
                   [recipient = recipient, recipient_label](bool ticked) {
                     recipient->setEnabled(ticked);
                     recipient_label->setEnabled(ticked);
                   });
  recipient_row->addSpacing(24);
  recipient_row->addWidget(recipient_label);
  recipient_row->addWidget(recipient);
  recipient_row->addStretch(1);
  embedding_column->addLayout(recipient_row);
  depth_row->addSpacing(24);
  depth_row->addLayout(embedding_column);
  depth_row->addStretch(1);
  column->addLayout(depth_row);
  auto_fit = new_check_box(texts::auto_fit, true);
  pack(column, auto_fit, Anchor::west);
  gray_secret = new_check_box(texts::gray_secret, true);
  pack(column, gray_secret, Anchor::west);
  pack(column, new_label(texts::dimension_limit), Anchor::west);
  max_dim = add_choice(column, enc, {0, 1024, 720}, 1024, limit_caption);

  auto *metadata_frame = new QGroupBox(texts::metadata_frame);
  auto *metadata = new_column(metadata_frame);
  pack(metadata, new_label(texts::date_prefix + QString::fromStdString(protect::local_date())),
       Anchor::west);
  QLabel *author_label = new_label(texts::author);
  pack(metadata, author_label, Anchor::west);
  author = new_entry(40);
  author_label->setBuddy(author);
  pack(metadata, author, Anchor::west);
  QLabel *note_label = new_label(texts::note);
  pack(metadata, note_label, Anchor::west);
  title = new_entry(40);
  note_label->setBuddy(title);
  pack(metadata, title, Anchor::west);
  no_ai_training->setText(texts::no_ai_training);
  pack(metadata, no_ai_training, Anchor::west, {8, 4, 8});
  output_name = new_entry(40, texts::default_output_name);
  output_name->setAccessibleName(texts::output_name_field);
  pack(metadata, output_name, Anchor::west, {8, 0, 6});
  QLabel *location_label = new_label(texts::output_location, &caption_font);
  location_label->setBuddy(output_dir);
  // The label stands outside the folder's row, where a screen reader would not look for it.
  output_dir->setAccessibleName(texts::output_location);
  pack(metadata, location_label, Anchor::west, {8, 8, 2});
  auto *folder_row = new QWidget;
  auto *folder_layout = new QHBoxLayout(folder_row);
  folder_layout->setContentsMargins(0, 0, 0, 0);
  folder_layout->setSpacing(0);
  folder_layout->addWidget(output_dir, 1);
  auto *browse_button = new QPushButton(texts::browse);
  connect_action(encoding_, browse_button, &App::browse_output_dir);
  folder_layout->addSpacing(4);
  folder_layout->addWidget(browse_button);
  folder_layout->addSpacing(4);
  pack(metadata, folder_row, Anchor::fill, {8, 0, 6});
  pack(column, metadata_frame, Anchor::fill, {0, 5, 5});

  auto *generate_button = new QPushButton(texts::generate);
  generate_button->setFixedHeight(generate_button->sizeHint().height() +
                                  generate_button->fontMetrics().lineSpacing());
  connect_action(encoding_, generate_button, &App::generate);
  pack(column, generate_button, Anchor::fill);
  column->addStretch(1);

  tab_order_.insert(tab_order_.end(), {covers_button, cover_box, secret_button, watermark_button});
  tab_order_.insert(tab_order_.end(), wm_positions.begin(), wm_positions.end());
  tab_order_.push_back(key);
  for (QAbstractButton *each : bits->buttons())
    tab_order_.push_back(each);
  tab_order_.insert(tab_order_.end(), {stealth, robust_mark, recipient, auto_fit, gray_secret});
  for (QAbstractButton *each : max_dim->buttons())
    tab_order_.push_back(each);
  tab_order_.insert(tab_order_.end(), {author, title, no_ai_training, output_name, output_dir,
                                       browse_button, generate_button});
}

void App::load_covers() { list_covers(dialogs_.open_files()); }

void App::list_covers(std::vector<std::string> paths) {
  covers = std::move(paths);
  cover_box->clear();
  clear_thumbnails(cover_preview);
  if (covers.empty())
    return;
  // Each cover is listed as soon as its header and its shrunk-on-load thumbnail are read; the
  // listing stops at the first cover that cannot be read, whose error then shows.
  const double ratio = enc->devicePixelRatioF();
  const int device_box = int(std::ceil(cover_thumbnail_box * ratio));
  start_work(encoding_, loading_text(0, covers.size()), int(covers.size()), false,
             [this, paths = covers, ratio, device_box]() -> Worker::Outcome {
               Worker &worker = encoding_.worker;
               for (std::size_t i = 0; i < paths.size() && !worker.cancelled(); ++i) {
                 const protect::ImageSummary summary = protect::read_image_summary(paths[i]);
                 // Reduced to the device box first, the thumbnail keeps the cover's aspect and
                 // never grows past its own size.
                 const QImage thumbnail =
                     preview_image(imageio::load_thumbnail(paths[i], device_box, device_box),
                                   cover_thumbnail_box, cover_thumbnail_box, ratio);
                 const QString text = QString::fromStdString(
                     file_name(paths[i]) + "\n" + protect::summary_text(summary, "  ", true));
                 worker.post([this, text, thumbnail, listed = i + 1, count = paths.size()] {
                   append_text(cover_box, text);
                   add_thumbnail(cover_preview, QPixmap::fromImage(thumbnail));
                   if (listed < count)
                     enc_status->show_progress(loading_text(listed, count), int(listed),
                                               int(count));
                 });
               }
               // How many were chosen, where the thumbnails run out of room, and that the form goes
               // on.
               return [this, count = paths.size()] {
                 enc_status->show_message(QString(texts::covers_chosen).arg(count));
               };
             });
}

void App::load_secret() {
  if (const auto path = dialogs_.open_file())
    take_secret(*path);
}

void App::take_secret(const std::string &path) {
  // One reading gives the secret, its summary and its preview, so that nothing changes unless
  // all three are ready.
  const double ratio = enc->devicePixelRatioF();
  start_work(encoding_, texts::loading_secret, 0, false, [this, path, ratio]() -> Worker::Outcome {
    auto read = std::make_shared<RowImage>(read_row_image(path, ratio));
    return [this, path, read] {
      secret = std::move(read->image);
      secret_path = path;
      secret_info->setText(read->summary);
      secret_preview->setPixmap(QPixmap::fromImage(read->preview));
    };
  });
}

void App::load_watermark() {
  if (const auto path = dialogs_.open_file())
    take_watermark(*path);
}

void App::take_watermark(const std::string &path) {
  // Only the path is kept: generating reads the file once for all its covers.
  watermark = path;
  const double ratio = enc->devicePixelRatioF();
  start_work(encoding_, texts::loading_watermark, 0, false,
             [this, path, ratio]() -> Worker::Outcome {
               auto read = std::make_shared<RowImage>(read_row_image(path, ratio));
               return [this, read] {
                 wm_info->setText(read->summary);
                 wm_preview->setPixmap(QPixmap::fromImage(read->preview));
               };
             });
}

void App::browse_output_dir() {
  if (const auto folder = dialogs_.choose_folder())
    output_dir->setText(QString::fromStdString(*folder));
}

} // namespace kavlen::app
