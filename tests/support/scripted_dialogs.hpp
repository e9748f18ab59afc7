#pragma once

#include "app/dialogs.hpp"

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavlen::test {

// Dialogs answered from queues filled in advance; an empty queue answers as a cancel. Every
// information box is recorded instead of shown.
struct ScriptedDialogs : app::Dialogs {
  std::deque<std::vector<std::string>> file_lists;
  std::deque<std::optional<std::string>> files;
  std::deque<std::optional<std::string>> folders;
  std::deque<std::optional<std::string>> save_files;
  std::vector<std::string> suggested_names;               // what each save dialog offered
  std::vector<std::pair<std::string, std::string>> shown; // title, text

  std::vector<std::string> open_files() override;
  std::optional<std::string> open_file() override;
  std::optional<std::string> choose_folder() override;
  std::optional<std::string> save_file(const std::string &suggested_name) override; // records it
  void information(const std::string &title, const std::string &text) override;
};

} // namespace kavlen::test
