/*
 * Builds and manages the bottom-right pop-up notices. The single TPopupManager keeps the notices
 * in the order they arrived. Show moves the call to the main thread when needed, and
 * ShowOnMainThread creates a TNoticePopup, appends it and slides it into slot size-1. A notice
 * emits Finished on its timeout or on a click; Remove then drops it from the list, closes it
 * (which deletes it) and slides the rest into their new slots. RegisterNotifications routes the
 * server's notification messages into this path.
 */
#include "client/ui/uPopup.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QThread>
#include <QTimer>

TPopupStyle PopupStyleFor(TPopupKind kind) {
  // Only pkWarning gets the red style and 8000 ms; every other kind value, unknown ones included,
  // gets the blue information style and 5000 ms.
  if (kind == pkWarning) return {QColor(225, 0, 0), QColor(106, 0, 0), 8000};
  return {QColor(153, 204, 255), QColor(0, 120, 240), 5000};
}

QImage PopupIcon(TPopupKind kind) {
  QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QFont f("DejaVu Sans", 11, QFont::Bold);
  if (kind == pkWarning) {
    QPainterPath tri;
    tri.moveTo(12, 2);
    tri.lineTo(22.5, 21);
    tri.lineTo(1.5, 21);
    tri.closeSubpath();
    p.setPen(QPen(QColor(120, 80, 0), 1));
    p.setBrush(QColor(255, 205, 40));
    p.drawPath(tri);
    p.setPen(QPen(Qt::black, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 8.5), QPointF(12, 14.5));
    p.drawPoint(QPointF(12, 18));
  } else {
    p.setPen(QPen(QColor(255, 255, 255), 1.5));
    p.setBrush(QColor(20, 90, 200));
    p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawPoint(QPointF(12, 7));
    p.drawLine(QPointF(12, 11), QPointF(12, 18));
  }
  return img;
}

QPoint PopupPosition(const QRect& available, int index, QSize size) {
  // QRect::right() is left+width-1, hence the +1. For an area 0..1023 wide: 1024 - 275 - 8 = 741.
  const int x = available.right() + 1 - size.width() - 8;
  // For an area 768 high (bottom 767): index 0 gives 768 - 4 - 80 = 684, index 1 gives 768 - 4 -
  // 160 - 2 = 602, so each slot stands 82 pixels above the one before.
  const int y = available.bottom() + 1 - 4 - (index + 1) * size.height() - index * 2;
  return {x, y};
}

TNoticePopup::TNoticePopup(TPopupKind kind, const QString& title, const QString& text)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      kind_(kind), title_(title), text_(text) {
  // close() in Remove and CloseAll therefore deletes the widget, so the manager drops its pointer
  // before or as it closes one.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(PopupSize);
  setCursor(Qt::PointingHandCursor);
  setToolTip(text);
  // The timer uses this as its context, so it is cancelled with the widget. A click followed by
  // the timeout can emit Finished twice, and Remove ignores a notice that is no longer listed.
  QTimer::singleShot(PopupStyleFor(kind).TimeoutMs, this, [this] { emit Finished(this); });
}

void TNoticePopup::paintEvent(QPaintEvent*) {
  const TPopupStyle style = PopupStyleFor(kind_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, style.From);
  g.setColorAt(1, style.To);
  p.fillRect(rect(), g);
  p.setPen(QPen(style.To.darker(140), 1));
  p.setBrush(Qt::NoBrush);
  // Shrunk by one pixel so the 1-pixel border lies inside the widget's right and bottom edges.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.drawImage(8, 8, PopupIcon(kind_));

  QFont titleFont("Tahoma");
  titleFont.setPixelSize(11);
  titleFont.setBold(true);
  p.setFont(titleFont);
  p.setPen(Qt::white);
  p.drawText(QRect(38, 8, width() - 46, 24), Qt::AlignLeft | Qt::AlignVCenter, title_);

  QFont textFont("Tahoma");
  textFont.setPixelSize(11);
  p.setFont(textFont);
  const QRect textRect(8, 34, width() - 16, height() - 40);
  // The text is cut to about three lines' width before word wrapping, so long text ends in an
  // ellipsis instead of running past the bottom.
  const QString shown = QFontMetrics(textFont).elidedText(text_, Qt::ElideRight, textRect.width() * 3);
  p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, shown);
}

