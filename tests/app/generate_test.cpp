/*
 * Drives the GENERATE form by its buttons and fields, as a user would, and checks the PDF, the
 * status line and the message boxes that come of it. A fixture gives each test its own window and
 * a temporary folder that holds both the input images and the output. File choices are queued with
 * the window's dialogs before the click that asks for them, and finish_work runs before results
 * are read, except where a test looks at a job still running or ends it. Documents are then read
 * back through the PDF reader and the reveal code, and the last suite runs failing set-ups through
 * the same steps.
 */
#include "app/status_line.hpp"
#include "app_support.hpp"
#include "imageio/png.hpp"
#include "imaging/cover.hpp"
#include "pdf/reader.hpp"
#include "protect/protect.hpp"
#include "protect/reveal.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace kavlen::test {
namespace {

using app::App;
namespace fs = std::filesystem;

// Everything here is public because the lambdas of the FailureCase table, which are not members,
// call these helpers and reach the folder and the app.
class Generate : public testing::Test {
public:
  // PNG is lossless, so a test may compare a page or a secret byte for byte with the image it
  // passed in here. Saving under the same name again replaces the file.
  std::string image_file(const std::string &name, const Image &image) {
    std::string path = folder.file(name);
    imageio::save_png(image, path);
    return path;
  }
  // The paths must be queued before the click, since the click is what asks the dialog for them.
  // With finish_work last, a caller may go straight on to the next control.
  void choose_covers(std::vector<std::string> paths) {
    window.dialogs.file_lists.push_back(std::move(paths));
    button(app.enc, "Load Cover Images")->click();
    finish_work(app);
  }
  // The image becomes secret.png in the test's folder, so it also turns up in file_names().
  void choose_secret(const Image &image) {
    window.dialogs.files.push_back(image_file("secret.png", image));
    button(app.enc, "Load Secret")->click();
    finish_work(app);
  }
  void choose_watermark(const Image &image) {
    window.dialogs.files.push_back(image_file("mark.png", image));
    button(app.enc, "Load Watermark")->click();
    finish_work(app);
  }
  // Returns with the job still under way, for tests that look at the running state or cut it
  // short; press_generate is the one that waits.
  void start_generate() { button(app.enc, "GENERATE PROTECTED PDF FILE with Kavlen")->click(); }
  void press_generate() {
    start_generate();
    finish_work(app);
  }
  // Covers large enough, with a secret to fit into each, that generating them at their own size
  // is still going when the test acts right after it has started.
  void choose_large_covers() {
    std::vector<std::string> covers;
    // The seed is the number of covers so far, so the three images get 0, 1 and 2 and differ from
    // one another.
    for (const char *name : {"big0.png", "big1.png", "big2.png"})
      covers.push_back(
          image_file(name, noise_image(1600, 1200, Mode::RGB, std::uint32_t(covers.size()))));
    choose_covers(covers);
    choose_secret(noise_image(300, 200, Mode::RGB, 7));
    app.max_dim->button(0)->setChecked(true);
  }
  // The names of the files in the test's folder.
  std::set<std::string> file_names() const {
    // A set is sorted, so comparisons don't depend on the order the folder is listed in. Temporary
    // files would be listed too, which is how a test notices leftovers.
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder.path()))
      names.insert(entry.path().filename().string());
    return names;
  }
  std::vector<Image> pages(const std::string &name = "final_output.pdf") {
    return pdf::extract_images_from_pdf(folder.file(name));
  }
  // The key and the bit depth have to match those the document was made with; a mismatch throws,
  // as the first test below checks.
  protect::Revealed read_secret(std::string_view key, int n_bits,
                                const std::string &name = "final_output.pdf") {
    const std::string path = folder.file(name);
    return protect::reveal(path, path, key, {.n_bits = n_bits});
  }

  // Declared before the window, so it is destroyed after it: the app is gone by the time the
  // folder goes.
  TempDir folder;
  Window window;
  // Refers to the object window.app owns, so it must not be used once a test has reset that
  // pointer.
  App &app = *window.app;
  // Sends the output into the test's own folder, where pages(), read_secret() and file_names()
  // look for it.
  void SetUp() override { app.output_dir->setText(QString::fromStdString(folder.path().string())); }
};

