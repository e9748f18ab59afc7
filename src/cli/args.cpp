/*
 * Sorts the words of a command line into operands and option values in one pass from left to
 * right, checked against a table of OptionSpec. The first mistake throws UsageError, so a
 * constructed Args is complete. The look-ups then only read the map: an option is present when its
 * name is a key, which is why a flag stores an empty string.
 */
#include "cli/args.hpp"

#include <algorithm>

namespace kavlen::cli {

Args::Args(std::span<const std::string> words, std::span<const OptionSpec> specs) {
  bool options_ended = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    // A lone "-" and an empty word count as operands, and so does everything after "--": "-- -x"
    // gives the operand "-x".
    if (options_ended || word == "-" || word.empty() || word[0] != '-') {
      operands_.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    // Only the first equals sign splits the word, so "--key=a=b" has the value "a=b". Without one,
    // find() gives npos and substr() takes the whole word as the name.
    const auto equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const auto spec = std::find_if(specs.begin(), specs.end(),
                                   [&](const OptionSpec &s) { return s.name == name; });
    if (spec == specs.end())
      throw UsageError("unknown option '" + name + "'");
    std::string value;
    if (spec->takes_value) {
      if (equals != std::string::npos)
        value = word.substr(equals + 1);
      else if (i + 1 < words.size())
        value = words[++i];
      else
        throw UsageError("option '" + name + "' needs a value");
    } else if (equals != std::string::npos) {
      throw UsageError("option '" + name + "' takes no value");
    }
    // The slot is created empty here and filled below, so a slot that already holds something
    // means that the option came before.
    auto &slot = values_[name];
    if (!slot.empty() && !spec->repeatable)
      throw UsageError("option '" + name + "' is given twice");
    slot.push_back(value);
  }
}

std::optional<std::string> Args::value(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end())
    return std::nullopt;
  // back() needs no check for emptiness: the constructor puts a value in each slot it creates. For
  // a repeatable option this is the last one given.
  return found->second.back();
}

std::vector<std::string> Args::values(std::string_view name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

} // namespace kavlen::cli
