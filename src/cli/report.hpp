#pragma once

// How the commands say what they did: the summary lines, -v's stage times, text tables and the
// shares they show, and files written to standard output.

#include "cli/command.hpp"
#include "core/image.hpp"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kavlen::cli {

// With -v, the time each stage took, said on standard error once the work is done:
// "kavlen-cli: reveal 0.412 s, write 0.031 s".
class StageTimes {
public:
  StageTimes(bool verbose, const Streams &streams) : verbose_(verbose), streams_(streams) {}
  ~StageTimes();
  StageTimes(const StageTimes &) = delete;
  StageTimes &operator=(const StageTimes &) = delete;

  void operator()(const char *stage, const std::function<void()> &body);

private:
  bool verbose_;
  const Streams &streams_;
  std::string line_;
};

// Saves a PNG to the output file, or to standard output for "-".
void write_png(const Image &image, const std::string &output, const Streams &streams);

// Where the summary lines go: standard output, unless it carries the output file itself.
std::ostream &report_stream(const std::string &output, const Streams &streams);

// The output as the summary lines name it.
std::string output_name(const std::string &output);

// Said once the secret is hidden, so that a failed run says only why it failed; -q does not
// silence it.
void warn_without_key(const std::string &key, const Streams &streams);

// A share from 0 to 1 as a percentage with one decimal, in JSON and in text ("23.7 %").
double percent(double share);
std::string percent_text(double share);

// Rows as columns two spaces apart, each as wide as its widest cell in characters.
void print_table(const std::vector<std::vector<std::string>> &rows, std::ostream &out);

} // namespace kavlen::cli
