#include "app/app.hpp"
#include "app/callback.hpp"
#include "app/picture.hpp"
#include "protect/image_info.hpp"
#include "protect/protect.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace kavlen::app {

namespace {

constexpr FontSpec caption_font{"Helvetica", 11, true};
constexpr int cover_thumbnail_box = 100;
constexpr int image_thumbnail_box = 120;
constexpr int thumbnail_gap = 5;

// Captions of the placement check boxes, in the order of imaging::anchor_names.
constexpr std::array<const char *, 9> anchor_captions = {
    "Top\u2011Left",     "Top\u2011Center",  "Top\u2011Right",     "Center\u2011Left", "Center",
    "Center\u2011Right", "Bottom\u2011Left", "Bottom\u2011Center", "Bottom\u2011Right"};

QLabel *new_label(const QString &text, const FontSpec *font = nullptr) {
  auto *label = new QLabel(text);
  if (font)
    label->setFont(make_font(*font));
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

// Radio buttons on their own lines, one per value, the first one chosen.
QButtonGroup *add_choice(QVBoxLayout *column, QWidget *owner, const std::vector<int> &values,
                         QString (*caption)(int)) {
  auto *group = new QButtonGroup(owner);
  for (const int value : values) {
    auto *button = new QRadioButton(caption(value));
    group->addButton(button, value);
    pack(column, button, Anchor::west);
  }
  group->buttons().front()->setChecked(true);
  return group;
}

QString depth_caption(int n_bits) { return QString::number(n_bits) + " bit(s)"; }

QString limit_caption(int limit) {
  return limit == 0 ? QString("Keep original") : QString::number(limit);
}

QCheckBox *new_check_box(const QString &text, bool ticked) {
  auto *box = new QCheckBox(text);
  box->setChecked(ticked);
  return box;
}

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
  auto *info = new QLabel;
  info->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addSpacing(10);
  row->addWidget(info);
  row->addSpacing(10);
  auto *preview = new QLabel;
  row->addWidget(preview);
  return {row, info, preview};
}

QWidget *new_placement_grid(std::array<QCheckBox *, 9> &positions) {
  auto *grid_frame = new QWidget;
  auto *grid = new QGridLayout(grid_frame);
  grid->setContentsMargins(0, 0, 0, 0);
  const auto defaults = protect::ProtectSettings::default_anchors();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    positions[i] = new_check_box(anchor_captions[i], defaults[i]);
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
  label->resize(picture.size());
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

} // namespace

void App::build_encode() {
  auto *column = new_column(enc);

  auto *covers_button = new QPushButton("Load Cover Images");
  on_click(covers_button, [this] { load_covers(); });
  pack(column, covers_button, Anchor::west);

  cover_box = new QPlainTextEdit;
  cover_box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cover_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  set_height_in_lines(cover_box, 3);
  pack(column, cover_box, Anchor::fill);

  cover_preview = new QWidget;
  cover_preview->setFixedHeight(0);
  pack(column, cover_preview, Anchor::fill);

  auto *secret_frame = new QGroupBox("Secret Image");
  auto *secret_button = new QPushButton("Load Secret");
  on_click(secret_button, [this] { load_secret(); });
  const ImageRow secret_row = new_image_row(secret_button);
  secret_info = secret_row.info;
  secret_preview = secret_row.preview;
  secret_row.row->addStretch(1);
  new_column(secret_frame)->addLayout(secret_row.row);
  pack(column, secret_frame, Anchor::fill, {0, 5, 5});

  auto *watermark_frame = new QGroupBox("Watermark Image");
  auto *watermark_button = new QPushButton("Load Watermark");
  on_click(watermark_button, [this] { load_watermark(); });
  const ImageRow watermark_row = new_image_row(watermark_button);
  wm_info = watermark_row.info;
  wm_preview = watermark_row.preview;
  auto *placement = new QVBoxLayout;
  placement->setSpacing(0);
  pack(placement, new_label("Watermark Placement", &caption_font), Anchor::west, {0, 6, 2});
  pack(placement, new_placement_grid(wm_positions), Anchor::west, {10, 0, 0});
  placement->addStretch(1);
  watermark_row.row->addLayout(placement, 1);
  new_column(watermark_frame)->addLayout(watermark_row.row);
  pack(column, watermark_frame, Anchor::fill, {0, 5, 5});

  pack(column, new_label("Priavte Key to Steganographic Obfuscation", &TITLE_FONT), Anchor::west,
       {PAD_X, PAD_Y, 0});
  key = new_entry(30);
  key->setEchoMode(QLineEdit::Password);
  key->setStyleSheet("lineedit-password-character: 42");
  pack(column, key, Anchor::west);
  pack(column,
       new_label("seed a deterministic pseudo\u2011random permutation to shuffle the order in "
                 "which pixel channels are modified."),
       Anchor::west, {PAD_X, PAD_Y, 0});
  pack(column,
       new_label("To maintain pixel ordering of the secret (visible to machines and "
                 "extractable), leave private key empty.",
                 &TITLE_FONT),
       Anchor::west, {PAD_X, PAD_Y, 0});
  pack(column, new_separator(), Anchor::fill, {PAD_X, 10, 10});

  pack(column, new_label("Steg Bit Depth (number of least significant bits to be swaped)"),
       Anchor::west, {8, 12, 4});
  bits = add_choice(column, enc, {1, 2, 3, 4}, depth_caption);
  auto_fit = new_check_box("Auto-fit secret (cover and secret need to have same dimensions)", true);
  pack(column, auto_fit, Anchor::west);
  gray_secret = new_check_box("Grayscale secret (recommanded to preserve quality and size)", true);
  pack(column, gray_secret, Anchor::west);
  pack(column, new_label("Dimension Limit"), Anchor::west);
  max_dim = add_choice(column, enc, {0, 1024, 720}, limit_caption);
  max_dim->button(1024)->setChecked(true);

  auto *metadata_frame = new QGroupBox("metadata.txt");
  auto *metadata = new_column(metadata_frame);
  pack(metadata, new_label(QString::fromStdString("Date: " + protect::local_date())), Anchor::west);
  pack(metadata, new_label("Author"), Anchor::west);
  author = new_entry(40);
  pack(metadata, author, Anchor::west);
  pack(metadata, new_label("Note"), Anchor::west);
  title = new_entry(40);
  pack(metadata, title, Anchor::west);
  no_ai_training->setText("Human viewing only \u2013 No AI training permitted.");
  pack(metadata, no_ai_training, Anchor::west, {8, 4, 8});
  output_name = new_entry(40, "final_output.pdf");
  pack(metadata, output_name, Anchor::west, {8, 0, 6});
  pack(metadata, new_label("Output Location", &caption_font), Anchor::west, {8, 8, 2});
  auto *folder_row = new QWidget;
  auto *folder_layout = new QHBoxLayout(folder_row);
  folder_layout->setContentsMargins(0, 0, 0, 0);
  folder_layout->setSpacing(0);
  folder_layout->addWidget(output_dir, 1);
  auto *browse_button = new QPushButton("Browse");
  on_click(browse_button, [this] { browse_output_dir(); });
  folder_layout->addSpacing(4);
  folder_layout->addWidget(browse_button);
  folder_layout->addSpacing(4);
  pack(metadata, folder_row, Anchor::fill, {8, 0, 6});
  pack(column, metadata_frame, Anchor::fill, {0, 5, 5});

  auto *generate_button = new QPushButton("GENERATE PROTECTED PDF FILE with Kavlen");
  generate_button->setFixedHeight(generate_button->sizeHint().height() +
                                  generate_button->fontMetrics().lineSpacing());
  on_click(generate_button, [this] { generate(); });
  pack(column, generate_button, Anchor::fill);
  column->addStretch(1);
}

void App::load_covers() {
  covers = dialogs_.open_files();
  cover_box->clear();
  clear_thumbnails(cover_preview);
  for (const std::string &path : covers) {
    const auto [summary, image] = protect::get_image_info(path);
    QTextCursor end(cover_box->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromStdString(file_name(path) + "\n" +
                                          protect::summary_text(summary, "  ", true)));
    add_thumbnail(cover_preview, preview(image, cover_thumbnail_box, cover_thumbnail_box));
  }
}

void App::load_secret() {
  const auto path = dialogs_.open_file();
  if (!path)
    return;
  // One reading gives the secret, its summary and its preview, so that nothing changes unless
  // all three are ready.
  auto [summary, image] = protect::get_image_info(*path);
  const QPixmap picture = preview(image, image_thumbnail_box, image_thumbnail_box);
  secret = std::move(image);
  secret_info->setText(QString::fromStdString(protect::summary_text(summary, "", false)));
  secret_preview->setPixmap(picture);
}

void App::load_watermark() {
  const auto path = dialogs_.open_file();
  if (!path)
    return;
  // Only the path is kept: generating reads the file anew for every cover.
  watermark = *path;
  const auto [summary, image] = protect::get_image_info(*path);
  const QPixmap picture = preview(image, image_thumbnail_box, image_thumbnail_box);
  wm_info->setText(QString::fromStdString(protect::summary_text(summary, "", false)));
  wm_preview->setPixmap(picture);
}

void App::browse_output_dir() {
  if (const auto folder = dialogs_.choose_folder())
    output_dir->setText(QString::fromStdString(*folder));
}

} // namespace kavlen::app
