// Behaviour all dialogs share: auto-close counting, placement, the top-most band, and the
// guard that watches a shown dialog (paint check, auto-close, input resets).
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include "DialogTestSupport.h"
#include "dialogs/DialogFrame.h"

namespace {

// With a limit of 3, the third Tick after construction or after Reset returns true. Reset brings
// the count back to zero, so the two earlier ticks don't carry over. A limit of zero or below
// disables counting, and Tick never reports a close.
TEST(AutoCloseCount, ClosesOnTheTickThatReachesTheLimit) {
  dz::TAutoCloseCount count(3);
  EXPECT_TRUE(count.Enabled());
  EXPECT_FALSE(count.Tick());
  EXPECT_FALSE(count.Tick());
  count.Reset();
  EXPECT_FALSE(count.Tick());
  EXPECT_FALSE(count.Tick());
  EXPECT_TRUE(count.Tick());

  for (int seconds : {0, -1}) {
    dz::TAutoCloseCount off(seconds);
    EXPECT_FALSE(off.Enabled());
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(off.Tick());
  }
}

// Only presses, double clicks (also in the non-client area), wheel and key presses count as input.
// Moves, releases and non-input events must not restart auto-close.
TEST(UserInput, CountsPressesWheelAndKeysOnly) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonDblClick, QEvent::NonClientAreaMouseButtonPress,
                            QEvent::NonClientAreaMouseButtonDblClick, QEvent::Wheel, QEvent::KeyPress})
    EXPECT_TRUE(dz::IsUserInput(type)) << type;
  for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonRelease, QEvent::KeyRelease, QEvent::Paint,
                            QEvent::Timer, QEvent::Enter})
    EXPECT_FALSE(dz::IsUserInput(type)) << type;
}

TEST(Placement, CentresInTheRequestsWorkAreaOrThePrimaryScreen) {
  dz::TDialogRequest request;
  request.WorkLeft = 100;
  request.WorkTop = 50;
  request.WorkWidth = 800;
  request.WorkHeight = 600;
  EXPECT_EQ(dz::RequestWorkArea(request), QRect(100, 50, 800, 600));
  // (800 - 419) / 2 = 190 after integer division, plus 100 gives 290; (600 - 200) / 2 + 50 = 250.
  // The next case shows a negative screen origin: -1920 + (1920 - 420) / 2 = -1170 and (1080 - 81)
  // / 2 = 499.
  EXPECT_EQ(dz::CentredIn(dz::RequestWorkArea(request), QSize(419, 200)), QPoint(290, 250));
  EXPECT_EQ(dz::CentredIn(QRect(-1920, 0, 1920, 1080), QSize(420, 81)), QPoint(-1170, 499));

  // A zero width marks the request's work area as unset, so the primary screen's available
  // geometry is used instead.
  request.WorkWidth = 0;
  EXPECT_EQ(dz::RequestWorkArea(request), QGuiApplication::primaryScreen()->availableGeometry());
}

TEST(StayOnTop, FollowsTheOption) {
  dz::TDialogRequest request;
  QDialog dialog;
  dz::ApplyStayOnTop(&dialog, request);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  dztest::SetOption(request, dz::OptStayOnTop);
  // The same dialog is passed again with the option set, so the hint must be added to the flags it
  // already has.
  dz::ApplyStayOnTop(&dialog, request);
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
}

// A bare dialog under a guard, counting what the guard asks for.
struct TGuarded {
  // The first callback runs on auto-close and the second when the paint check fails. Each one
  // counts the call and hides the dialog, so the tests can check both the count and the
  // visibility.
  explicit TGuarded(int autoCloseSeconds, dz::TDialogTimings timings) {
    request.DialogAutoCloseSeconds = autoCloseSeconds;
    edit = new QLineEdit(&dialog);
    guard = new dz::TDialogGuard(&dialog, request, timings, [this] {
                                   ++autoCloses;
                                   dialog.hide();
                                 },
                                 [this] {
                                   ++notPainted;
                                   dialog.hide();
                                 });
  }
  dz::TDialogRequest request;
  QDialog dialog;
  QLineEdit* edit;
  dz::TDialogGuard* guard;
  int autoCloses = 0, notPainted = 0;
};

