// info: the format, mode, size and resolution of image files.

#include "cli/command.hpp"
#include "cli/json.hpp"
#include "cli/options.hpp"
#include "cli/standard_input.hpp"
#include "core/file.hpp"
#include "core/utf8.hpp"
#include "imageio/header.hpp"
#include "protect/image_info.hpp"

#include <CLI/CLI.hpp>

#include <optional>

namespace kavlen::cli {

namespace {

// Prints what the header of each image says, in the order the names were given. Text goes out as
// each image is read, while JSON entries are collected and printed as one document at the end. An
// unreadable image does not stop the others, but makes the command fail once all of them have been
// tried.
class Info : public Command {
public:
  explicit Info(CLI::App &app) {
    add_json_flag(app, json_);
    add_operand(app, "IMAGE", paths_, "the image files (- standard input)");
  }

  void run(const Streams &streams) const override {
    check_standard_input_once(paths_);
    // Counts the names given, not the images read: with two names of which one fails, the other is
    // still printed under its path.
    const bool several = paths_.size() > 1;
    Json images = Json::array();
    // With --json a failed input leaves its error entry in the same array, so the entries keep the
    // order of the inputs. Without it the null pointer leaves only the message on the error
    // stream.
    const bool all_read =
        read_each(paths_, streams.err, json_ ? &images : nullptr, [&](const std::string &path) {
          const imageio::ImageHeader header = read_header(path);
          if (json_)
            images.push_back(entry(path, header));
          else
            print(path, header, several, streams.out);
        });
    if (json_)
      streams.out << json_text(json_document({{"images", images}})) << "\n";
    // read_each has already printed a message for each failure. The throw comes after the output,
    // so the images that could be read are still shown.
    if (!all_read)
      throw ReportedFailure();
  }

private:
  static imageio::ImageHeader read_header(const std::string &path) {
    if (path != "-")
      return imageio::read_image_header(path);
    const StandardInputFile piped(image_from_standard_input, image_start);
    return imageio::read_image_header(piped.path(), image_from_standard_input);
  }

  static Json entry(const std::string &path, const imageio::ImageHeader &header) {
    // Json keeps the order of insertion, so starting from the name puts the path first in the
    // entry, followed by its base64 form if it has one.
    Json fields = name_field("path", path);
    fields.update(Json{{"format", header.format},
                       {"mode", mode_name(header.mode)},
                       {"width", header.width},
                       {"height", header.height},
                       {"dpi", dpi_json(header.dpi)}});
    return fields;
  }

  static void print(const std::string &path, const imageio::ImageHeader &header, bool several,
                    std::ostream &out) {
    if (several)
      out << printable(path) << "\n";
    out << protect::summary_text(protect::image_summary(header), several ? "  " : "", true);
  }

  bool json_ = false;
  std::vector<std::string> paths_;
};

} // namespace

std::unique_ptr<Command> info_command(CLI::App &app) { return std::make_unique<Info>(app); }

} // namespace kavlen::cli
