/*
 * Shared helpers of the client's dialogs. Sending, opening addresses and opening files each go to
 * a hook of the global SessionHooks when it is set, and to the real routine otherwise. The rest
 * are stateless builders of boxes, panels and button rows, colour conversions, and two key filters
 * that live as children of the widget they watch.
 */
#include "client/ui/uDialogKit.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientSession.h"
#include "client/core/uConstants.h"
#include "client/core/uWindowMessages.h"
#include "client/ui/uFormNotify.h"
#include "client/ui/uMessageBox.h"

// The hooks start empty, so each call below falls back to its default until the hooks are filled.
TSessionHooks SessionHooks;

bool SessionSend(std::string_view request) {
  return SessionHooks.Send ? SessionHooks.Send(request) : SendRequest(request);
}

bool SendOrWarn(QWidget* owner, std::string_view request) {
  if (SessionSend(request)) return true;
  ShowWarning(owner, msgNotConnected);
  return false;
}

void OpenUrl(const std::string& url, QWidget* owner) {
  if (SessionHooks.OpenUrl)
    SessionHooks.OpenUrl(url);
  else
    OpenOnDesktop(owner, QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

bool OpenOnDesktop(QWidget* owner, const QUrl& url) {
  // Only a false answer, from the hook or from Qt, shows the warning; it names the local path for
  // a file address and the readable address otherwise.
  const bool opened = SessionHooks.DesktopOpen ? SessionHooks.DesktopOpen(url) : QDesktopServices::openUrl(url);
  if (!opened) {
    const QString what = url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
    ShowMessageBox(owner, QMessageBox::Warning, msgWarning,
                   QString("There is no program on this computer that can open %1.").arg(what));
  }
  return opened;
}

const std::string* FormNotifyUserName(const TWindowMessage* message) {
  if (!message || message->LParam == 0) return nullptr;
  return &reinterpret_cast<const TFormNotifyRecord*>(message->LParam)->UserName;
}

std::string DisplayName(const std::string& userName, bool withUserName) {
  return GetDisplayName(userName, withUserName);
}

void ShowWarning(QWidget* owner, const std::string& text) {
  ShowMessageBox(owner, QMessageBox::Warning, msgWarning, QString::fromStdString(text));
}

bool AskConfirmation(QWidget* owner, const std::string& text) {
  return ShowMessageBox(owner, QMessageBox::Question, msgConfirmation, QString::fromStdString(text),
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Red is the low byte: 0x00FF8040 gives red 0x40, green 0x80, blue 0xFF. The top byte is dropped,
// so negative values still convert.
QColor ColorFromWire(int32_t color) {
  const auto c = static_cast<uint32_t>(color);
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

int32_t ColorToWire(const QColor& color) {
  return static_cast<int32_t>(static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8) |
                              (static_cast<uint32_t>(color.blue()) << 16));
}

QLabel* MakeValuePanel(const QString& text) {
  auto* panel = new QLabel(text);
  panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  panel->setMinimumHeight(24);
  panel->setMargin(2);
  panel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return panel;
}

// Both new buttons are handed back through the references for the caller to connect; the row has
// no parent until the caller adds it.
QHBoxLayout* ButtonRow(QPushButton*& first, const QString& firstText, QPushButton*& second, const QString& secondText) {
  first = new QPushButton(firstText);
  first->setDefault(true);
  second = new QPushButton(secondText);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(first);
  row->addWidget(second);
  return row;
}

void RestoreWindow(QWidget* w) {
  // A minimized window is first brought back to normal size, then shown, raised and given the
  // focus.
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
}

void TKeyFilter::Install(QWidget* box, std::function<bool(char32_t)> accepts) {
  box->installEventFilter(new TKeyFilter(box, std::move(accepts)));
}

bool TKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Backspace is tested as code 8 and swallowed when refused, though its text is not printable.
    if (key->key() == Qt::Key_Backspace) return !accepts_(8);
    // Only keys whose text starts with a printable character are tested, so arrows and Tab pass;
    // one refused code point drops the whole key.
    if (!text.isEmpty() && text.at(0).isPrint()) {
      for (char32_t c : text.toUcs4())
        if (!accepts_(c)) return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

TDefaultButtonKeys::TDefaultButtonKeys(QWidget* window) : QObject(window) {}

void TDefaultButtonKeys::Install(QWidget* window) { window->installEventFilter(new TDefaultButtonKeys(window)); }

bool TDefaultButtonKeys::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses sent to the window itself are handled, and a child's key reaches the window
  // only after the child has passed it on.
  if (event->type() != QEvent::KeyPress || watched != parent()) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Only plain Return or Enter qualifies, from the keypad too; with Shift, Ctrl or Alt the key
  // goes on.
  if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
      (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
    return false;
  auto* window = static_cast<QWidget*>(watched);
  auto usable = [](QPushButton* b) { return b && b->isVisible() && b->isEnabled(); };
  QPushButton* target = qobject_cast<QPushButton*>(window->focusWidget());
  if (!usable(target)) {
    target = nullptr;
    // Takes the first default button found that is shown and enabled; with none, the key goes on
    // unhandled.
    for (QPushButton* b : window->findChildren<QPushButton*>())
      if (b->isDefault() && usable(b)) {
        target = b;
        break;
      }
  }
  if (!target) return false;
  target->click();
  return true;
}
