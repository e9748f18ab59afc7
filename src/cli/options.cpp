/*
 * Declares the command line options that several commands share and checks their values in two
 * steps. The validators judge a single value while the command line is parsed. What depends on
 * several options together, or on the streams, is checked later by functions that a command calls
 * from its run(), and these throw UsageError. SecretOptions and MarkOptions follow the same split:
 * their add functions bind the fields, and fill_percent(), embedding() and settings() turn the
 * parsed fields into settings.
 */
#include "cli/options.hpp"

#include "protect/protect.hpp"

#include <CLI/CLI.hpp>

#include <filesystem>

namespace kavlen::cli {

namespace {

// Whole numbers from low to high; the message completes "option '--bits' ".
CLI::Validator whole_number(int low, int high) {
  // CLI11 takes an empty string from a validator as acceptance and any other text as the reason
  // for refusal.
  return CLI::Validator(
      [low, high](const std::string &text) -> std::string {
        int value = 0;
        std::size_t used = 0;
        try {
          // stoi stops at the first character that does not fit and sets used to the count it
          // took. For "3x" that is 1 of 2 characters, so the text is refused below although the
          // value 3 is in range.
          value = std::stoi(text, &used);
        } catch (const std::exception &) {
          // Text without a number and a number too large for an int both throw, and both end up as
          // used == 0, which the test below refuses.
          used = 0;
        }
        if (used != 0 && used == text.size() && value >= low && value <= high)
          return {};
        return "takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", not '" + text + "'";
      },
      ""); // the placeholder says the range already
}

} // namespace

void add_output_option(CLI::App &app, std::string &output, const char *help, const char *type) {
  app.add_option("-o,--output", output, help)->type_name(type);
}

void add_bits_option(CLI::App &app, int &bits, const char *help, bool with_auto) {
  auto *option = app.add_option("--bits", bits, help);
  if (!with_auto) {
    option->check(whole_number(1, 4))->type_name("1-4");
    return;
  }
  // "auto" becomes 0 once every other text has been checked as a depth.
  option->type_name("1-4|auto")
      ->transform(CLI::Validator(
          [](std::string &text) {
            // The validator rewrites the text itself, because the conversion to an int comes after
            // it. A typed "0" still fails the range check below, so a stored 0 can only come from
            // "auto" or from the variable's initial value.
            if (text == "auto") {
              text = "0";
              return std::string();
            }
            return whole_number(1, 4)(text);
          },
          ""));
}

void add_number_option(CLI::App &app, const char *name, int &value, int low, int high,
                       const char *help, const char *type) {
  app.add_option(name, value, help)->check(whole_number(low, high))->type_name(type);
}

void add_max_dim_option(CLI::App &app, int &max_dim) {
  add_number_option(app, "--max-dim", max_dim, 0, 1 << 30,
                    "longest side of a page, 0 keeps it (1024)", "0|N");
}

void add_json_flag(CLI::App &app, bool &json) {
  app.add_flag("--json", json, "print the result as one JSON document");
}

void add_report_flags(CLI::App &app, bool &quiet, bool &verbose) {
  app.add_flag("-q,--quiet", quiet, "print only errors and warnings");
  app.add_flag("-v,--verbose", verbose, "say how long each stage took");
}

std::string output_file(const std::string &output, const Streams &streams, const char *example) {
  // Emptiness has to be ruled out first, since back() on an empty string is undefined.
  if (output.empty())
    throw UsageError(std::string("the output file is missing: give it with -o ") + example);
  if (output.back() == '/')
    throw UsageError("the output '" + output + "' names no file: give a file name after -o");
  if (output == "-" && streams.out_is_terminal)
    throw UsageError("standard output is a terminal: redirect it to a file or a pipe to write "
                     "there with -o -");
  return output;
}

std::string png_output(const std::string &output, const Streams &streams) {
  std::string path = output_file(output, streams, "FILE.png");
  // Standard output has no name to check, so it leaves before the tests of the extension.
  if (path == "-")
    return path;
  if (!protect::has_extension(path, ".png"))
    throw UsageError("the output '" + path +
                     "' must end in .png: only a lossless format keeps the hidden bits");
  // Comes after the extension test, because check_name_before() counts on a name that ends in the
  // given ending.
  check_name_before(path, path, ".png");
  return path;
}

void check_name_before(const std::string &output, const std::string &file_name,
                       std::string_view ending) {
  const std::string name = std::filesystem::path(file_name).filename().string();
  // Cuts the ending off and looks for a character that is not blank. "out/ .png" leaves " " and
  // ".png" leaves nothing, so both are refused. The name must be at least as long as the ending:
  // otherwise the unsigned subtraction wraps around and the whole name is tested.
  if (name.substr(0, name.size() - ending.size()).find_first_not_of(" \t\n\r\f\v") ==
      std::string::npos)
    throw UsageError("the output '" + output + "' names no file: give a name before " +
                     std::string(ending));
}

void refuse_overwriting_inputs(const std::string &output, std::vector<std::string> inputs,
                               const KeySources &key) {
  if (output == "-")
    return;
  // The key file joins the inputs, so that a command cannot replace the key it has just used. A
  // key from standard input names no file. The list is taken by value, and the caller's own stays
  // as it was.
  if (key.key_file && *key.key_file != "-")
    inputs.push_back(*key.key_file);
  protect::refuse_overwriting_inputs(output, inputs);
}

void SecretOptions::add_fill(CLI::App &app) {
  add_number_option(app, "--fill", fill, 1, 100,
                    "fit the secret to this share of each cover's capacity (default 100)", "1-100");
}

void SecretOptions::add_embedding(CLI::App &app) {
  app.add_flag("--stealth", stealth,
               "harder to detect: smallest changes, balanced bits (any reader reads it)");
  app.add_flag("--exact-secret", exact_secret,
               "with --stealth, store the secret's pixels unchanged");
}

int SecretOptions::fill_percent(bool fitted, bool secret_given) const {
  // The option accepts 1 to 100, so 0 can only mean that it was not given. The two refusals below
  // therefore concern only a --fill that was typed.
  if (fill == 0)
    return 100;
  if (!fitted)
    throw UsageError("--fill sets the share the secret is fitted to: it needs the fit on");
  if (!secret_given)
    throw UsageError("--fill sets the share the secret is fitted to: give the secret with "
                     "--secret");
  return fill;
}

codec::Embedding SecretOptions::embedding() const {
  if (exact_secret && !stealth)
    throw UsageError("--exact-secret keeps the secret unchanged by --stealth: give both");
  return stealth ? codec::Embedding::stealth : codec::Embedding::standard;
}

void MarkOptions::add(CLI::App &app) {
  app.add_flag("--mark", mark,
               "add the robust mark, which survives re-saving, resizing and cropping");
  // The range starts at 0, so 0 is a real recipient number and the initial -1 stays free to mean
  // that none was given.
  add_number_option(app, "--mark-id", id, 0, int(mark::max_id),
                    "the recipient number the mark carries (0 to 1048575)", "N");
  app.add_option("--mark-key-file", key_file,
                 "the mark's own key: the first line of F (default: the key)")
      ->type_name("F");
}

std::optional<mark::MarkSettings> MarkOptions::settings(const std::string &key) const {
  if (!mark) {
    // Without --mark, the two options that depend on it are refused instead of being ignored. When
    // both were given, the message names --mark-id.
    if (id >= 0 || key_file)
      throw UsageError(std::string(id >= 0 ? "--mark-id" : "--mark-key-file") +
                       " belongs to the robust mark: give --mark too");
    return std::nullopt;
  }
  // The mark's own key file takes precedence over the key passed in, and it is read at this point,
  // so a file that cannot be read fails here.
  mark::MarkSettings settings{key_file ? mark_key(*key_file) : key, std::nullopt};
  // mark_key() refuses an empty key file itself, so an empty key here is the one passed in, as
  // after --no-key.
  if (settings.key.empty())
    throw UsageError("--mark needs a key: give --key or --key-file, or --mark-key-file");
  // Without --mark-id the settings keep an empty id, which differs from the id 0.
  if (id >= 0)
    settings.id = std::uint32_t(id);
  return settings;
}

} // namespace kavlen::cli
