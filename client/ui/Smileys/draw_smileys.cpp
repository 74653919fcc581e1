// Draws the client's smiley pictures (16x16 PNG with alpha) into a folder, one file per
// number of the list: <folder>/1.png ... Run at build time; the pictures are ours, drawn here.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QColor kOutline(120, 80, 0);
const QColor kFace(255, 214, 64);
const QColor kFeature(70, 40, 10);

// The circle spans 0.5 to 15.5, so its 1-pixel outline covers 0..16 and stays inside the picture.
// The gradient centre sits up and to the left and is lightened there, which gives a highlight.
void Face(QPainter& p, const QColor& fill = kFace) {
  QRadialGradient g(QPointF(6, 5), 10);
  g.setColorAt(0, fill.lighter(125));
  g.setColorAt(1, fill);
  p.setPen(QPen(kOutline, 1));
  p.setBrush(g);
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
}

void Eyes(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kFeature);
  // The eyes are mirrored about x = 8, with centres at 5.5 and 10.5.
  p.drawEllipse(QRectF(4.5, 4.5, 2, 3));
  p.drawEllipse(QRectF(9.5, 4.5, 2, 3));
}

// The curve runs from 4.5 to 11.5, symmetric about 8. Y grows downward, so a positive bend gives a
// smile and a negative one a frown. A quadratic reaches only half its control offset, so a bend of
// 3.5 puts the middle 1.75 below the ends.
void Mouth(QPainter& p, double y, double bend) {
  QPainterPath m;
  m.moveTo(4.5, y);
  m.quadTo(8, y + bend, 11.5, y);
  p.setPen(QPen(kFeature, 1.2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(m);
}

// The comma operator runs Face, Eyes and Mouth in that order.
void Smile(QPainter& p) { Face(p), Eyes(p), Mouth(p, 10, 3.5); }
void Sad(QPainter& p) { Face(p), Eyes(p), Mouth(p, 12, -3); }
void Wink(QPainter& p) {
  Face(p);
  p.setPen(Qt::NoPen);
  p.setBrush(kFeature);
  p.drawEllipse(QRectF(4.5, 4.5, 2, 3));
  p.setPen(QPen(kFeature, 1.2, Qt::SolidLine, Qt::RoundCap));
  // A short stroke in place of the right eye.
  p.drawLine(QPointF(9.5, 6.5), QPointF(11.5, 6));
  Mouth(p, 10, 3.5);
}
void Grin(QPainter& p) {
  Face(p), Eyes(p);
  QPainterPath m;
  m.moveTo(3.5, 9);
  m.quadTo(8, 16.5, 12.5, 9);
  // Closing the path lets the white fill make an open mouth. Its lowest point is 9 + (16.5 - 9) /
  // 2 = 12.75.
  m.closeSubpath();
  p.setPen(QPen(kFeature, 1));
  p.setBrush(Qt::white);
  p.drawPath(m);
}
void Tongue(QPainter& p) {
  Face(p), Eyes(p);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(230, 60, 80));
  // The tongue is drawn before the mouth line so the line lies across it.
  p.drawEllipse(QRectF(7, 10, 4, 4.5));
  Mouth(p, 10.5, 1);
}
void Surprised(QPainter& p) {
  Face(p), Eyes(p);
  p.setPen(QPen(kFeature, 1));
  p.setBrush(QColor(120, 40, 20));
  p.drawEllipse(QRectF(6, 9.5, 4, 4));
}
void Neutral(QPainter& p) {
  Face(p), Eyes(p);
  p.setPen(QPen(kFeature, 1.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(4.5, 11), QPointF(11.5, 11));
}
void Crying(QPainter& p) {
  // Built on the sad face; the tears come after so they sit on top.
  Sad(p);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 150, 255));
  p.drawEllipse(QRectF(3.5, 8, 2, 3.5));
  p.drawEllipse(QRectF(10.5, 8, 2, 3.5));
}
void Cool(QPainter& p) {
  Face(p);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 20, 30));
  p.drawRoundedRect(QRectF(2.5, 4, 5, 3.5), 1, 1);
  p.drawRoundedRect(QRectF(8.5, 4, 5, 3.5), 1, 1);
  p.setPen(QPen(QColor(20, 20, 30), 1));
  // The bridge runs between the lens edges at x = 6 and x = 10.
  p.drawLine(QPointF(6, 5), QPointF(10, 5));
  Mouth(p, 10.5, 2.5);
}
void Angry(QPainter& p) {
  Face(p, QColor(240, 90, 60));
  Eyes(p);
  p.setPen(QPen(kFeature, 1.2, Qt::SolidLine, Qt::RoundCap));
  // The brows slope down toward the middle of the face.
  p.drawLine(QPointF(3.5, 3.5), QPointF(7, 4.8));
  p.drawLine(QPointF(12.5, 3.5), QPointF(9, 4.8));
  Mouth(p, 12, -2.5);
}
void Heart(QPainter& p) {
  QPainterPath h;
  // Starts at the bottom point and traces two lobes that meet at (8, 4.5).
  h.moveTo(8, 14.5);
  h.cubicTo(1, 9.5, 0, 5, 2.5, 2.8);
  h.cubicTo(4.8, 1, 7.2, 2, 8, 4.5);
  h.cubicTo(8.8, 2, 11.2, 1, 13.5, 2.8);
  h.cubicTo(16, 5, 15, 9.5, 8, 14.5);
  QLinearGradient g(0, 0, 0, 16);
  g.setColorAt(0, QColor(255, 90, 110));
  g.setColorAt(1, QColor(200, 0, 40));
  p.setPen(QPen(QColor(140, 0, 30), 1));
  p.setBrush(g);
  p.drawPath(h);
}
void Star(QPainter& p) {
  QPolygonF s;
  for (int i = 0; i < 10; ++i) {
    // Ten points alternate between radius 7.5 and 3.2 in 36-degree steps. They start at -90
    // degrees, which is the top, since y grows downward.
    const double r = i % 2 ? 3.2 : 7.5, a = -M_PI / 2 + i * M_PI / 5;
    s << QPointF(8 + r * std::cos(a), 8.3 + r * std::sin(a));
  }
  p.setPen(QPen(QColor(190, 130, 0), 1));
  p.setBrush(QColor(255, 200, 30));
  p.drawPolygon(s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    // Exit code 2 is a usage error, and 1 is a file that could not be written.
    return 2;
  }
  // The order sets the file numbers: Smile is 1.png and Star is 12.png.
  const std::vector<std::function<void(QPainter&)>> pictures = {Smile, Sad,   Wink,  Grin,  Tongue, Surprised,
                                                                Neutral, Crying, Cool, Angry, Heart,  Star};
  for (size_t i = 0; i < pictures.size(); ++i) {
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    // Clears to transparent so the pixels outside each shape keep zero alpha.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    pictures[i](p);
    // Ends painting so the image is complete before it is saved.
    p.end();
    // Files are numbered from 1, not from the vector index.
    const QString file = QString::fromLocal8Bit(argv[1]) + "/" + QString::number(i + 1) + ".png";
    if (!img.save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
