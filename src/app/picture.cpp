/*
 * Converts the program's images to QImage for display. preview_image first scales the image down
 * to the device pixels it will cover, then converts it and sets the pixel ratio that brings it
 * back to its logical size.
 */
#include "app/picture.hpp"

#include "core/convert.hpp"
#include "imageio/resample.hpp"

#include <algorithm>
#include <cmath>

namespace kavlen::app {

QImage to_qimage(const Image &image) {
  QImage::Format format;
  switch (image.mode()) {
  case Mode::L: format = QImage::Format_Grayscale8; break;
  case Mode::RGB: format = QImage::Format_RGB888; break;
  case Mode::RGBA: format = QImage::Format_RGBA8888; break;
  default: return to_qimage(convert(image, Mode::RGB));
  }
  // The row length is passed because QImage otherwise expects rows padded to 4 bytes: 5 RGB pixels
  // take 15 bytes here, not 16.
  const QImage view(image.pixels().data(), image.width(), image.height(),
                    qsizetype(image.width()) * bytes_per_pixel(image.mode()), format);
  // The view only borrows the pixels, so the copy is what outlives the image, including the
  // temporary made by the conversion above.
  return view.copy();
}

QImage preview_image(const Image &image, int box_width, int box_height, double pixel_ratio) {
  const auto [width, height] =
      imageio::thumbnail_size(image.width(), image.height(), box_width, box_height);
  const int device_width = int(std::lround(width * pixel_ratio));
  const int device_height = int(std::lround(height * pixel_ratio));
  // At ratio 2, a preview 200 wide asks for 400 pixels. An image only 100 wide has a logical width
  // of 100 and falls short of the 200 asked for, so its ratio becomes 1.
  QImage picture = to_qimage(imageio::thumbnail(image, device_width, device_height));
  // An image with fewer pixels than that is shown at its logical size, stretched.
  picture.setDevicePixelRatio(picture.width() < device_width ? double(picture.width()) / width
                                                             : pixel_ratio);
  return picture;
}

} // namespace kavlen::app
