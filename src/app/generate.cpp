/*
 * Turns the filled-in form into a protected PDF while the window stays usable. App::generate
 * copies the widgets' values into a settings object first, so the task handed to start_work never
 * reads a form field. Progress comes back as closures given to Worker::post, which update two
 * shared counters and the status line. The result comes back as the closure the task returns,
 * which shows the notes and the closing dialog, or the cancellation message. Cancel goes the other
 * way: the status line's button calls Worker::cancel, and protect::protect sees it through the
 * Control it was given.
 */
#include "app/app.hpp"
#include "app/status_line.hpp"
#include "app/texts.hpp"
#include "protect/protect.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QStringList>

#include <memory>

namespace kavlen::app {

namespace {

// The status line shows two lines; notes beyond those are counted there and listed in its
// tooltip.
constexpr qsizetype shown_lines = 2;

std::string text_of(const QLineEdit *entry) { return entry->text().toStdString(); }

protect::ProtectSettings read_form(const App &app) {
  protect::ProtectSettings settings;
  settings.covers = app.covers;
  settings.secret = app.secret;
  settings.secret_path = app.secret_path;
  settings.watermark = app.watermark;
  for (std::size_t i = 0; i < app.wm_positions.size(); ++i)
    settings.anchors[i] = app.wm_positions[i]->isChecked();
  settings.key = text_of(app.key);
  // The button ids are the bit depths themselves, just as the ids in the max_dim group are the
  // limits, so a new choice needs its value as its id.
  settings.n_bits = app.bits->checkedId();
  settings.embedding =
      app.stealth->isChecked() ? codec::Embedding::stealth : codec::Embedding::standard;
  if (app.robust_mark->isChecked()) {
    // Thrown before start_work is reached, so a missing key leaves no work begun. Without the
    // robust mark an empty key is accepted.
    if (settings.key.empty())
      throw Error(texts::mark_needs_key);
    settings.mark = mark::MarkSettings{settings.key, std::nullopt};
    // An empty field leaves the id unset, which is not the same as recipient 0: typing "0" sets
    // the id to 0.
    if (!app.recipient->text().isEmpty())
      settings.mark->id = app.recipient->text().toUInt();
  }
  settings.auto_fit = app.auto_fit->isChecked();
  settings.gray_secret = app.gray_secret->isChecked();
  settings.max_dim = app.max_dim->checkedId();
  settings.author = text_of(app.author);
  settings.title = text_of(app.title);
  settings.no_ai_training = app.no_ai_training->isChecked();
  settings.output_name = text_of(app.output_name);
  settings.output_dir = text_of(app.output_dir);
  return settings;
}

QString progress_text(std::size_t written, std::size_t pages) {
  // The caption names the page now in progress, one past those written: 0 of 3 written gives
  // "Preparing cover 1 of 3", and 3 of 3 gives the closing text.
  if (written < pages)
    return QString(texts::preparing_cover).arg(written + 1).arg(pages);
  return texts::writing_document;
}

void show_notes(StatusLine &status_line, const std::vector<std::string> &notes) {
  QStringList lines;
  for (const std::string &note : notes)
    lines << QString::fromStdString(note);
  QStringList shown = lines;
  // The count takes up a line itself, so one note fewer is shown: of 4 notes the first stays and
  // the second line counts the other 3. Two notes are shown as they are.
  if (lines.size() > shown_lines) {
    shown = lines.mid(0, shown_lines - 1);
    shown << QString(texts::more_notes).arg(lines.size() - shown.size());
  }
  status_line.show_message(shown.join('\n'), lines.join('\n'));
}

} // namespace

void App::generate() {
  protect::ProtectSettings settings = read_form(*this);
  const std::size_t pages = settings.covers.size();
  // Counted on the GUI thread only, from the progress the work posts.
  auto stages_done = std::make_shared<int>(0);
  auto written = std::make_shared<std::size_t>(0);
  Worker &worker = encoding_.worker;
  // The total is one step for each stage of each page, and must equal the total passed with the
  // progress updates below. The page count was read earlier because settings is moved into the
  // task here.
  start_work(encoding_, progress_text(0, pages), int(pages) * protect::stage_count, true,
             [this, &worker, settings = std::move(settings), pages, stages_done,
              written]() -> Worker::Outcome {
               protect::Control control;
               control.cancel = &worker.cancelled();
               control.progress = [this, &worker, pages, stages_done,
                                   written](const protect::Progress &p) {
                 // Only this flag goes into the posted closure, by value, since p is a reference
                 // that need not last until the closure runs.
                 const bool page_written = p.stage == protect::Stage::write;
                 worker.post([this, &worker, pages, stages_done, written, page_written] {
                   ++*stages_done;
                   if (page_written)
                     ++*written;
                   enc_status->show_progress(progress_text(*written, pages), *stages_done,
                                             int(pages) * protect::stage_count,
                                             [&worker] { worker.cancel(); });
                 });
               };
               try {
                 const protect::Protected done = protect::protect(settings, control);
                 // The result is copied into the closure, because the task's own locals are gone
                 // by the time it runs.
                 return [this, done] {
                   if (!done.notes.empty())
                     show_notes(*enc_status, done.notes);
                   dialogs_.information(texts::done_title, done.file_name + texts::created_suffix);
                 };
               } catch (const protect::Cancelled &) {
                 // Cancelling is an ordinary outcome with a message of its own; other exceptions
                 // leave the task for the worker to deal with.
                 return [this] { enc_status->show_message(texts::generate_cancelled); };
               }
             });
}

} // namespace kavlen::app
