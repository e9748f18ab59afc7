// window_probe: pictures for the real-window test.
//   window_probe checker OUT.png SIZE    a SIZE × SIZE grey image of black and white pixels in
//                                        turn, like a chessboard of one-pixel squares
//   window_probe grab WINDOW OUT.png     the X window's pixels as they are on the screen
//   window_probe same A.png B.png        exit 0 when the two pictures hold the same pixels
//   window_probe checker-pixels IN.png   how many pixels stand out from all four neighbours, as
//                                        those of the one-pixel chessboard drawn pixel for pixel
//                                        do (drawn stretched, they blur into grey)
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

int checker(const QString &path, int size) {
  QImage image(size, size, QImage::Format_Grayscale8);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  return image.save(path) ? 0 : 1;
}

int grab(const std::string &window, const QString &path) {
  const QPixmap shot =
      QGuiApplication::primaryScreen()->grabWindow(WId(std::stoul(window, nullptr, 0)));
  return !shot.isNull() && shot.save(path) ? 0 : 1;
}

int checker_pixels(const QString &path) {
  const QImage image = QImage(path).convertToFormat(QImage::Format_Grayscale8);
  if (image.isNull())
    return 1;
  long count = 0;
  const auto grey = [&](int x, int y) { return int(image.constScanLine(y)[x]); };
  for (int y = 1; y + 1 < image.height(); ++y)
    for (int x = 1; x + 1 < image.width(); ++x) {
      const int here = grey(x, y);
      if (std::abs(here - grey(x - 1, y)) > 100 && std::abs(here - grey(x + 1, y)) > 100 &&
          std::abs(here - grey(x, y - 1)) > 100 && std::abs(here - grey(x, y + 1)) > 100)
        ++count;
    }
  std::cout << count << "\n";
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QGuiApplication application(argc, argv);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "checker" && argc == 4)
    return checker(argv[2], std::stoi(argv[3]));
  if (command == "grab" && argc == 4)
    return grab(argv[2], argv[3]);
  if (command == "same" && argc == 4)
    return QImage(argv[2]) == QImage(argv[3]) ? 0 : 1;
  if (command == "checker-pixels" && argc == 3)
    return checker_pixels(argv[2]);
  std::cerr << "usage: window_probe checker OUT.png SIZE | grab WINDOW OUT.png | same A.png B.png "
               "| checker-pixels IN.png\n";
  return 2;
}
