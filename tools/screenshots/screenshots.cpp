// Renders the window in its main states to PNG files, at the size it opens at on the platform's
// screen (scripts/screenshots gives the offscreen platform screens of the sizes it shows):
//   kavlen-screenshots OUT_DIR
// The inputs (covers, secret, watermark) are drawn here; the document is written to OUT_DIR.
#include "app/app.hpp"
#include "app/status_line.hpp"
#include "core/image.hpp"
#include "imageio/png.hpp"
#include "support/scripted_dialogs.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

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
      p[0] = sun ? 250 : ground ? std::uint8_t(40 + hue / 4) : std::uint8_t(90 + 100 * sky);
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

// Lets the window's background work run until `done` holds; fails after a minute.
void run_until(const std::function<bool()> &done, const char *what) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited > 60000)
      throw std::runtime_error(std::string("gave up waiting for ") + what);
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  settle();
}

void finish_work(const kavlen::app::App &app) {
  run_until([&] { return !app.busy(); }, "the background work to end");
}

// The window as it is drawn at this moment, its events still waiting.
std::string shoot_now(QWidget &window, const std::filesystem::path &folder,
                      const std::string &name) {
  std::string path = (folder / name).string();
  if (!window.grab().save(QString::fromStdString(path)))
    throw std::runtime_error("cannot write " + path);
  return path;
}

std::string shoot(QWidget &window, const std::filesystem::path &folder, const std::string &name) {
  settle();
  return shoot_now(window, folder, name);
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
    kavlen::imageio::save_png(cover_image(800, 600, 200), landscape);
    kavlen::imageio::save_png(cover_image(640, 480, 80), meadow);
    kavlen::imageio::save_png(secret_image(240, 180), secret);
    kavlen::imageio::save_png(watermark_image(300, 100), watermark);
    // Large enough that generating them takes long enough to be seen half done.
    std::vector<std::string> large;
    for (const char *name : {"large-1.png", "large-2.png", "large-3.png", "large-4.png"}) {
      large.push_back((inputs / name).string());
      kavlen::imageio::save_png(cover_image(3000, 2000, 40 * int(large.size())), large.back());
    }

    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    QWidget window;
    kavlen::test::ScriptedDialogs dialogs;
    const auto app = kavlen::app::open_main_window(window, dialogs);
    window.show();
    const int height = window.height();

    std::vector<std::string> shots;
    shots.push_back(shoot(window, folder, "encode-defaults.png"));

    dialogs.file_lists.push_back({landscape, meadow});
    dialogs.files.push_back(secret);
    dialogs.files.push_back(watermark);
    button(app->enc, "Load Cover Images")->click();
    finish_work(*app);
    button(app->enc, "Load Secret")->click();
    finish_work(*app);
    button(app->enc, "Load Watermark")->click();
    finish_work(*app);
    shots.push_back(shoot(window, folder, "encode-loaded.png"));
    // The whole form and the footer, in a window taller than any screen it opens on.
    window.resize(window.width(), 1300);
    shots.push_back(shoot(window, folder, "encode-loaded-full.png"));
    window.resize(window.width(), height);

    app->key->setText("correct horse");
    app->output_dir->setText(QString::fromStdString(folder.string()));
    QAbstractButton *generate = button(app->enc, "GENERATE PROTECTED PDF FILE with Kavlen");

    // Half way through a long generate, then cancelled.
    dialogs.file_lists.push_back(large);
    button(app->enc, "Load Cover Images")->click();
    finish_work(*app);
    app->max_dim->button(0)->setChecked(true);
    generate->click();
    run_until([&] { return app->enc_status->progress()->value() >= 5 || !app->busy(); },
              "the generate to get half way");
    if (!app->busy())
      throw std::runtime_error("the large generate ended before it could be shown");
    shots.push_back(shoot(window, folder, "encode-generating.png"));
    app->enc_status->cancel_button()->click();
    finish_work(*app);
    shots.push_back(shoot(window, folder, "encode-cancelled.png"));

    // A generate that goes through, with its notes.
    dialogs.file_lists.push_back({landscape, meadow});
    button(app->enc, "Load Cover Images")->click();
    finish_work(*app);
    app->max_dim->button(1024)->setChecked(true);
    generate->click();
    finish_work(*app);
    if (dialogs.shown.empty())
      throw std::runtime_error("generating the document failed");
    shots.push_back(shoot(window, folder, "encode-generated.png"));

    app->notebook->setCurrentIndex(1);
    dialogs.files.push_back((folder / "final_output.pdf").string());
    button(app->dec, "Load PDF containing a secret message")->click();
    app->dkey->setText("correct horse");
    // Decoded in the background, caught at its start.
    button(app->dec, "DECODE")->click();
    shots.push_back(shoot_now(window, folder, "decode-decoding.png"));
    finish_work(*app);
    shots.push_back(shoot(window, folder, "decode-result.png"));

    // The right key at another bit depth: the status line names the depth that holds the secret.
    app->dbits->button(3)->setChecked(true);
    button(app->dec, "DECODE")->click();
    finish_work(*app);
    shots.push_back(shoot(window, folder, "decode-wrong-depth.png"));
    app->dbits->button(1)->setChecked(true);

    // A wrong key: the error shows in the status line, the previous result stays.
    app->dkey->setText("wrong horse");
    button(app->dec, "DECODE")->click();
    finish_work(*app);
    shots.push_back(shoot(window, folder, "decode-error.png"));

    app->dkey->setText("correct horse");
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
