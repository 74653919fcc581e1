/*
 * Paints a widget's background as a left-to-right gradient with an optional caption on top.
 * ColorTable interpolates the two colours into 256 entries, and BandLeft maps each entry to a
 * strip of the current width. paintEvent fills those strips and then draws the caption; the
 * setters only store a value and schedule a repaint.
 */
#include "client/ui/uGradientPanel.h"

#include <QPainter>
#include <QPalette>
#include <cmath>

namespace {
// Computes a*b/c in 64 bits, rounded to nearest with halves away from zero, so a*b cannot overflow
// int; c must be nonzero. Example: MulDiv(3, 100, 255) = (300 + 127) / 255 = 1.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  const long long q = (std::llabs(p) + std::abs(c) / 2) / std::abs(c);
  return static_cast<int>((p < 0) != (c < 0) ? -q : q);
}
}  // namespace

TGradientPanel::TGradientPanel(QWidget* parent)
    : QWidget(parent), begin_(palette().color(QPalette::Dark)), end_(192, 192, 192) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGradientPanel::SetBeginColor(const QColor& c) {
  if (c == begin_) return;
  begin_ = c;
  update();
}

void TGradientPanel::SetEndColor(const QColor& c) {
  if (c == end_) return;
  end_ = c;
  update();
}

void TGradientPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

std::array<QColor, 256> TGradientPanel::ColorTable(const QColor& begin, const QColor& end) {
  std::array<QColor, 256> table;
  auto channel = [](int b, int e, int n) { return (b + MulDiv(n, e - b, 254)) & 0xFF; };
  for (int n = 0; n < 256; ++n)
    table[n] = QColor(channel(begin.red(), end.red(), n), channel(begin.green(), end.green(), n),
                      channel(begin.blue(), end.blue(), n));
  return table;
}

int TGradientPanel::BandLeft(int n, int width) { return MulDiv(n, width, 255); }

void TGradientPanel::paintEvent(QPaintEvent*) {
  const auto table = ColorTable(begin_, end_);
  QPainter p(this);
  const int w = width(), h = height();
  for (int n = 0; n < 256; ++n) {
    const int left = BandLeft(n, w), right = BandLeft(n + 1, w);
    // On panels narrower than 255 pixels, neighbouring bands round to the same edge and are
    // skipped: at width 100, band 0 spans 0..0 and is not drawn, while band 1 spans 0..1.
    if (right > left) p.fillRect(QRect(left, 0, right - left, h), table[n]);
  }
  if (!caption_.isEmpty()) {
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    const int y = (h - fm.height()) / 2;
    p.drawText(QRect(4, y, w - 4, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, caption_);
  }
}
