/*
 * Lets tests drive the application's widgets without a person or a visible screen. A global
 * GoogleTest environment creates the QApplication before the first test and destroys it after the
 * last. The helpers then send events, wait for background work and read back what labels and
 * status lines show. Those that use ASSERT return early on failure without ending the calling
 * test.
 */
#include "app_support.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace kavlen::test {

namespace {

// One QApplication for the whole test binary, on the offscreen platform unless told otherwise.
class QtEnvironment : public testing::Environment {
public:
  void SetUp() override {
    // The final 0 keeps a value already in the environment. This must precede the QApplication,
    // which picks its platform when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { application_.reset(); }

private:
  // QApplication keeps references to argc and argv, so these members are declared before it and
  // outlive it.
  int argc_ = 1;
  char name_[9] = "app_test";
  char *argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] const testing::Environment *const qt_environment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

void show_active(QWidget &window) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

void settle() {
  // Handling one event can post others, as layouts do, so a single pass might leave some waiting.
  for (int round = 0; round < 20; ++round)
    QCoreApplication::processEvents();
}

void finish_work(const app::App &app) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.busy(); }, 60000)) << "the work did not end";
  settle();
}

std::string status_text(const app::StatusLine *status_line) {
  return status_line->message().toStdString();
}

bool status_is_red(const app::StatusLine *status_line) {
  const QColor colour = status_line->text()->palette().color(QPalette::Text);
  return colour.red() > 150 && colour.green() < 60 && colour.blue() < 60;
}

void expect_failure_shown(const app::StatusLine *status_line, const CerrCapture &errors,
                          const std::string &words, const std::string &added) {
  const std::string prefix = "Exception in callback: ";
  const std::string report = errors.text();
  ASSERT_EQ(report.rfind(prefix + "Error: ", 0), 0u) << report;
  // The first newline being the last character proves that a single line was written.
  EXPECT_EQ(report.find('\n'), report.size() - 1) << "one report only: " << report;
  EXPECT_NE(report.find(words), std::string::npos) << report;
  // Cuts the prefix and the final newline: "Exception in callback: Error: x\n" has 32 characters,
  // 23 of them prefix, which leaves the 8 of "Error: x".
  const std::string shown = report.substr(prefix.size(), report.size() - prefix.size() - 1);
  EXPECT_EQ(status_text(status_line), shown + added);
  EXPECT_TRUE(status_is_red(status_line));
}

QAbstractButton *button(QWidget *parent, const QString &text) {
  for (QAbstractButton *each : parent->findChildren<QAbstractButton *>())
    if (each->text() == text)
      return each;
  ADD_FAILURE() << "no button \"" << text.toStdString() << "\"";
  return nullptr;
}

QLabel *label(QWidget *parent, const QString &text) {
  for (QLabel *each : parent->findChildren<QLabel *>())
    if (each->text() == text)
      return each;
  return nullptr;
}

bool drop_urls(QWidget *target, const QList<QUrl> &urls) {
  // The events hold just a pointer to this data, so it has to outlive both of them.
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // As in a real drag, a target that refuses the enter event gets no drop.
  if (!enter.isAccepted())
    return false;
  QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

bool drop_files(QWidget *target, const std::vector<std::string> &paths) {
  QList<QUrl> urls;
  for (const std::string &path : paths)
    urls << QUrl::fromLocalFile(QString::fromStdString(path));
  return drop_urls(target, urls);
}

QSize picture_size(const QLabel *label) { return label->pixmap().deviceIndependentSize().toSize(); }

// The cache key changes when the label is given a different pixmap, even one of equal size.
qint64 picture_id(const QLabel *label) { return label->pixmap().cacheKey(); }

} // namespace kavlen::test
