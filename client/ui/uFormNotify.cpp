#include "uFormNotify.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "client/core/uWindowMessages.h"

void NotifyForms(int kind, const TFormNotifyRecord* record) {
  // A receiver may close windows while it handles the notice: walk guarded copies.
  // The newest windows first, the main window (made first) last.
  QList<QPointer<QWidget>> windows;
  const QWidgetList all = QApplication::topLevelWidgets();
  for (auto it = all.rbegin(); it != all.rend(); ++it) windows.append(*it);
  for (const QPointer<QWidget>& w : windows) {
    if (!w) continue;
    TWindowMessage message(WM_FORM_NOTIFY, kind, reinterpret_cast<intptr_t>(record));
    QCoreApplication::sendEvent(w, &message);
  }
}
