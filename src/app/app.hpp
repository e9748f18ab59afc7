#pragma once

#include "app/dialogs.hpp"
#include "app/layout.hpp"
#include "core/image.hpp"

#include <QPointer>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace kavlen::app {

inline constexpr FontSpec TITLE_FONT{"Helvetica", 12, true};
inline constexpr int PAD_X = 8;
inline constexpr int PAD_Y = 6;

// The address the donation box offers for copying.
inline constexpr std::string_view default_donation_address = "3KavLenDonateAddressQrStUvWxYz1234";

inline constexpr int min_window_width = 700;
inline constexpr int min_window_height = 500;

struct Geometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
};

// The window's place on a screen of the given size: a third of its width, 85 % of its height,
// centred across and 5 % down. The minimum window size is applied later, by the window.
Geometry window_geometry(int screen_width, int screen_height);

// "640x918+640+54".
std::string geometry_text(const Geometry &geometry);

// The application object: holds the form's state and the window's widgets, and handles the
// buttons. Widget fields point into the window, which owns them.
class App {
public:
  App(QWidget &main_window, Dialogs &dialogs);
  App(const App &) = delete;
  App &operator=(const App &) = delete;

  void browse_output_dir();
  void build_encode();
  void load_covers();
  void load_secret();
  void load_watermark();
  void generate();
  void build_decode();
  void load_pdf();
  void decode();
  void toggle_donation_box();
  void copy_donation_address();

  // Set by construction, in this order.
  QCheckBox *no_ai_training = nullptr;
  QWidget *root = nullptr;
  std::string donation_address;
  QWidget *donation_box_frame = nullptr;
  QLineEdit *donation_entry = nullptr;
  QPointer<QPushButton> copy_button;
  std::vector<std::string> covers;
  std::optional<Image> secret;
  std::optional<std::string> watermark;
  QLineEdit *output_dir = nullptr;
  QWidget *enc = nullptr;
  QWidget *dec = nullptr;

  // Set by build_encode.
  QPlainTextEdit *cover_box = nullptr;
  QWidget *cover_preview = nullptr;
  QLabel *secret_info = nullptr;
  QLabel *secret_preview = nullptr;
  QLabel *wm_info = nullptr;
  QLabel *wm_preview = nullptr;
  std::array<QCheckBox *, 9> wm_positions{}; // indexed like imaging::anchor_names
  QLineEdit *key = nullptr;
  QButtonGroup *bits = nullptr; // button ids are the bit depths
  QCheckBox *auto_fit = nullptr;
  QCheckBox *gray_secret = nullptr;
  QButtonGroup *max_dim = nullptr; // button ids are the limits, 0 for none
  QLineEdit *author = nullptr;
  QLineEdit *title = nullptr;
  QLineEdit *output_name = nullptr;

  // Set by build_decode, and pdf by load_pdf.
  QLineEdit *dkey = nullptr;
  QButtonGroup *dbits = nullptr;
  QLabel *decode_main = nullptr;
  QLabel *dec_secret = nullptr;
  std::optional<std::string> pdf;

  // The notebook and the column beneath it that start-up adds the footer to.
  QTabWidget *notebook = nullptr;
  QVBoxLayout *window_column = nullptr;

private:
  void build_donation_box(QVBoxLayout *column);
  Dialogs &dialogs_;
};

// The start-up steps before the event loop: the window in normal state, App built into it, the
// footer added, and the window placed for its screen with its minimum size.
std::unique_ptr<App> open_main_window(QWidget &main_window, Dialogs &dialogs);

} // namespace kavlen::app
