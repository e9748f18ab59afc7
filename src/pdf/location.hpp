#pragma once

#include <string>
#include <vector>

namespace kavlen::pdf {

// Where a document holds an image: its page, and the resource names from the page down to it,
// the forms it lies in first and the image last ("/Fm0", "/Im1").
struct ImageLocation {
  int page = 0; // from 1
  std::vector<std::string> objects;

  bool operator==(const ImageLocation &) const = default;
};

// How messages name the place: "page 2 image /Im0", "page 1 form /Fm0 image /Im1".
std::string location_text(const ImageLocation &location);

} // namespace kavlen::pdf
