/*
 * Shows Qt's modal dialogs with one shared parent widget and converts their answers from QString
 * to UTF-8 standard strings. Qt reports a cancelled single choice as an empty path, which
 * path_or_none turns into an empty optional, while a cancelled multiple choice simply yields an
 * empty vector. Saving sets up its own dialog object, since the static calls take no default
 * suffix.
 */
#include "app/dialogs.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace kavlen::app {

namespace {

std::optional<std::string> path_or_none(const QString &path) {
  if (path.isEmpty())
    return std::nullopt;
  return path.toStdString();
}

} // namespace

std::vector<std::string> QtDialogs::open_files() {
  std::vector<std::string> paths;
  for (const QString &path : QFileDialog::getOpenFileNames(parent_))
    paths.push_back(path.toStdString());
  return paths;
}

std::optional<std::string> QtDialogs::open_file() {
  return path_or_none(QFileDialog::getOpenFileName(parent_));
}

std::optional<std::string> QtDialogs::choose_folder() {
  return path_or_none(QFileDialog::getExistingDirectory(parent_));
}

std::optional<std::string> QtDialogs::save_file(const std::string &suggested_name) {
  QFileDialog dialog(parent_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter("PNG image (*.png)");
  // A name typed without an extension gets ".png" before the dialog checks for a file to replace.
  dialog.setDefaultSuffix("png");
  dialog.selectFile(QString::fromStdString(suggested_name));
  // The emptiness test guards front(), which needs at least one element.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return path_or_none(dialog.selectedFiles().front());
}

void QtDialogs::information(const std::string &title, const std::string &text) {
  QMessageBox::information(parent_, QString::fromStdString(title), QString::fromStdString(text));
}

} // namespace kavlen::app