TEST(DialogGuard, APaintedDialogPassesThePaintCheck) {
  // Auto-close is off (0), so only the paint check could hide the dialog. The extra 100 ms gives a
  // wrongly failing check time to fire.
  TGuarded g(0, {1000, 50, 10});
  g.dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.dialog));
  QTRY_VERIFY(g.guard->Painted());
  QTest::qWait(100);
  EXPECT_EQ(g.notPainted, 0);
  EXPECT_TRUE(g.dialog.isVisible());
}

// The blocker swallows every paint of this dialog, so the guard's check must call the not-painted
// callback exactly once and leave the dialog hidden.
TEST(DialogGuard, ADialogNeverPaintedIsGivenUp) {
  TGuarded g(0, {1000, 50, 10});
  dztest::TPaintBlocker blocker(&g.dialog);
  g.dialog.show();
  QTRY_COMPARE_WITH_TIMEOUT(g.notPainted, 1, 2000);
  EXPECT_FALSE(g.guard->Painted());
  EXPECT_FALSE(g.dialog.isVisible());
}

TEST(DialogGuard, AutoCloseAfterTheLimitAndKeyPressesRestartTheCount) {
  // A limit of 6 ticks, with every input arriving after only two ticks, keeps the dialog up until
  // the final wait. Each input kind must bring the count back to zero.
  TGuarded g(6, {30, 2000, 10});
  g.dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.dialog));
  const auto counted = [&](int ticks) { return QTest::qWaitFor([&] { return g.guard->AutoClose().Count() >= ticks; }, 2000); };
  ASSERT_TRUE(counted(2));
  QTest::keyClick(g.edit, Qt::Key_A);
  EXPECT_EQ(g.guard->AutoClose().Count(), 0) << "a key press restarts the count";
  ASSERT_TRUE(counted(2));
  QTest::mouseClick(g.edit, Qt::LeftButton);
  EXPECT_EQ(g.guard->AutoClose().Count(), 0) << "so does a mouse press";
  ASSERT_TRUE(counted(2));
  // A vertical delta of 120 is one standard wheel step. The event is sent straight to the line
  // edit, which lies inside the guarded dialog.
  QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(g.edit, &wheel);
  EXPECT_EQ(g.guard->AutoClose().Count(), 0) << "and the wheel";
  EXPECT_EQ(g.autoCloses, 0);
  QTRY_COMPARE_WITH_TIMEOUT(g.autoCloses, 1, 2000);
  EXPECT_FALSE(g.dialog.isVisible());
}

TEST(DialogGuard, InputOutsideTheDialogDoesNotCount) {
  // The limit of 50 is far off, so the dialog stays up while a key goes to another top-level
  // window. That key must leave the count alone.
  TGuarded g(50, {20, 2000, 10});
  QLineEdit elsewhere;
  elsewhere.show();
  g.dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.dialog));
  ASSERT_TRUE(QTest::qWaitFor([&] { return g.guard->AutoClose().Count() >= 2; }, 2000));
  QTest::keyClick(&elsewhere, Qt::Key_A);
  EXPECT_GE(g.guard->AutoClose().Count(), 2);
}

TEST(DialogGuard, NoAutoCloseWithoutALimit) {
  // With no limit, the guard must never call the auto-close callback, however many ticks pass.
  TGuarded g(0, {10, 2000, 10});
  g.dialog.show();
  QTest::qWait(150);
  EXPECT_EQ(g.autoCloses, 0);
  EXPECT_TRUE(g.dialog.isVisible());
}

TEST(DialogGuard, BringsTheDialogBackInFrontOfTheHelpersEarlierWindows) {
  QWidget earlier;
  earlier.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&earlier));
  TGuarded g(0, {1000, 2000, 10});
  g.dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.dialog));
  // Activating the earlier window takes the dialog out of the front. The guard is expected to
  // activate the dialog again within two seconds.
  earlier.activateWindow();
  QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &g.dialog, 2000);
}

}  // namespace
