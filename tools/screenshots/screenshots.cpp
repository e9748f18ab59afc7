// Renders the window in its main states to PNG files, on the offscreen platform:
//   kavlen-screenshots OUT_DIR
// The inputs (covers, secret, watermark) are drawn here; the document is written to OUT_DIR.
#include "app/app.hpp"
#include "core/image.hpp"
#include "core/png.hpp"
#include "support/scripted_dialogs.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using kavlen::Image;
using kavlen::Mode;

// A landscape of smooth colour bands with a sun, so that thumbnails are easy to tell apart.
Image cover_image(int width, int height, int hue) {
  Image image(width, height, Mode::RGB);
  auto pixels = image.pixels();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double sky = double(y) / height;
      const double dx = x - width * 0.7, dy = y - height * 0.3;
      const bool sun = dx * dx + dy * dy < (height * 0.1) * (height * 0.1);
      const bool ground = y > height * (0.65 + 0.05 * std::sin(x * 0.02));
      std::uint8_t *p = &pixels[(std::size_t(y) * width + x) * 3];
      p[0] = sun ? 250 : ground ? 40 + hue / 4 : std::uint8_t(90 + 100 * sky);
      p[1] = sun ? 210 : ground ? std::uint8_t(120 + 60 * sky) : std::uint8_t(140 + 80 * sky);
      p[2] = sun ? 60 : ground ? 50 : std::uint8_t(hue + 40 * (1 - sky));
    }
  return image;
}

// A checkerboard with a diagonal stripe: a secret whose shape shows in the preview.
Image secret_image(int width, int height) {
  Image image(width, height, Mode::RGB);
  auto pixels = image.pixels();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool check = ((x / 20) + (y / 20)) % 2 == 0;
      const bool stripe = std::abs(x - y) < 12;
      std::uint8_t *p = &pixels[(std::size_t(y) * width + x) * 3];
      p[0] = stripe ? 220 : check ? 30 : 200;
      p[1] = stripe ? 40 : check ? 30 : 200;
      p[2] = stripe ? 40 : check ? 90 : 230;
    }
  return image;
}

// A translucent white badge with a darker border, as a watermark would be.
Image watermark_image(int width, int height) {
  Image image(width, height, Mode::RGBA);
  auto pixels = image.pixels();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool border = x < 6 || y < 6 || x >= width - 6 || y >= height - 6;
      std::uint8_t *p = &pixels[(std::size_t(y) * width + x) * 4];
      p[0] = p[1] = p[2] = border ? 60 : 255;
      p[3] = border ? 255 : 160;
    }
  return image;
}

QAbstractButton *button(QWidget *parent, const QString &text) {
  for (QAbstractButton *each : parent->findChildren<QAbstractButton *>())
    if (each->text() == text)
      return each;
  throw std::runtime_error("no button " + text.toStdString());
}

void settle() {
  for (int i = 0; i < 20; ++i)
    QCoreApplication::processEvents();
}

std::string shoot(QWidget &window, const std::filesystem::path &folder, const std::string &name) {
  settle();
  const std::string path = (folder / name).string();
  if (!window.grab().save(QString::fromStdString(path)))
    throw std::runtime_error("cannot write " + path);
  return path;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: kavlen-screenshots OUT_DIR\n";
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  try {
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path inputs = folder / "inputs";
    std::filesystem::create_directories(inputs);
    const std::string landscape = (inputs / "landscape.png").string();
    const std::string meadow = (inputs / "meadow.png").string();
    const std::string secret = (inputs / "secret.png").string();
    const std::string watermark = (inputs / "watermark.png").string();
    kavlen::save_png(cover_image(800, 600, 200), landscape);
    kavlen::save_png(cover_image(640, 480, 80), meadow);
    kavlen::save_png(secret_image(240, 180), secret);
    kavlen::save_png(watermark_image(300, 100), watermark);

    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    QWidget window;
    kavlen::test::ScriptedDialogs dialogs;
    const auto app = kavlen::app::open_main_window(window, dialogs);
    // The size the window opens at on a 1920 × 1080 screen.
    const auto geometry = kavlen::app::window_geometry(1920, 1080);
    window.resize(geometry.width, geometry.height);
    window.show();

    std::vector<std::string> shots;
    shots.push_back(shoot(window, folder, "encode-defaults.png"));

    dialogs.file_lists.push_back({landscape, meadow});
    dialogs.files.push_back(secret);
    dialogs.files.push_back(watermark);
    button(app->enc, "Load Cover Images")->click();
    button(app->enc, "Load Secret")->click();
    button(app->enc, "Load Watermark")->click();
    shots.push_back(shoot(window, folder, "encode-loaded.png"));
    // The whole form, taller than the window opens, to check its foot too.
    window.resize(geometry.width, std::max(geometry.height, window.sizeHint().height()));
    shots.push_back(shoot(window, folder, "encode-loaded-full.png"));
    window.resize(geometry.width, geometry.height);

    app->key->setText("correct horse");
    app->output_dir->setText(QString::fromStdString(folder.string()));
    button(app->enc, "GENERATE PROTECTED PDF FILE with Kavlen")->click();
    if (dialogs.shown.empty())
      throw std::runtime_error("generating the document failed");

    app->notebook->setCurrentIndex(1);
    dialogs.files.push_back((folder / "final_output.pdf").string());
    button(app->dec, "Load PDF containing a secret message")->click();
    app->dkey->setText("correct horse");
    button(app->dec, "DECODE")->click();
    shots.push_back(shoot(window, folder, "decode-result.png"));

    button(app->dec, "Support / Donate")->click();
    shots.push_back(shoot(window, folder, "decode-donation.png"));

    for (const std::string &shot : shots)
      std::cout << shot << "\n";
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "kavlen-screenshots: " << error.what() << "\n";
    return 1;
  }
}
