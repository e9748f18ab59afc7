#pragma once

#include "core/image.hpp"

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kavlen::pdf {

// Document information entries in the order they are set: a PDF name with its leading slash
// ("/Creator") and a UTF-8 text. A later entry with the same key replaces an earlier one.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// Writes one page per image (each RGB, at least 1 × 1), the page exactly the image's size in
// points, its samples stored losslessly; the metadata goes into the document information. The
// document is written to a temporary file beside out_path and renamed into place when complete;
// before_rename, when set, is called with the temporary file's path first and may throw to abort.
// On any failure out_path is left as it was. Throws Error.
void images_to_pdf(std::span<const Image> images, const std::string &out_path,
                   const Metadata &metadata,
                   const std::function<void(const std::string &temp_path)> &before_rename = {});

// Every raster image that each page's resources name, pages in document order and a page's
// images in resource-name order, decoded losslessly (8-bit DeviceRGB gives Mode::RGB with the
// stored samples; grey gives L, CMYK gives CMYK). Throws Error naming the path, and the page
// for an image that cannot be decoded; never returns a partial list.
std::vector<Image> extract_images_from_pdf(const std::string &path);

} // namespace kavlen::pdf
