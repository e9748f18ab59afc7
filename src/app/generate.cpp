#include "app/app.hpp"
#include "protect/protect.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>

namespace kavlen::app {

namespace {

std::string text_of(const QLineEdit *entry) { return entry->text().toStdString(); }

protect::ProtectSettings read_form(const App &app) {
  protect::ProtectSettings settings;
  settings.covers = app.covers;
  settings.secret = app.secret;
  settings.watermark = app.watermark;
  for (std::size_t i = 0; i < app.wm_positions.size(); ++i)
    settings.anchors[i] = app.wm_positions[i]->isChecked();
  settings.key = text_of(app.key);
  settings.n_bits = app.bits->checkedId();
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

} // namespace

void App::generate() {
  const protect::Protected written = protect::protect(read_form(*this));
  dialogs_.information("Done", written.file_name + " created");
}

} // namespace kavlen::app
