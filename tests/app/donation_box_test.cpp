/*
 * Exercises the support button, the address box it toggles and the copy button, through a real
 * window driven by the Qt event loop. A fixture shows the window with the tab at index 1 selected,
 * and each test starts from that state. The tests click widgets, let pending events settle, and
 * then read geometry, focus, captions and the clipboard. Captions that change back after a delay
 * are followed by waiting, either on the caption itself or on a timer that outlasts the delay.
 */
#include "app_support.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>

namespace kavlen::test {
namespace {

using app::App;

class DonationBox : public testing::Test {
protected:
  void SetUp() override {
    window.root.resize(700, 2000);
    window.root.show();
    window.root.activateWindow();
    // isVisible() is false for a widget on a page that is not current, so without this step the
    // checks for a hidden box would pass whatever the box did.
    app.notebook->setCurrentIndex(1);
    settle();
  }
  void press_support() { button(app.dec, "Support / Donate")->click(); }
  QRect rect(const QWidget *widget) const {
    return QRect(widget->mapTo(app.dec, QPoint(0, 0)), widget->size());
  }
  // Lets the event loop run until every timer started so far of at most `ms` has fired.
  static void run_timers_of(int ms) {
    bool passed = false;
    // The extra 100 ms puts this timer behind the ones being waited for: with 1200 it fires after
    // 1300 ms, well inside the 12000 ms limit below.
    QTimer::singleShot(ms + 100, [&passed] { passed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&passed] { return passed; }, 10 * ms));
  }

  Window window;
  // Bound to what window holds, so it must stay declared after window, which is initialised first.
  App &app = *window.app;
};

TEST_F(DonationBox, starts_hidden_below_a_gray_appeal_and_its_button) {
  const QString appeal_text =
      "If you use Kavlen frequently and would like to see future upgrades,\nplease consider "
      "supporting the creator. And feel free to send a message.";
  QLabel *appeal = label(app.dec, appeal_text);
  ASSERT_NE(appeal, nullptr);
  EXPECT_EQ(appeal->font().family(), "Helvetica");
  EXPECT_EQ(appeal->font().pointSize(), 9);
  EXPECT_EQ(appeal->palette().color(QPalette::WindowText), QColor(190, 190, 190));
  EXPECT_TRUE(appeal->alignment() & Qt::AlignHCenter);
  QAbstractButton *support = button(app.dec, "Support / Donate");
  EXPECT_EQ(support->font().pointSize(), 9);
  EXPECT_LT(rect(appeal).bottom(), rect(support).top());

  EXPECT_FALSE(app.donation_box_frame->isVisible());
  EXPECT_EQ(app.donation_address.size(), 34u);
  EXPECT_TRUE(app.donation_address[0] == '1' || app.donation_address[0] == '3');
  EXPECT_EQ(app.donation_entry->text().toStdString(), app.donation_address);
  EXPECT_TRUE(app.donation_entry->isReadOnly());
  // The mask drops the vertical flags, so the equality concerns the horizontal part alone.
  EXPECT_EQ(app.donation_entry->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(app.copy_button->text(), "Copy BTC address");
}

TEST_F(DonationBox, support_button_shows_and_hides_the_box) {
  QAbstractButton *support = button(app.dec, "Support / Donate");
  const int area_height = app.donation_box_frame->parentWidget()->height();
  // The second round shows that hiding leaves nothing behind that would change the next opening.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Focus and selection are taken away first, so finding them on the entry afterwards proves
    // that the press put them there.
    app.dkey->setFocus();
    app.donation_entry->deselect();
    press_support();
    settle();
    ASSERT_TRUE(app.donation_box_frame->isVisible());
    EXPECT_EQ(window.root.focusWidget(), app.donation_entry);
    EXPECT_EQ(app.donation_entry->selectedText().toStdString(), app.donation_address);
    // 20 px in from both sides, 6 px below the button, the entry taking what the button leaves.
    EXPECT_EQ(rect(app.donation_entry).left(), 20);
    EXPECT_EQ(rect(app.copy_button).right(), app.dec->width() - 1 - 20);
    // QRect::right() is left + width - 1, the last column inside, so a further 1 is subtracted to
    // get the free pixels between the two.
    EXPECT_EQ(rect(app.copy_button).left() - rect(app.donation_entry).right() - 1, 6);
    EXPECT_EQ(rect(app.donation_box_frame).top() + 6, rect(app.donation_entry).top());
    EXPECT_EQ(rect(app.donation_box_frame).top(), rect(support).bottom() + 1);

    press_support();
    settle();
    EXPECT_FALSE(app.donation_box_frame->isVisible());
    EXPECT_EQ(app.donation_box_frame->parentWidget()->height(), area_height);
  }
}

TEST_F(DonationBox, address_entry_cannot_be_typed_into) {
  press_support();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
  // Sent straight to the entry, so the result does not depend on which widget has the focus.
  QCoreApplication::sendEvent(app.donation_entry, &press);
  EXPECT_EQ(app.donation_entry->text().toStdString(), app.donation_address);
}

TEST_F(DonationBox, copy_puts_exactly_the_address_on_the_clipboard_and_thanks_for_a_while) {
  QApplication::clipboard()->setText("something else");
  press_support();
  app.copy_button->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), app.donation_address);
  EXPECT_EQ(app.copy_button->text(), "Thank YOU");
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.copy_button->text() == "Copy"; }, 10000));

  // Several copies: each thanks again; hidden or not, the caption returns to "Copy".
  app.copy_button->click();
  app.copy_button->click();
  EXPECT_EQ(app.copy_button->text(), "Thank YOU");
  press_support();
  ASSERT_FALSE(app.donation_box_frame->isVisible());
  run_timers_of(1200);
  EXPECT_EQ(app.copy_button->text(), "Copy");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), app.donation_address);
}

TEST_F(DonationBox, a_timer_outliving_the_copy_button_does_nothing) {
  app.copy_button->click();
  // The click above has started the delayed caption change; deleting the button now makes that
  // timer fire with its target gone.
  delete app.copy_button.data();
  CerrCapture errors;
  run_timers_of(1200);
  EXPECT_TRUE(app.copy_button.isNull());
  QApplication::clipboard()->clear();
  // Called directly because there is no button left to click; copying must still work without a
  // caption to change.
  app.copy_donation_address();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), app.donation_address);
  EXPECT_EQ(errors.text(), "");
}

} // namespace
} // namespace kavlen::test
