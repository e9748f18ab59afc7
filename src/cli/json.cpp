#include "cli/json.hpp"

#include "core/error.hpp"

#include <ostream>

namespace kavlen::cli {

Json json_document(const Json &fields) {
  Json document = {{"version", json_version}};
  document.update(fields);
  return document;
}

bool read_each(const std::vector<std::string> &inputs, std::ostream &err, Json *entries,
               const std::function<void(const std::string &input)> &read) {
  bool all_read = true;
  for (const std::string &input : inputs) {
    try {
      read(input);
    } catch (const Error &error) {
      all_read = false;
      err << "kavlen-cli: " << error.what() << "\n";
      if (entries)
        entries->push_back({{"path", input}, {"error", error.what()}});
    }
  }
  return all_read;
}

} // namespace kavlen::cli
