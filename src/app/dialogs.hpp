#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace kavlen::app {

// The modal dialogs the window asks through. Paths are UTF-8 text; a cancelled dialog gives
// no path.
struct Dialogs {
  virtual ~Dialogs() = default;
  virtual std::vector<std::string> open_files() = 0;
  virtual std::optional<std::string> open_file() = 0;
  virtual std::optional<std::string> choose_folder() = 0;
  virtual void information(const std::string &title, const std::string &text) = 0;
};

// The toolkit's own dialogs with their defaults: no title, no filter, no start folder.
class QtDialogs : public Dialogs {
public:
  explicit QtDialogs(QWidget *parent = nullptr) : parent_(parent) {}

  std::vector<std::string> open_files() override;
  std::optional<std::string> open_file() override;
  std::optional<std::string> choose_folder() override;
  void information(const std::string &title, const std::string &text) override;

private:
  QWidget *parent_;
};

// Dialogs answered from queues filled in advance; an empty queue answers as a cancel. Every
// information box is recorded instead of shown.
struct ScriptedDialogs : Dialogs {
  std::deque<std::vector<std::string>> file_lists;
  std::deque<std::optional<std::string>> files;
  std::deque<std::optional<std::string>> folders;
  std::vector<std::pair<std::string, std::string>> shown; // title, text

  std::vector<std::string> open_files() override;
  std::optional<std::string> open_file() override;
  std::optional<std::string> choose_folder() override;
  void information(const std::string &title, const std::string &text) override;
};

} // namespace kavlen::app
