// extract: the secret of a PNG that embed wrote.

#include "cli/command.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/standard_input.hpp"
#include "core/file.hpp"
#include "protect/single_image.hpp"

#include <CLI/CLI.hpp>

namespace kavlen::cli {

namespace {

// Reads the hidden image out of a file or out of piped bytes and writes it as PNG. run() makes the
// refusals it can make from the options alone before read_key(), so a bad output name is reported
// before the user is asked to type a key.
class Extract : public Command {
public:
  explicit Extract(CLI::App &app) {
    add_output_option(app, output_, "the PNG file to write (- standard output)", "OUT.png");
    add_key_options(app, key_);
    add_bits_option(app, bits_, "low bits per channel byte (default 1)");
    add_report_flags(app, quiet_, verbose_);
    add_operand(app, "STEGO.png", input_, "the image embed wrote (- standard input)");
  }

  void run(const Streams &streams) const override {
    const std::string output = png_output(output_, streams);
    check_standard_input_once(input_, key_);
    refuse_overwriting_inputs(output, {input_}, key_);
    // The key only opens an image here, so it is asked for once: a mistyped one makes the
    // extraction fail and hides nothing under the wrong key.
    const Key key = read_key(key_, false);
    StageTimes times(verbose_, streams);
    Image secret;
    times("extract", [&] {
      if (input_ != "-") {
        // with_key may call this a second time, with the key file's exact bytes, when the first
        // key raises WrongKey, so the work must be repeatable.
        secret = with_key(key, streams, [&](std::string_view text) {
          return protect::extract(input_, text, bits_);
        });
        return;
      }
      const StandardInputFile piped(image_from_standard_input, image_start);
      // The bytes are read outside with_key, so that a second try with another key works on the
      // same data and reads nothing again.
      const auto bytes = read_file(piped.path(), image_from_standard_input);
      secret = with_key(key, streams, [&](std::string_view text) {
        return protect::extract(bytes, image_from_standard_input, text, bits_);
      });
    });
    times("write", [&] { write_png(secret, output, streams); });
    if (!quiet_)
      report_stream(output, streams)
          << output_name(output) << " written: " << size_text(secret.width(), secret.height())
          << " " << mode_name(secret.mode()) << "\n";
  }

private:
  std::string output_;
  KeySources key_;
  int bits_ = 1;
  bool quiet_ = false;
  bool verbose_ = false;
  std::string input_;
};

} // namespace

std::unique_ptr<Command> extract_command(CLI::App &app) { return std::make_unique<Extract>(app); }

} // namespace kavlen::cli
