#pragma once

// The options that several commands share, declared once with their checks: the output file, the
// bit depth, whole numbers in a range, the secret's fill and embedding, the robust mark, the report
// flags.

#include "cli/command.hpp"
#include "cli/key.hpp"
#include "mark/mark.hpp"
#include "protect/protect.hpp"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kavlen::cli {

// -o FILE, with the help text and the placeholder its command gives.
void add_output_option(CLI::App &app, std::string &output, const char *help, const char *type);

// --bits as a whole number from 1 to 4; with_auto also takes "auto", stored as 0.
void add_bits_option(CLI::App &app, int &bits, const char *help, bool with_auto = false);

// An option that takes a whole number from low to high, refused otherwise as "option '--fill'
// takes a whole number from 1 to 100, not 'x'".
void add_number_option(CLI::App &app, const char *name, int &value, int low, int high,
                       const char *help, const char *type);

// --json, for the commands that report what they found or did.
void add_json_flag(CLI::App &app, bool &json);

// An operand the command cannot do without: one name, or with a vector every name given.
template <typename Target>
void add_operand(CLI::App &app, const char *name, Target &target, const char *help);

// --max-dim, the longest side of a page: 0 keeps it.
void add_max_dim_option(CLI::App &app, int &max_dim);

// -q and -v, for the commands that write files.
void add_report_flags(CLI::App &app, bool &quiet, bool &verbose);

// The -o file: named, and not a folder; "-" is standard output, refused on a terminal.
std::string output_file(const std::string &output, const Streams &streams, const char *example);

// The -o file of a command that writes PNG: it must end in .png.
std::string png_output(const std::string &output, const Streams &streams);

// The output's file name, which ends in `ending`, must hold more than blanks before it.
void check_name_before(const std::string &output, const std::string &file_name,
                       std::string_view ending);

// Refuses an output that names one of the inputs or the key file.
void refuse_overwriting_inputs(const std::string &output, std::vector<std::string> inputs,
                               const KeySources &key);

// How the secret is fitted and stored: --fill, --stealth and --exact-secret.
struct SecretOptions {
  int fill = 0; // 0 when not given
  bool stealth = false;
  bool exact_secret = false;

  void add_fill(CLI::App &app);
  void add_embedding(CLI::App &app);
  // --fill's share, 100 without it; refused where the secret is not fitted or not given.
  int fill_percent(bool fitted, bool secret_given) const;
  // --stealth, and --exact-secret with it.
  codec::Embedding embedding() const;
};

// --mark, --mark-id and --mark-key-file: the robust mark that protect and embed add.
struct MarkOptions {
  bool mark = false;
  int id = -1; // none
  std::optional<std::string> key_file;

  void add(CLI::App &app);
  // Whether the mark is made with the secret's key: with --mark and no key file of its own.
  bool uses_key() const { return mark && !key_file; }
  // The mark to add, none without --mark. key is the secret's key, read when uses_key(). Throws
  // UsageError for --mark-id or --mark-key-file without --mark, and for a mark without a key.
  std::optional<mark::MarkSettings> settings(const std::string &key) const;
};

template <typename Target>
void add_operand(CLI::App &app, const char *name, Target &target, const char *help) {
  app.add_option(name, target, help)->required()->type_name("");
}

} // namespace kavlen::cli
