// The client's own pictures, drawn in code: the two speech bubbles of the product, and the
// gradient strip with them at the left of the wizard's pages.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

class QPainter;

// The picture shown for a user without a display picture (GetNoPictureBitmap): a grey
// silhouette on a soft background, Size pixels square.
QPixmap NoPicture(int size);

// Two speech bubbles inside Area (the front one with three dots).
void PaintChatBubbles(QPainter& p, const QRectF& area, const QColor& front, const QColor& back, const QColor& dots);

// A vertical strip in Accent with the bubbles near its top; fills its whole height.
class TSidePicture : public QWidget {
 public:
  TSidePicture(const QColor& accent, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor accent_;
};

// The bubbles on their own, for the welcome page.
class TLogoPicture : public QWidget {
 public:
  explicit TLogoPicture(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};
