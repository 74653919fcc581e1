#include "uFormNotify.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "client/core/uWindowMessages.h"

void NotifyForms(int kind, const TFormNotifyRecord* record) {
  // A receiver may close windows while it handles the notice: walk guarded copies.
  QList<QPointer<QWidget>> windows;
  for (QWidget* w : QApplication::topLevelWidgets()) windows.append(w);
  for (const QPointer<QWidget>& w : windows) {
    if (!w) continue;
    TWindowMessage message(WM_FORM_NOTIFY, kind, reinterpret_cast<intptr_t>(record));
    QCoreApplication::sendEvent(w, &message);
  }
}
