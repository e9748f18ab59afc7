#include "imageio/jpeg_scaled.hpp"

#include "imageio/refuse.hpp"

#include <cstdio> // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <memory>

namespace kavlen::imageio {

namespace {

// A JPEG decoding by libjpeg itself, with what its error handlers need. It lives on the heap and
// is changed only through a pointer, so that its state is sound after a jump back from libjpeg.
struct JpegDecoding {
  JpegDecoding() {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) {
      auto *self = static_cast<JpegDecoding *>(common->client_data);
      common->err->format_message(common, self->message);
      std::longjmp(self->failed, 1);
    };
    // Data that ends early is refused, as libvips refuses it; other warnings are let pass.
    errors.emit_message = [](j_common_ptr common, int level) {
      if (level < 0 && common->err->msg_code == JWRN_JPEG_EOF)
        static_cast<JpegDecoding *>(common->client_data)->truncated = true;
    };
    info.client_data = this;
    jpeg_create_decompress(&info);
  }
  ~JpegDecoding() { jpeg_destroy_decompress(&info); }
  JpegDecoding(const JpegDecoding &) = delete;
  JpegDecoding &operator=(const JpegDecoding &) = delete;

  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf failed{};
  char message[JMSG_LENGTH_MAX] = {};
  bool truncated = false;
  std::vector<std::uint8_t> pixels;
};

} // namespace

std::optional<Image> decode_jpeg_scaled(std::span<const std::uint8_t> bytes, int scale,
                                        std::string_view what, std::vector<std::uint8_t> room) {
  const auto decoding = std::make_unique<JpegDecoding>();
  decoding->pixels = std::move(room);
  jpeg_decompress_struct &info = decoding->info;
  if (setjmp(decoding->failed))
    refuse(what, decoding->message);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
  const bool colour = (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) &&
                      info.num_components == 3;
  if ((!grey && !colour) || info.data_precision != 8)
    return std::nullopt;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(scale);
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  const std::size_t stride = std::size_t(info.output_width) * std::size_t(info.output_components);
  decoding->pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = decoding->pixels.data() + std::size_t(info.output_scanline) * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (decoding->truncated)
    refuse(what, "Premature end of JPEG file");
  jpeg_finish_decompress(&info);
  return Image(int(info.output_width), int(info.output_height), grey ? Mode::L : Mode::RGB,
               std::move(decoding->pixels));
}

} // namespace kavlen::imageio
