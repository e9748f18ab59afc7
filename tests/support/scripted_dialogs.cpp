/*
 * Stands in for real dialogs: each question takes the next answer from its own queue, while
 * suggested names and messages are recorded for the test to inspect.
 */
#include "support/scripted_dialogs.hpp"

namespace kavlen::test {

namespace {

// Answers come out in the order queued; an exhausted queue gives a default T. The move must
// precede pop_front, which destroys the element.
template <class T> T next_answer(std::deque<T> &answers) {
  if (answers.empty())
    return T{};
  T answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

} // namespace

std::vector<std::string> ScriptedDialogs::open_files() { return next_answer(file_lists); }

std::optional<std::string> ScriptedDialogs::open_file() { return next_answer(files); }

std::optional<std::string> ScriptedDialogs::choose_folder() { return next_answer(folders); }

std::optional<std::string> ScriptedDialogs::save_file(const std::string &suggested_name) {
  suggested_names.push_back(suggested_name);
  return next_answer(save_files);
}

void ScriptedDialogs::information(const std::string &title, const std::string &text) {
  shown.emplace_back(title, text);
}

} // namespace kavlen::test
