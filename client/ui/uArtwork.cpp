/*
 * Paints the client's pictures with QPainter instead of loading image files. PaintChatBubbles is
 * the shared routine: the side strip and the logo each call it from their paintEvent with their
 * own rectangle and colours, while NoPicture draws a placeholder portrait into a new pixmap.
 */
#include "client/ui/uArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

void PaintChatBubbles(QPainter& p, const QRectF& a, const QColor& front, const QColor& back, const QColor& dots) {
  // Saving and restoring leaves the caller's pen, brush and render hints as they were.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double w = a.width(), h = a.height();
  auto bubble = [&](QRectF r, const QColor& c, bool tailLeft) {
    QPainterPath path;
    path.addRoundedRect(r, r.height() * 0.25, r.height() * 0.25);
    QPolygonF tail;
    const double x = tailLeft ? r.left() + r.width() * 0.2 : r.right() - r.width() * 0.2;
    const double dx = tailLeft ? -1 : 1;
    // The base corners sit 1 px above the bottom edge so the tail overlaps the body and
    // simplified() merges both into one outline; the tip lies 0.14·h below that edge.
    tail << QPointF(x - 0.08 * w, r.bottom() - 1) << QPointF(x - dx * 0.06 * w, r.bottom() + 0.14 * h)
         << QPointF(x + 0.08 * w, r.bottom() - 1);
    path.addPolygon(tail);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(path.simplified());
  };
  // The back bubble is drawn first so the front one covers its upper-left part.
  bubble(QRectF(a.left() + 0.28 * w, a.top() + 0.36 * h, 0.72 * w, 0.42 * h), back, false);
  bubble(QRectF(a.left(), a.top(), 0.72 * w, 0.46 * h), front, true);
  p.setBrush(dots);
  const double r = 0.045 * w;
  // For the side strip's 88×80 area at (16, 36): radius 3.96, centres at x 33.6, 47.68 and 61.76,
  // y 54.4, inside the front bubble's span of y 36 to 72.8.
  for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(a.left() + (0.2 + 0.16 * i) * w, a.top() + 0.23 * h), r, r);
  p.restore();
}

TSidePicture::TSidePicture(const QColor& accent, QWidget* parent) : QWidget(parent), accent_(accent) {
  setFixedWidth(120);
}

void TSidePicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, accent_.lighter(160));
  g.setColorAt(1, accent_);
  p.fillRect(rect(), g);
  PaintChatBubbles(p, QRectF(16, 36, 88, 80), QColor(255, 255, 255, 235), QColor(255, 255, 255, 140),
                   accent_.darker(110));
}

TLogoPicture::TLogoPicture(QWidget* parent) : QWidget(parent) { setFixedSize(96, 84); }

void TLogoPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintChatBubbles(p, QRectF(4, 4, 88, 72), QColor(0, 110, 220), QColor(120, 190, 250), Qt::white);
}

// The picture shown while the user has none: a grey silhouette on a soft background.
QPixmap NoPicture(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, size);
  g.setColorAt(0, QColor(232, 238, 246));
  g.setColorAt(1, QColor(196, 208, 224));
  p.setPen(QPen(QColor(150, 165, 190), 1));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 6, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 136, 160));
  p.drawEllipse(QRectF(size * 0.33, size * 0.16, size * 0.34, size * 0.34));
  QPainterPath body;
  body.addEllipse(QRectF(size * 0.16, size * 0.56, size * 0.68, size * 0.6));
  // The body ellipse reaches 1.16·size down, past the pixmap's edge; clipping to the square inside
  // the 1 px border cuts it into shoulders.
  p.setClipRect(QRectF(1, 1, size - 2, size - 2));
  p.drawPath(body);
  return pm;
}
