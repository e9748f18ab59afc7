#pragma once

// The robust mark looked for in documents and image files.

#include "mark/mark.hpp"
#include "pdf/location.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::protect {

struct TracedImage {
  std::optional<pdf::ImageLocation> where; // none for an image file
  int width = 0;
  int height = 0;
  mark::Detection detection;
};

struct TracedFile {
  std::string path;
  std::vector<TracedImage> images;  // those looked at before any error
  std::optional<std::string> error; // why the file, or one of its images, could not be read
};

// Looks for key's mark in every image of the PDF at path, or in the image of an image file. name
// stands in for the path in what is said. Never throws for what the file holds: a failure ends
// the file's trace and is its error.
TracedFile trace_file(const std::string &path, const std::string &name, std::string_view key);

// The mark of key in the image that reveal reads from the PDF at path (the first page's own
// first image, else the first inside its forms); none when there is no such image. A set stop
// ends the reading with an Error. Throws Error.
std::optional<mark::Detection> trace_first_image(const std::string &path, std::string_view key,
                                                 const std::atomic<bool> *stop = nullptr);

// "robust mark found (false alarm 3e-40), recipient 7, scale 0.50, offset 12, 40" or
// "no robust mark of this key (false alarm 0.4)".
std::string detection_text(const mark::Detection &detection);

} // namespace kavlen::protect