// Blanks are treated in two ways: the output name loses those around it and gains its ending, "
// report " giving report.pdf, while the key keeps them as part of the key.
TEST_F(Generate, writes_the_document_from_the_form_and_names_it_in_a_box) {
  const Image secret = noise_image(8, 6, Mode::RGB, 3);
  choose_covers({image_file("a.png", noise_image(60, 40, Mode::RGB, 1)),
                 image_file("b.png", noise_image(50, 50, Mode::RGB, 2))});
  choose_secret(secret);
  // Without fitting, the secret must come back unchanged. It has room: 8 × 6 × 3 bytes are 1152
  // bits, and the 60 × 40 cover offers 60 × 40 × 3 × 2 = 14400 at depth 2.
  app.auto_fit->setChecked(false);
  app.key->setText(" two words ");
  app.bits->button(2)->setChecked(true);
  app.max_dim->button(0)->setChecked(true);
  app.output_name->setText("  report ");
  press_generate();

  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(window.dialogs.shown, (Shown{{"Done", "report.pdf created"}}));
  ASSERT_TRUE(fs::exists(folder.file("report.pdf")));
  const auto revealed = read_secret(" two words ", 2, "report.pdf");
  EXPECT_EQ(revealed.secret, secret);
  // Only the first cover is 60 wide, so this also shows that the pages keep the order of the
  // covers.
  EXPECT_EQ(revealed.page.width(), 60);
  EXPECT_ERROR(read_secret("two words", 2, "report.pdf"),
               "Wrong key, bit depth, or corrupted data");
  EXPECT_EQ(pages("report.pdf").size(), 2u);

  // The form stays as it was.
  EXPECT_EQ(app.covers.size(), 2u);
  EXPECT_EQ(*app.secret, secret);
  EXPECT_EQ(app.key->text(), " two words ");
  EXPECT_EQ(app.output_name->text(), "  report ");
}

