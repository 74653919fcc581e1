/*
 * Sends every message box through a replaceable hook; a set hook answers without showing anything,
 * otherwise a modal QMessageBox runs and returns the pressed button.
 */
#include "client/ui/uMessageBox.h"

namespace {
TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}
}  // namespace

QMessageBox::StandardButton ShowMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                                           const QString& text, QMessageBox::StandardButtons buttons) {
  // The hook is not given the button set, so it must pick its answer on its own.
  if (Hook()) return Hook()(owner, icon, caption, text);
  QMessageBox box(icon, caption, text, buttons, owner);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void SetMessageBoxHook(TMessageBoxHook hook) { Hook() = std::move(hook); }
