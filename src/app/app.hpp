#pragma once

#include "app/dialogs.hpp"
#include "app/layout.hpp"
#include "app/worker.hpp"
#include "core/image.hpp"

#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QString;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace kavlen::app {

class StatusLine;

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
  bool operator==(const Geometry &) const = default;
};

// The window's place on a screen of the given size: a third of its width, 85 % of its height,
// centred across and 5 % down. The minimum window size is applied later, by the window.
Geometry window_geometry(int screen_width, int screen_height);

// Where Save secret… proposes to write a decoded secret: beside the document, named after it
// ("album.pdf" gives "album-secret.png"), and never the secret loaded on ENCODE.
std::string suggested_secret_path(const std::string &document,
                                  const std::optional<std::string> &loaded_secret);

// The window's minimum size, 700 × 500, reduced to the screen's free area where that is smaller.
Geometry minimum_window_size(const Geometry &available);

// window_geometry for the screen (placed at the screen's corner), widened to the minimum size,
// then made to fit the screen's free area `available`: no larger than it, and moved into it. All
// in the toolkit's logical pixels, so it holds at any scale factor.
Geometry fitted_window_geometry(const Geometry &screen, const Geometry &available);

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

  // What the load handlers do once their dialog has answered; dropped files and the command line
  // come in here too. Covers are listed in the background.
  void list_covers(std::vector<std::string> paths);
  void take_secret(const std::string &path);
  void take_watermark(const std::string &path);
  void choose_document(const std::string &path);

  // The files of the command line: a single PDF is chosen on the DECODE tab, which is shown;
  // anything else is listed as covers.
  void open(const std::vector<std::string> &paths);

  // Writes the secret the last decode showed to a PNG file the user chooses.
  void save_secret();

  // Whether work runs in the background on either tab; that tab is disabled meanwhile.
  bool busy() const { return encoding_.worker.busy() || decoding_.worker.busy(); }
  // Asks the work of both tabs to stop, and waits for it at most `patience`: true when it has.
  bool stop_work_within(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    encoding_.worker.cancel();
    decoding_.worker.cancel();
    const bool encoding = encoding_.worker.stop_by(deadline);
    return decoding_.worker.stop_by(deadline) && encoding;
  }

  // Set by construction, in this order.
  QCheckBox *no_ai_training = nullptr;
  QWidget *root = nullptr;
  std::string donation_address;
  QWidget *donation_box_frame = nullptr;
  QLineEdit *donation_entry = nullptr;
  QPointer<QPushButton> copy_button;
  std::vector<std::string> covers;
  std::optional<Image> secret;
  std::optional<std::string> secret_path; // where the secret was loaded from
  std::optional<std::string> watermark;
  QLineEdit *output_dir = nullptr;
  QWidget *enc = nullptr; // the ENCODE tab's content, inside its scrolling page
  QWidget *dec = nullptr; // the DECODE tab's content, inside its scrolling page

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
  QCheckBox *stealth = nullptr; // the stealth embedding instead of the standard one
  QCheckBox *robust_mark = nullptr;
  QLineEdit *recipient = nullptr; // the robust mark's recipient number; empty for none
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

  // The secret the last successful decode showed, and the document it came from.
  std::optional<Image> revealed_secret;
  std::string revealed_from;
  QPushButton *save_secret_button = nullptr;

  QTabWidget *notebook = nullptr;
  NotebookArea *notebook_area = nullptr; // the notebook, and the footer that start-up adds
  StatusLine *enc_status = nullptr;      // at the foot of the ENCODE tab
  StatusLine *dec_status = nullptr;      // at the foot of the DECODE tab

private:
  // What each tab has of its own: the page that scrolls its content, the status line under it,
  // and the worker of its long actions, so that either tab can work while the other does.
  struct Tab {
    ScrollPage *page = nullptr;
    StatusLine *status_line = nullptr;
    QPointer<QWidget> focus_before_work;
    Worker worker;
  };

  QWidget *new_tab_page(Tab &tab, QWidget *content);
  void build_donation_box(QVBoxLayout *column);
  void connect_action(Tab &tab, QAbstractButton *button, void (App::*handler)());
  // Runs a user's action on a tab: clears the tab's status line first; a failure is reported
  // on stderr and shown in the status line in red.
  void act(Tab &tab, const std::function<void()> &action);
  // Runs work in the background with the tab disabled, and a progress bar with `caption` (with
  // `steps` steps; 0 for work of unknown length) and a Cancel button when `cancellable` in its
  // status line. Its outcome, or its failure, is shown when it ends.
  void start_work(Tab &tab, const QString &caption, int steps, bool cancellable,
                  std::function<Worker::Outcome()> work);
  // What ends a decode: the result shown, or the failure reported with what the user can do.
  Worker::Outcome decoded(const std::optional<std::string> &document, const std::string &typed_key,
                          int n_bits, double pixel_ratio);

  Dialogs &dialogs_;
  std::vector<QWidget *> tab_order_; // the controls in the order Tab visits them, as built
  Tab encoding_;                     // the last members: their work ends before any other
  Tab decoding_;                     // member goes
};

// The start-up steps before the event loop: the window in normal state, App built into it, the
// footer added, and the window placed for its screen with its minimum size; once a window manager
// frames it, the frame is kept within the screen's free area too.
std::unique_ptr<App> open_main_window(QWidget &main_window, Dialogs &dialogs);

} // namespace kavlen::app
