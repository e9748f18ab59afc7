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

template <class T> T next_answer(std::deque<T> &answers) {
  if (answers.empty())
    return T{};
  T answer = std::move(answers.front());
  answers.pop_front();
  return answer;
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

void QtDialogs::information(const std::string &title, const std::string &text) {
  QMessageBox::information(parent_, QString::fromStdString(title), QString::fromStdString(text));
}

std::vector<std::string> ScriptedDialogs::open_files() { return next_answer(file_lists); }

std::optional<std::string> ScriptedDialogs::open_file() { return next_answer(files); }

std::optional<std::string> ScriptedDialogs::choose_folder() { return next_answer(folders); }

void ScriptedDialogs::information(const std::string &title, const std::string &text) {
  shown.emplace_back(title, text);
}

} // namespace kavlen::app
