#include "app_support.hpp"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace kavlen::test {

namespace {

// One QApplication for the whole test binary, on the offscreen platform unless told otherwise.
class QtEnvironment : public testing::Environment {
public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { application_.reset(); }

private:
  int argc_ = 1;
  char name_[9] = "app_test";
  char *argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] const testing::Environment *const qt_environment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

void settle() {
  for (int round = 0; round < 20; ++round)
    QCoreApplication::processEvents();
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

QSize picture_size(const QLabel *label) { return label->pixmap().size(); }

qint64 picture_id(const QLabel *label) { return label->pixmap().cacheKey(); }

} // namespace kavlen::test
