/*
 * Guards the use of "-" as an input. The start checks look at the first bytes of a stream and
 * throw Error when they match no accepted format; commands hand them to StandardInputFile. The
 * check_standard_input_once overloads look only at the arguments and throw UsageError, so they
 * belong before anything is read.
 */
#include "cli/standard_input.hpp"

#include "imageio/header.hpp"
#include "pdf/reader.hpp"

#include <algorithm>
#include <string_view>

namespace kavlen::cli {

namespace {

// A view of the same memory, not a copy: it is valid only as long as bytes is.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

} // namespace

const std::string standard_input_name = "standard input";
const std::string image_from_standard_input = "image from standard input";

void document_start(std::span<const std::uint8_t> start) {
  // An empty start passes, here and in the two checks below, so empty input is not refused at this
  // point.
  if (!start.empty() && !pdf::has_pdf_header(text_of(start)))
    throw Error("cannot read PDF '" + standard_input_name + "': not a PDF file");
}

void document_or_image_start(std::span<const std::uint8_t> start) {
  if (!start.empty() && !pdf::has_pdf_header(text_of(start)) && !imageio::is_image_start(start))
    throw Error("cannot read '" + standard_input_name +
                "': neither a PDF nor a known image format");
}

void image_start(std::span<const std::uint8_t> start) {
  if (!start.empty() && !imageio::is_image_start(start))
    throw Error("cannot read " + image_from_standard_input + ": not a known image format");
}

void check_standard_input_once(const std::string &input, const KeySources &key) {
  if (input == "-" && key.key_file == "-")
    throw UsageError("--key-file - and the input - would both read standard input: give the key "
                     "another way");
}

void check_standard_input_once(const std::vector<std::string> &inputs) {
  // One "-" among other paths passes; {"a.pdf", "-", "-"} counts 2 and throws.
  if (std::count(inputs.begin(), inputs.end(), "-") > 1)
    throw UsageError("standard input can be read only once");
}

} // namespace kavlen::cli
