#pragma once

// What every command that reads several inputs or prints JSON shares: the JSON document's version
// and the entry of an input that failed (docs/json.md).

#include <nlohmann/json.hpp>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace kavlen::cli {

using Json = nlohmann::ordered_json;

// The version of the JSON documents' shape: it grows when a field changes its meaning or goes.
constexpr int json_version = 1;

// The JSON document a command prints: {"version": 1, then the fields}.
Json json_document(const Json &fields);

// Calls read for each input in turn. An input whose read throws Error is reported on err as
// "kavlen-cli: <message>" and, when entries is given, gets the entry {"path": input, "error":
// message} there; the inputs after it are read all the same. Returns false when any failed.
bool read_each(const std::vector<std::string> &inputs, std::ostream &err, Json *entries,
               const std::function<void(const std::string &input)> &read);

} // namespace kavlen::cli