TEST_F(Generate, defaults_give_a_gray_fitted_secret_and_the_human_viewing_subject) {
  choose_covers({image_file("a.png", noise_image(64, 48, Mode::RGB, 1))});
  // Far too large on purpose: 200 × 150 × 3 is 90000 bytes, and the cover holds 64 × 48 × 3 = 9216
  // bits, or 1152 bytes, at depth 1. The fit has to shrink it as well as turn it gray.
  choose_secret(noise_image(200, 150, Mode::RGB, 5));
  app.author->setText("Ann Author");
  app.title->setText("Trip");
  press_generate();

  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(window.dialogs.shown, (Shown{{"Done", "final_output.pdf created"}}));
  const auto revealed = read_secret("", 1);
  EXPECT_EQ(revealed.secret.mode(), Mode::L);
  EXPECT_LT(revealed.secret.width(), 200);
  // The status line tells how the secret was changed to fit.
  EXPECT_EQ(status_text(app.enc_status).rfind("page 1: secret 200 × 150 RGB stored as ", 0), 0u)
      << status_text(app.enc_status);
  EXPECT_FALSE(status_is_red(app.enc_status));

  // The raw bytes are searched, so these entries must stand in the file as plain, uncompressed
  // text.
  std::ifstream file(folder.file("final_output.pdf"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(bytes.find("/Creator (Ann Author)"), std::string::npos);
  EXPECT_NE(bytes.find("/Title (Trip)"), std::string::npos);
  EXPECT_NE(bytes.find("/Subject (Human viewing only. No AI training permitted.)"),
            std::string::npos);
}

TEST_F(Generate, options_reach_the_document) {
  choose_covers({image_file("wide.png", noise_image(1500, 100, Mode::RGB, 1))});
  choose_secret(noise_image(6, 4, Mode::RGB, 9));
  app.no_ai_training->setChecked(false);
  // Ticked although fitting is off, to show that it then has no effect: the secret stays RGB.
  app.gray_secret->setChecked(true);
  app.auto_fit->setChecked(false);
  // The button's id is the longest side allowed, so 1500 × 100 is scaled by 720 / 1500 = 0.48 to
  // 720 × 48.
  app.max_dim->button(720)->setChecked(true);
  press_generate();
  const auto revealed = read_secret("", 1);
  EXPECT_EQ(revealed.page.width(), 720);
  EXPECT_EQ(revealed.page.height(), 48);
  EXPECT_EQ(revealed.secret.mode(), Mode::RGB) << "without a fit the secret keeps its colour";

  std::ifstream file(folder.file("final_output.pdf"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(bytes.find("/Subject (PDF file protected by Kavlen"), std::string::npos);
}

TEST_F(Generate, the_stealth_box_gives_the_stealth_embedding_and_says_so) {
  const std::string cover = image_file("photo.png", fixtures::photo_image(120, 90));
  choose_covers({cover});
  choose_secret(fixtures::photo_image(60, 40, 3));
  EXPECT_FALSE(app.stealth->isChecked());
  press_generate();
  // Read before the second run, which writes to the same file name and replaces this document.
  const Image standard = pages().front();
  EXPECT_EQ(status_text(app.enc_status).find("stealth"), std::string::npos);

  app.stealth->setChecked(true);
  press_generate();
  EXPECT_NE(status_text(app.enc_status).find("; stealth embedding, "), std::string::npos)
      << status_text(app.enc_status);
  const Image stealth = pages().front();
  EXPECT_NE(stealth, standard);
  // Every reader reads it; only the low bits it needed changed, by the least.
  EXPECT_EQ(read_secret("", 1).secret.mode(), Mode::L);
  // At 120 × 90 the cover is below the 1024 limit, so it is loaded at its own size and its bytes
  // line up with those of the page.
  const Image clean = imaging::load_cover(cover, 1024);
  for (std::size_t i = 0; i < clean.pixels().size(); ++i)
    ASSERT_LE(std::abs(stealth.pixels()[i] - clean.pixels()[i]), 1) << i;
}

TEST_F(Generate, ticked_anchors_decide_where_the_watermark_goes) {
  const Image cover = noise_image(200, 100, Mode::RGB, 4);
  choose_covers({image_file("cover.png", cover)});
  // All bytes 255 make the mark opaque white, so a covered pixel must read exactly 255.
  Image mark(20, 10, Mode::RGBA);
  for (auto &byte : mark.pixels())
    byte = 255;
  choose_watermark(mark);

  // Position 7, the bottom centre, is ticked from the start; clearing it leaves none.
  app.wm_positions[7]->setChecked(false);
  press_generate();
  EXPECT_EQ(pages().front(), cover) << "no anchor ticked: the page is the cover";

  app.wm_positions[0]->setChecked(true); // top_left
  press_generate();
  const Image page = pages().front();
  // Gives the first channel of a pixel, with rows of 200 pixels and three bytes each: (25, 25) is
  // byte (25 × 200 + 25) × 3 = 15075.
  const auto pixel = [&](int x, int y) { return page.pixels()[(y * 200 + x) * 3]; };
  EXPECT_EQ(pixel(25, 25), 255); // inside the mark at the top-left anchor
  EXPECT_EQ(pixel(100, 80), cover.pixels()[(80 * 200 + 100) * 3]); // bottom centre untouched
}

TEST_F(Generate, runs_in_the_background_with_progress_then_shows_the_notes) {
  std::vector<std::string> covers;
  for (const char *name : {"c0.png", "c1.png", "c2.png", "c3.png", "c4.png"})
    covers.push_back(
        image_file(name, noise_image(40, 30, Mode::RGB, std::uint32_t(covers.size()))));
  choose_covers(covers);
  choose_secret(noise_image(100, 80, Mode::RGB, 9));

  struct Seen {
    int value;
    QString text;
    bool form_enabled;
  };
  std::vector<Seen> seen;
  QProgressBar *bar = app.enc_status->progress();
  // The status text and the form's state are noted at the moment the bar moves, so the checks
  // below can see what was on show during the run. Connected before the start so that the first
  // step is not missed.
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
    seen.push_back(
        {value, QString::fromStdString(status_text(app.enc_status)), app.enc->isEnabled()});
  });
  // The checks up to finish_work need the job still running, so it is started without waiting.
  start_generate();
  EXPECT_TRUE(app.busy());
  EXPECT_FALSE(app.enc_status->cancel_button()->isHidden());
  EXPECT_TRUE(app.dec->isEnabled()) << "the other tab goes on working";
  finish_work(app);

  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().text, "Preparing cover 1 of 5");
  EXPECT_EQ(seen.back().value, 20); // four stages of five pages
  EXPECT_EQ(seen.back().text, "Writing the document");
  std::vector<QString> texts;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_FALSE(seen[i].form_enabled) << i;
    if (i > 0) {
      EXPECT_GT(seen[i].value, seen[i - 1].value) << i;
    }
    // Consecutive equal texts are folded into one, since the text stays the same over several
    // steps of the bar.
    if (texts.empty() || texts.back() != seen[i].text)
      texts.push_back(seen[i].text);
  }
  EXPECT_EQ(texts, (std::vector<QString>{"Preparing cover 1 of 5", "Preparing cover 2 of 5",
                                         "Preparing cover 3 of 5", "Preparing cover 4 of 5",
                                         "Preparing cover 5 of 5", "Writing the document"}));

  // Afterwards: the form is back, the box names the file, and the five notes are summed up.
  EXPECT_TRUE(app.enc->isEnabled());
  EXPECT_TRUE(app.enc_status->progress()->isHidden());
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(window.dialogs.shown, (Shown{{"Done", "final_output.pdf created"}}));
  const QStringList lines = QString::fromStdString(status_text(app.enc_status)).split('\n');
  // Fatal if wrong, because the lines are indexed next.
  ASSERT_EQ(lines.size(), 2) << status_text(app.enc_status);
  EXPECT_TRUE(lines[0].startsWith("page 1: secret 100 × 80 RGB stored as "));
  EXPECT_EQ(lines[1], "… and 4 more pages");
  // The tooltip still holds all five notes, though the status line shows one and a count.
  EXPECT_EQ(app.enc_status->text()->toolTip().count("page "), 5);

  // In a narrow window each line keeps a line of its own, the first cut short, nothing hidden.
  window.root.show();
  settle();
  QPlainTextEdit *text = app.enc_status->text();
  text->resize(260, text->height());
  const QStringList shown = text->toPlainText().split('\n');
  ASSERT_EQ(shown.size(), 2) << text->toPlainText().toStdString();
  EXPECT_TRUE(shown[0].endsWith(u'\u2026'));
  EXPECT_EQ(shown[1], "… and 4 more pages");
  EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);
}

