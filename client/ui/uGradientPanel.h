// TGradientPanel: a panel whose background runs from BeginColor at the left to EndColor at
// the right in 255 vertical bands, with its caption at the left, vertically centred.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>

class TGradientPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TGradientPanel(QWidget* parent = nullptr);

  QColor BeginColor() const { return begin_; }
  QColor EndColor() const { return end_; }
  void SetBeginColor(const QColor& c);
  void SetEndColor(const QColor& c);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);

  // The 256 colours: channel = begin + MulDiv(n, end - begin, 254), kept in 8 bits.
  static std::array<QColor, 256> ColorTable(const QColor& begin, const QColor& end);
  // Left edge of band n for a panel Width pixels wide: MulDiv(n, width, 255).
  static int BandLeft(int n, int width);

 protected:
  void paintEvent(QPaintEvent*) override;
  QSize sizeHint() const override { return {377, 121}; }

 private:
  QColor begin_, end_;
  QString caption_;
};
