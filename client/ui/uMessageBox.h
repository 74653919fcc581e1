// Every message box of the client goes through here, so that tests can answer them.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

using TMessageBoxHook = std::function<QMessageBox::StandardButton(QWidget* owner, QMessageBox::Icon icon,
                                                                  const QString& caption, const QString& text)>;

// Shows a modal box with the buttons and returns the answer.
QMessageBox::StandardButton ShowMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// Replaces the boxes (tests); an empty hook restores them.
void SetMessageBoxHook(TMessageBoxHook hook);
