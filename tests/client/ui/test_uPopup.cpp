/*
 * Checks the desktop notices: each kind's colours, timeout and icon, where the n-th notice sits in
 * a screen area, and the shared manager that collects notices shown from any thread, slides them
 * into place, closes one on a click and restacks the rest.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QScreen>
#include <QTest>
#include <thread>

#include "client/ui/uPopup.h"
#include "ui_test_support.h"

namespace {

TEST(Popup, KindsHaveTheirColoursAndTimes) {
  const TPopupStyle info = PopupStyleFor(pkInformation), warn = PopupStyleFor(pkWarning);
  EXPECT_EQ(info.From, QColor(153, 204, 255));
  EXPECT_EQ(info.To, QColor(0, 120, 240));
  EXPECT_EQ(info.TimeoutMs, 5000);
  EXPECT_EQ(warn.From, QColor(225, 0, 0));
  EXPECT_EQ(warn.To, QColor(106, 0, 0));
  EXPECT_EQ(warn.TimeoutMs, 8000);
  EXPECT_EQ(PopupIcon(pkWarning).size(), QSize(24, 24));
}

TEST(Popup, NoticesStackUpwardsFromTheBottomRight) {
  const QRect area(0, 0, 1024, 768);
  // Slot 0 sits 8 pixels in from the right and 4 up from the bottom for a 275 by 80 notice, so on
  // 1024 by 768 it lands at (741, 684); slot 1 rises by 80 plus a 2 pixel gap, to y 602.
  EXPECT_EQ(PopupPosition(area, 0), QPoint(1024 - 275 - 8, 768 - 4 - 80));
  EXPECT_EQ(PopupPosition(area, 1), QPoint(1024 - 275 - 8, 768 - 4 - 160 - 2));
  EXPECT_EQ(PopupPosition(area, 2).y() - PopupPosition(area, 1).y(), -82);
}

TEST(Popup, ShownFromAnyThreadAndStacked) {
  auto& manager = TPopupManager::Instance();
  ShowPopup(pkInformation, "Information", "The server will restart at 18:00.");
  std::thread worker([] { ShowPopup(pkWarning, "Warning", "Your password expires tomorrow."); });
  worker.join();
  // Polled rather than read at once, giving the notice shown from the worker thread time to
  // arrive.
  QTRY_COMPARE(manager.Notices().size(), size_t(2));
  EXPECT_EQ(manager.Notices()[1]->Kind(), pkWarning);
  EXPECT_EQ(manager.Notices()[1]->Title(), "Warning");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Both slide into their places, the later one above the first.
  QTRY_COMPARE_WITH_TIMEOUT(manager.Notices()[0]->pos(), PopupPosition(area, 0), 10000);
  QTRY_COMPARE_WITH_TIMEOUT(manager.Notices()[1]->pos(), PopupPosition(area, 1), 10000);
  // One picture of both notices as they stand on the screen.
  QImage shot(275, 2 * 80 + 2, QImage::Format_RGB32);
  shot.fill(Qt::white);
  QPainter p(&shot);
  p.drawPixmap(0, 0, manager.Notices()[1]->grab());
  p.drawPixmap(0, 82, manager.Notices()[0]->grab());
  p.end();
  QDir().mkpath(VYK_SCREENSHOT_DIR);
  shot.save(VYK_SCREENSHOT_DIR "/popup_notices.png");
  // A click closes a notice and the other moves down into its place.
  QTest::mouseClick(manager.Notices()[0], Qt::LeftButton);
  ASSERT_EQ(manager.Notices().size(), 1u);
  QTRY_COMPARE_WITH_TIMEOUT(manager.Notices()[0]->pos(), PopupPosition(area, 0), 10000);
  manager.CloseAll();
  EXPECT_TRUE(manager.Notices().empty());
}

}  // namespace
