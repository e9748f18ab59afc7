#pragma once

// What every command that reads several inputs or prints JSON shares: the JSON document's version
// and the entry of an input that failed (docs/json.md).

#include "imageio/header.hpp"
#include "pdf/location.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::cli {

using Json = nlohmann::ordered_json;

// The version of the JSON documents' shape: it grows when a field changes its meaning or goes.
constexpr int json_version = 1;

// The JSON document a command prints: {"version": 1, then the fields}.
Json json_document(const Json &fields);

// A name from outside (a file name, an output name, a name inside a document) as the field
// `field`: {field: name} when the name is valid UTF-8; else {field: the name with U+FFFD for each
// byte that is not part of a character, field + "_base64": the name's exact bytes in base64}.
Json name_field(const std::string &field, std::string_view name);

// The text of a JSON document as printed, two spaces an indent; never throws.
std::string json_text(const Json &document);

// A resolution as the text form rounds it: 300, not 299.9994; null when none is stored.
Json dpi_json(const imageio::Resolution &dpi);

// An image's place in a document as {"page": 2, "object": "/Fm0 /Im1"}: the page, and the names
// of the resources from the page down to the image.
Json where_json(const pdf::ImageLocation &where);

// Calls read for each input in turn. An input whose read throws Error is reported on err as
// "kavlen-cli: <message>" and, when entries is given, gets the entry {"path": input, "error":
// message} there; the inputs after it are read all the same. Returns false when any failed.
bool read_each(const std::vector<std::string> &inputs, std::ostream &err, Json *entries,
               const std::function<void(const std::string &input)> &read);

} // namespace kavlen::cli
