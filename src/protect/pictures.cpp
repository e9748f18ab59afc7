/*
 * Tells a PDF from an image file by its header and passes the pictures of either to the same
 * callback, decoding a document's images one at a time.
 */
#include "pictures.hpp"

#include "core/file.hpp"
#include "imageio/load.hpp"
#include "pdf/reader.hpp"

namespace kavlen::protect {

void visit_pictures(const std::string &path, const std::string &name,
                    const std::function<void(const Picture &)> &visit) {
  if (pdf::file_has_pdf_header(path, "'" + name + "'")) {
    pdf::Document document(path, name);
    document.visit_images(pdf::Walk::everything, [&](const pdf::DocumentImage &image,
                                                     const std::function<Image()> &decode) {
      const Image decoded = decode();
      // The Picture refers to the local decoded image, so it holds only during this call; a
      // visitor that needs the pixels later must copy them.
      visit({decoded, image.where, image.lossy, image.bits});
      return false;
    });
    return;
  }
  // A file that stands for another input is read under that input's name.
  const imageio::ImageFile file =
      path == name ? imageio::load_image(path) : imageio::load_image(read_file(path, name), name);
  visit({file.image, {}, file.format == "JPEG", file.sample_bits});
}

} // namespace kavlen::protect
