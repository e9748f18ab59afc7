/*
 * Turns a file or a byte span into one decoded image: the path overload reads the bytes and passes
 * them on, BMP goes to its own decoder, and everything else goes through libvips, whose failures
 * become refusals.
 */
#include "imageio/load.hpp"

#include "core/file.hpp"
#include "imageio/bmp.hpp"
#include "imageio/refuse.hpp"
#include "imageio/vips.hpp"
#include "imageio/vips_file.hpp"

namespace kavlen::imageio {

using vips::VError;
using vips::VSource;

ImageFile load_image(const std::string &path) {
  const std::string what = "image '" + path + "'";
  return load_image(read_file(path, what), what);
}

ImageFile load_image(std::span<const std::uint8_t> bytes, std::string_view what) {
  init_vips();
  if (bytes.empty())
    refuse(what, "the file is empty");
  if (is_bmp(bytes)) {
    const BmpHeader header = bmp_header(bytes, what);
    return {decode_bmp(bytes, what), "BMP", header.dpi};
  }
  try {
    // The source borrows the bytes without copying them, so they must stay alive until
    // decode_stored has returned.
    const Opened opened =
        open_vips(VSource::new_from_memory(bytes.data(), bytes.size()), bytes, true, what);
    return {decode_stored(opened), opened.format, opened.dpi, opened.sample_bits};
  } catch (const VError &error) {
    refuse(what, vips_reason(error));
  }
}

} // namespace kavlen::imageio
