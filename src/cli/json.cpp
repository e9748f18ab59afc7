/*
 * Builds the JSON that commands print and runs their loop over several inputs. json_document()
 * puts the version before a command's fields, and json_text() turns the result into text. Names
 * from outside pass through name_field(), which read_each() also uses for the entry of an input
 * that failed.
 */
#include "cli/json.hpp"

#include "cli/command.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "protect/image_info.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>

namespace kavlen::cli {

Json json_document(const Json &fields) {
  Json document = {{"version", json_version}};
  // update() overwrites a key that is already there, so the fields must not hold a "version" of
  // their own.
  document.update(fields);
  return document;
}

namespace {

std::string base64(std::string_view bytes) {
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    // The cast to an unsigned byte matters: a negative char would otherwise spread its sign bits
    // over the whole group. Bytes past the end count as zero.
    for (std::size_t i = 0; i < 3; ++i)
      group = group << 8 | (i < n ? std::uint8_t(bytes[at + i]) : 0u);
    // n bytes give n + 1 digits, and "=" fills the rest. For the single byte "M" (0x4d) the group
    // is 0x4d0000, whose first two digits are 19 and 16, so the text is "TQ==".
    for (std::size_t i = 0; i < 4; ++i)
      text += i <= n ? digits[group >> (18 - 6 * i) & 0x3f] : '=';
  }
  return text;
}

} // namespace

Json name_field(const std::string &field, std::string_view name) {
  if (!invalid_utf8_offset(name))
    return {{field, name}};
  return {{field, replace_invalid_utf8(name)}, {field + "_base64", base64(name)}};
}

std::string json_text(const Json &document) {
  // With the replace handler a string that is not valid UTF-8 gets U+FFFD for its bad bytes, where
  // the default handler would throw.
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool read_each(const std::vector<std::string> &inputs, std::ostream &err, Json *entries,
               const std::function<void(const std::string &input)> &read) {
  bool all_read = true;
  for (const std::string &input : inputs) {
    try {
      // Only Error counts as the failure of one input: an exception of another type leaves the
      // loop, and the inputs after it are not read.
      read(input);
    } catch (const Error &error) {
      all_read = false;
      const std::string message = printable(error.what());
      err << program << ": " << message << "\n";
      if (entries) {
        Json entry = name_field("path", input);
        entry["error"] = message;
        entries->push_back(entry);
      }
    }
  }
  return all_read;
}

Json dpi_json(const imageio::Resolution &dpi) {
  const auto value = [](double dots) {
    const double rounded = protect::rounded_dpi(dots);
    // A whole value is stored as an integer, since a double would be printed as 300.0 and not as
    // 300.
    return rounded == double(std::int64_t(rounded)) ? Json(std::int64_t(rounded)) : Json(rounded);
  };
  return dpi ? Json::array({value(dpi->first), value(dpi->second)}) : Json();
}

Json where_json(const pdf::ImageLocation &where) {
  std::string object;
  for (const std::string &name : where.objects)
    object += (object.empty() ? "" : " ") + name;
  Json fields = {{"page", where.page}};
  fields.update(name_field("object", object));
  return fields;
}

} // namespace kavlen::cli
