#pragma once

#include <optional>
#include <string>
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
  // A PNG file to write, offered under `suggested_name`; replacing a file is confirmed first.
  virtual std::optional<std::string> save_file(const std::string &suggested_name) = 0;
  virtual void information(const std::string &title, const std::string &text) = 0;
};

// The toolkit's own dialogs. The three open dialogs keep their defaults: no title, no filter,
// no start folder.
class QtDialogs : public Dialogs {
public:
  explicit QtDialogs(QWidget *parent = nullptr) : parent_(parent) {}

  std::vector<std::string> open_files() override;
  std::optional<std::string> open_file() override;
  std::optional<std::string> choose_folder() override;
  std::optional<std::string> save_file(const std::string &suggested_name) override;
  void information(const std::string &title, const std::string &text) override;

private:
  QWidget *parent_;
};

} // namespace kavlen::app