TEST_F(Generate, cancel_stops_it_and_leaves_the_existing_document_untouched) {
  choose_large_covers();
  const std::string path = folder.file("final_output.pdf");
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the run starts.
  std::ofstream(path) << "the previous document";

  CerrCapture errors;
  start_generate();
  app.enc_status->cancel_button()->click();
  EXPECT_FALSE(app.enc_status->cancel_button()->isEnabled()) << "pressed once";
  finish_work(app);

  std::ifstream file(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "the previous document");
  // Nothing is left behind beside the inputs and the old document.
  EXPECT_EQ(file_names(), (std::set<std::string>{"big0.png", "big1.png", "big2.png", "secret.png",
                                                 "final_output.pdf"}));
  EXPECT_TRUE(window.dialogs.shown.empty());
  EXPECT_EQ(status_text(app.enc_status), "Cancelled: no document was written.");
  EXPECT_FALSE(status_is_red(app.enc_status));
  EXPECT_EQ(errors.text(), "") << "a cancel is no failure";
  EXPECT_TRUE(app.enc->isEnabled());

  // The next run goes through.
  app.max_dim->button(720)->setChecked(true);
  // Run in the same window, so a cancel flag or a disabled form left from the first run would show
  // here.
  press_generate();
  EXPECT_EQ(pages().size(), 3u);
}

TEST_F(Generate, closing_the_window_while_it_runs_writes_nothing) {
  choose_large_covers();
  start_generate();
  // Destroys the app with its job unfinished, so from here on only the folder is used. The listing
  // follows at once: no output or temporary file may remain when the reset returns.
  window.app.reset(); // what the end of the event loop does once the window is closed
  EXPECT_EQ(file_names(),
            (std::set<std::string>{"big0.png", "big1.png", "big2.png", "secret.png"}));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// As arrange is a plain function pointer, its lambdas can capture nothing and get the fixture as
// an argument.
struct FailureCase {
  const char *name;
  void (*arrange)(Generate &);
  const char *words;
};

class GenerateFailure : public Generate, public testing::WithParamInterface<FailureCase> {};

TEST_P(GenerateFailure, writes_no_file_and_shows_no_box) {
  {
    CerrCapture arranging; // a cover that cannot be read is reported when it is chosen, too
    GetParam().arrange(*this);
  }
  // Copied after the arranging, to show that a failed run leaves the list of covers as it was.
  const auto covers = app.covers;
  // Opened after the arranging, so it holds only what the run itself reports.
  CerrCapture errors;
  press_generate();
  EXPECT_FALSE(fs::exists(folder.file("final_output.pdf")));
  EXPECT_TRUE(window.dialogs.shown.empty());
  expect_failure_shown(app.enc_status, errors, GetParam().words);
  EXPECT_EQ(app.covers, covers);
  EXPECT_TRUE(app.enc->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    app, GenerateFailure,
    testing::Values(FailureCase{"unreadable_cover",
                                [](Generate &tab) {
                                  // The file exists but holds plain text, so it is the decoding
                                  // that fails, and the message must name the file.
                                  const std::string path = tab.folder.file("gone.png");
                                  std::ofstream(path) << "not an image";
                                  tab.choose_covers({path});
                                },
                                "gone.png"},
                    FailureCase{"missing_output_folder",
                                [](Generate &tab) {
                                  tab.app.output_dir->setText(
                                      QString::fromStdString(tab.folder.file("missing")));
                                  // Taken as text, missing/../final_output.pdf is the test's own
                                  // folder again, so a document written by dropping the ".." would
                                  // be caught by the check that no such file exists.
                                  tab.app.output_name->setText("../final_output.pdf");
                                },
                                "missing"},
                    FailureCase{"secret_too_large_without_a_fit",
                                [](Generate &tab) {
                                  tab.choose_covers({tab.image_file(
                                      "small.png", noise_image(20, 20, Mode::RGB))});
                                  // Needs 20 × 20 × 3 × 8 = 9600 bits where the cover has 20 × 20
                                  // × 3 = 1200 at depth 1.
                                  tab.choose_secret(noise_image(20, 20, Mode::RGB, 2));
                                  tab.app.auto_fit->setChecked(false);
                                },
                                "Secret too large for selected bit depth"}),
    [](const testing::TestParamInfo<FailureCase> &param_info) {
      return std::string(param_info.param.name);
    });

} // namespace
} // namespace kavlen::test