void TNoticePopup::mousePressEvent(QMouseEvent*) { emit Finished(this); }

TPopupManager& TPopupManager::Instance() {
  static TPopupManager* manager = new TPopupManager;
  return *manager;
}

void TPopupManager::Show(TPopupKind kind, const QString& title, const QString& text) {
  // On the main thread the notice is made at once. From any other thread the call is queued to the
  // thread that owns the manager, which is why the manager is first moved to the main thread;
  // kind, title and text are copied into the lambda.
  if (QThread::currentThread() == qApp->thread()) {
    ShowOnMainThread(kind, title, text);
    return;
  }
  if (thread() != qApp->thread()) moveToThread(qApp->thread());
  QMetaObject::invokeMethod(this, [=, this] { ShowOnMainThread(kind, title, text); }, Qt::QueuedConnection);
}

void TPopupManager::ShowOnMainThread(TPopupKind kind, const QString& title, const QString& text) {
  auto* notice = new TNoticePopup(kind, title, text);
  connect(notice, &TNoticePopup::Finished, this, &TPopupManager::Remove);
  notices_.push_back(notice);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // The new notice takes the slot after all those already shown, so it sits above them.
  const QPoint target = PopupPosition(area, static_cast<int>(notices_.size()) - 1);
  // Slides up from the bottom edge of the screen to its place.
  notice->move(target.x(), area.bottom() + 1);
  notice->show();
  // The notice owns the animation, so the animation goes with the notice if it closes mid-slide.
  auto* slide = new QPropertyAnimation(notice, "pos", notice);
  slide->setDuration(350);
  slide->setStartValue(QPoint(target.x(), area.bottom() + 1));
  slide->setEndValue(target);
  slide->setEasingCurve(QEasingCurve::OutCubic);
  slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void TPopupManager::Remove(TNoticePopup* notice) {
  auto it = std::find(notices_.begin(), notices_.end(), notice);
  if (it == notices_.end()) return;
  notices_.erase(it);
  notice->close();
  // The notices above the removed one each slide down one slot.
  Restack(true);
}

void TPopupManager::Restack(bool animate) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  for (size_t i = 0; i < notices_.size(); ++i) {
    const QPoint target = PopupPosition(area, static_cast<int>(i));
    if (!animate) {
      notices_[i]->move(target);
      continue;
    }
    // With no start value, the slide starts from wherever the notice is now, so an interrupted
    // slide carries on smoothly.
    auto* a = new QPropertyAnimation(notices_[i], "pos", notices_[i]);
    a->setDuration(250);
    a->setEndValue(target);
    a->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

void TPopupManager::CloseAll() {
  // A moved-from vector is valid but unspecified, so clear() guarantees the list is empty before
  // the notices are closed.
  auto notices = std::move(notices_);
  notices_.clear();
  for (auto* n : notices) n->close();
}

void ShowPopup(TPopupKind kind, const QString& title, const QString& text) {
  TPopupManager::Instance().Show(kind, title, text);
}

void RegisterNotifications(TServerDispatcher& d, std::function<void(const TNotification&)> seen) {
  // Seen is told of every notification. A pop-up appears only when PopupOf gives one.
  d.On<TNotification>([seen = std::move(seen)](TNotification& m) {
    if (seen) seen(m);
    if (std::optional<TPopupNotice> popup = PopupOf(m))
      ShowPopup(popup->Kind, QString::fromStdString(popup->Title), QString::fromStdString(popup->Text));
  });
}
