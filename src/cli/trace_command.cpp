// trace: whether pictures carry a key's robust mark, and the recipient number it names.

#include "cli/command.hpp"
#include "cli/json.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/standard_input.hpp"
#include "core/utf8.hpp"
#include "protect/trace.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kavlen::cli {

namespace {

// A bound says no more than its first two digits.
double two_digits(double value) {
  // Goes through text because %.2g rounds to significant digits, not decimals: 0.01234 prints as
  // "0.012" and is read back as 0.012.
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", value);
  return std::strtod(text, nullptr);
}

// An image without a place in a PDF still gets "page" and "object", as null, so the entries keep
// the same keys.
Json image_json(const protect::TracedImage &image) {
  const mark::Detection &found = image.detection;
  Json entry =
      image.where ? where_json(*image.where) : Json{{"page", nullptr}, {"object", nullptr}};
  // Adding 0.0 turns a negative zero into a plain one: an angle of -0.04 rounds to -0.0, which
  // would otherwise reach the JSON with its sign. A scale of 0.98765 becomes 0.988. Without a
  // recipient number, "id" is null.
  entry.update(
      Json{{"width", image.width},
           {"height", image.height},
           {"found", found.found},
           {"false_alarm", two_digits(found.false_alarm)},
           {"id", found.id ? Json(*found.id) : Json()},
           {"scale", std::round(found.scale * 1000) / 1000},
           {"angle", std::round(found.angle * 10) / 10 + 0.0},
           {"offset", {std::round(found.offset_x) + 0.0, std::round(found.offset_y) + 0.0}}});
  return entry;
}

// Traces the files in the order given with one key. A failure reported for one file is counted and
// the loop goes on; run() throws only at the end, once the results are out.
class Trace : public Command {
public:
  explicit Trace(CLI::App &app) {
    add_key_options(app, key_);
    app.add_option("--mark-key-file", mark_key_file_,
                   "the mark's own key: the first line of F (then no other key is needed)")
        ->type_name("F");
    add_json_flag(app, json_);
    add_operand(app, "FILE", paths_, "the PDFs and image files (- standard input)");
  }

  void run(const Streams &streams) const override {
    check_standard_input_once(paths_);
    // The mark's own key file wins: when it is given, read_key is not called and the other key
    // options have no effect here.
    const std::string key = mark_key_file_ ? mark_key(*mark_key_file_) : read_key(key_, false).text;
    if (key.empty())
      throw UsageError("the robust mark is made with a key: give --key, --key-file or "
                       "--mark-key-file");
    Json files = Json::array();
    std::size_t failed = 0;
    // A file may bring both an error and images; the images are still reported. The error goes to
    // standard error with --json too, where it also stands in the file's entry.
    for (const std::string &path : paths_) {
      const protect::TracedFile file = trace_path(path, key);
      if (file.error) {
        ++failed;
        streams.err << program << ": " << printable(*file.error) << "\n";
      }
      // JSON entries are collected for one document after the loop, while text is printed file by
      // file.
      if (json_) {
        Json images = Json::array();
        for (const protect::TracedImage &image : file.images)
          images.push_back(image_json(image));
        Json entry = name_field("path", path);
        entry.update(Json{{"error", file.error ? Json(printable(*file.error)) : Json()},
                          {"images", images}});
        files.push_back(entry);
      } else {
        print(file, streams.out);
      }
    }
    // Has to precede the throw below, so that the results of the other files are not lost when one
    // failed.
    if (json_)
      streams.out << json_text(json_document({{"files", files}})) << "\n";
    if (failed)
      throw Error(std::to_string(failed) + " of " + std::to_string(paths_.size()) +
                  " files could not be traced in full");
  }

private:
  // For a named path, an exception from trace_file is not caught here and would end the whole run.
  static protect::TracedFile trace_path(const std::string &path, const std::string &key) {
    if (path != "-")
      return protect::trace_file(path, path, key);
    // An Error while copying or tracing standard input becomes a result with no images and the
    // message, so run() counts it like any other failed file and goes on to the next.
    try {
      // Must stay in scope until trace_file returns, since the copy is read through its path.
      const StandardInputFile piped(standard_input_name, document_or_image_start);
      return protect::trace_file(piped.path(), standard_input_name, key);
    } catch (const Error &error) {
      return {standard_input_name, {}, error.what()};
    }
  }

  // A file with an error and no images prints nothing here, because run() has already reported the
  // error.
  static void print(const protect::TracedFile &file, std::ostream &out) {
    for (const protect::TracedImage &image : file.images)
      out << printable(file.path + (image.where ? " " + pdf::location_text(*image.where) : ""))
          << ", " << size_text(image.width, image.height) << ": "
          << protect::detection_text(image.detection) << "\n";
    if (file.images.empty() && !file.error)
      out << printable(file.path) << ": no images to trace\n";
  }

  KeySources key_;
  // Unset means the option was not given, which sends run() to the other key options.
  std::optional<std::string> mark_key_file_;
  bool json_ = false;
  std::vector<std::string> paths_;
};

} // namespace

std::unique_ptr<Command> trace_command(CLI::App &app) { return std::make_unique<Trace>(app); }

} // namespace kavlen::cli
