#pragma once

#include "core/image.hpp"
#include "pdf/location.hpp"

#include <functional>
#include <optional>
#include <string>

namespace kavlen::protect {

// One picture of a file as it is handed out: where it sits in a document (none for an image
// file), whether it was stored as JPEG, and its stored bits per sample.
struct Picture {
  const Image &image;
  std::optional<pdf::ImageLocation> where;
  bool lossy = false;
  int stored_bits = 8;
};

// Hands out every image of the PDF at path (those inside forms too, each once), or the image of
// an image file; which one it is comes from the content. name stands in for the path in
// messages (for standard input kept in a file). Throws Error at the first picture that cannot
// be read; those before it have been handed out.
void visit_pictures(const std::string &path, const std::string &name,
                    const std::function<void(const Picture &)> &visit);

} // namespace kavlen::protect
