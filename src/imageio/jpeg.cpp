/*
 * Turns an image into JPEG bytes in memory by way of L or RGB pixels and the libvips saver, whose
 * failures come out as Error.
 */
#include "imageio/jpeg.hpp"

#include "core/convert.hpp"
#include "core/error.hpp"
#include "imageio/vips.hpp"

namespace kavlen::imageio {

using vips::VError;
using vips::VImage;

std::vector<std::uint8_t> encode_jpeg(const Image &image, int quality) {
  // Only L stays grey; I16, for one, becomes RGB.
  const Image flat = image.mode() == Mode::L ? image : convert(image, Mode::RGB);
  if (flat.empty())
    throw Error("cannot encode an empty image as jpg");
  try {
    // The copy changes header fields, not pixels, tagging the bands as grey or sRGB for the saver.
    const VImage vimage = to_vips(flat).copy(
        VImage::option()->set("interpretation", flat.mode() == Mode::L ? VIPS_INTERPRETATION_B_W
                                                                       : VIPS_INTERPRETATION_sRGB));
    void *buffer = nullptr;
    std::size_t size = 0;
    vimage.write_to_buffer(".jpg", &buffer, &size, VImage::option()->set("Q", quality));
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t *>(buffer),
                                    static_cast<std::uint8_t *>(buffer) + size);
    // libvips allocated the buffer with GLib, so g_free must release it.
    g_free(buffer);
    return bytes;
  } catch (const VError &error) {
    throw Error("cannot encode jpg: " + vips_reason(error));
  }
}

} // namespace kavlen::imageio
