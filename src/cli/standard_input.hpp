#pragma once

// Inputs given as "-": standard input is copied to a file once and read from there. Each kind of
// input refuses, at its first KiB, a stream that cannot be one (an endless stream of something
// else would fill the disk).

#include "cli/key.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavlen::cli {

// What messages call the copy: "standard input", "image from standard input".
extern const std::string standard_input_name;
extern const std::string image_from_standard_input;

// The checks of a copy's start: a PDF; a PDF or an image; an image.
void document_start(std::span<const std::uint8_t> start);
void document_or_image_start(std::span<const std::uint8_t> start);
void image_start(std::span<const std::uint8_t> start);

// Standard input is read once: by the input "-" or by --key-file -, not both.
void check_standard_input_once(const std::string &input, const KeySources &key);

// Standard input is read once: "-" may stand among the inputs once.
void check_standard_input_once(const std::vector<std::string> &inputs);

} // namespace kavlen::cli
