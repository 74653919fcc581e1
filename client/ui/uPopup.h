// Pop-up notices: small frameless windows that slide in at the bottom right of the screen,
// stack above each other, and slide away after their time (information 5 s, warning 8 s).
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "client/core/uDispatch.h"  // pkInformation, pkWarning

using TPopupKind = int;

struct TPopupStyle {
  QColor From, To;  // gradient, top to bottom
  int TimeoutMs;
};

TPopupStyle PopupStyleFor(TPopupKind kind);
// The 24x24 icon of a kind, drawn here.
QImage PopupIcon(TPopupKind kind);

inline constexpr QSize PopupSize{275, 80};
// Where notice number Index (0 the first on screen) stands inside the available area:
// bottom right, 8 pixels from the right, 4 from the bottom, 2 between notices.
QPoint PopupPosition(const QRect& available, int index, QSize size = PopupSize);

class TNoticePopup : public QWidget {
  Q_OBJECT
 public:
  TNoticePopup(TPopupKind kind, const QString& title, const QString& text);
  TPopupKind Kind() const { return kind_; }
  QString Title() const { return title_; }
  QString Text() const { return text_; }

 signals:
  void Finished(TNoticePopup* self);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  TPopupKind kind_;
  QString title_, text_;
};

// mpuInfo: the notices on screen, in the order they came.
class TPopupManager : public QObject {
  Q_OBJECT
 public:
  static TPopupManager& Instance();
  // Shows a notice; callable from any thread (the notice is made on the main thread).
  void Show(TPopupKind kind, const QString& title, const QString& text);
  // Closes every notice at once (program end).
  void CloseAll();
  const std::vector<TNoticePopup*>& Notices() const { return notices_; }

 private:
  void ShowOnMainThread(TPopupKind kind, const QString& title, const QString& text);
  void Remove(TNoticePopup* notice);
  void Restack(bool animate);
  std::vector<TNoticePopup*> notices_;
};

// ShowPopup(kind, title, text).
void ShowPopup(TPopupKind kind, const QString& title, const QString& text);

// "notification": an information or warning pop-up; Seen (when set) is told of each one first.
void RegisterNotifications(TServerDispatcher& dispatcher,
                           std::function<void(const TNotification&)> seen = {});
