#include "app/picture.hpp"

#include "core/convert.hpp"
#include "imageio/resample.hpp"

namespace kavlen::app {

QImage to_qimage(const Image &image) {
  QImage::Format format;
  switch (image.mode()) {
  case Mode::L: format = QImage::Format_Grayscale8; break;
  case Mode::RGB: format = QImage::Format_RGB888; break;
  case Mode::RGBA: format = QImage::Format_RGBA8888; break;
  default: return to_qimage(convert(image, Mode::RGB));
  }
  const QImage view(image.pixels().data(), image.width(), image.height(),
                    qsizetype(image.width()) * bytes_per_pixel(image.mode()), format);
  return view.copy();
}

QImage preview_image(const Image &image, int box_width, int box_height) {
  return to_qimage(thumbnail(image, box_width, box_height));
}

QPixmap preview(const Image &image, int box_width, int box_height) {
  return QPixmap::fromImage(preview_image(image, box_width, box_height));
}

} // namespace kavlen::app
