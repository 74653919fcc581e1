/*
 * A conference room window. Join, leave and message lines go into rvReceive, with smileys for
 * messages, while savedText_ keeps a plain-text copy that Save writes as UTF-8. members_ holds
 * each member's record, and lvUsers shows one row per member keyed by user name in UserRole. Enter
 * in the memo sends a room message through the session and may archive it. Closing sends a leave
 * request and deletes the window.
 */
#include "client/ui/uConference.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>

#include "client/core/uClientSession.h"
#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uDialogRules.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "client/ui/uInviteSend.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uSmileyView.h"

TfrmConference::TfrmConference(const std::string& roomName, QWidget* parent) : QMainWindow(parent), RoomName(roomName) {
  // The window is deleted once closed, so a pointer from FindConferenceWindow is only good while
  // the room is open.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(roomName) + " - Conference");
  resize(453, 310);

  auto* toolbar = addToolBar("Conference");
  toolbar->setMovable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  miSave = toolbar->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton), "Save");
  toolbar->addSeparator();
  miInviteContacts = toolbar->addAction(style()->standardIcon(QStyle::SP_FileDialogNewFolder), "Invite Contacts");
  toolbar->addSeparator();
  miExit = toolbar->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), "Exit");

  auto* left = new QSplitter(Qt::Vertical);
  rvReceive = new QTextBrowser;
  rvReceive->setOpenLinks(false);
  SendMemo = new QPlainTextEdit;
  // The filter lets Enter send instead of inserting a line break.
  SendMemo->installEventFilter(this);
  left->addWidget(rvReceive);
  left->addWidget(SendMemo);
  left->setStretchFactor(0, 4);
  left->setStretchFactor(1, 1);
  left->setSizes({220, 60});

  lvUsers = new QListWidget;
  QFont bold = lvUsers->font();
  bold.setBold(true);
  lvUsers->setFont(bold);
  // Sorted rows do not follow the order of members_, so RemoveMember finds a row by its UserRole
  // name, not by index.
  lvUsers->setSortingEnabled(true);
  lvUsers->setContextMenuPolicy(Qt::CustomContextMenu);
  lvUsers->setToolTip("Users");

  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(left);
  split->addWidget(lvUsers);
  split->setStretchFactor(0, 1);
  split->setSizes({330, 120});
  setCentralWidget(split);

  sbarLastMessage = new QLabel;
  statusBar()->addWidget(sbarLastMessage, 1);

  connect(miSave, &QAction::triggered, this, &TfrmConference::miSaveClick);
  connect(miInviteContacts, &QAction::triggered, this, &TfrmConference::miInviteContactsClick);
  connect(miExit, &QAction::triggered, this, &QWidget::close);
  connect(lvUsers, &QListWidget::customContextMenuRequested, this, &TfrmConference::ShowMemberMenu);
}

TfrmConference* FindConferenceWindow(const std::string& roomName) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* room = qobject_cast<TfrmConference*>(w);
    // Room names are matched with SameUserName, not exact comparison.
    if (room && SameUserName(room->RoomName, roomName)) return room;
  }
  return nullptr;
}

bool TfrmConference::HasMember(const std::string& userName) const {
  // Exact comparison here, unlike the room lookup above.
  for (const auto& m : members_)
    if (m.UserName == userName) return true;
  return false;
}

void TfrmConference::AddMember(const TContactRecord& member) {
  // Duplicates are not rejected; adding the same user twice gives two records and two rows.
  members_.push_back(member);
  std::string caption = FullNameOf(member.FirstName, member.LastName);
  // When the full name comes out empty, the row shows the user name instead.
  if (caption.empty()) caption = member.UserName;
  auto* item = new QListWidgetItem(QString::fromStdString(caption));
  item->setData(Qt::UserRole, QString::fromStdString(member.UserName));
  item->setToolTip(QString::fromStdString(member.UserName));
  lvUsers->addItem(item);
}

bool TfrmConference::RemoveMember(const std::string& userName) {
  // Searching from the back removes the most recently added record with that name;
  // std::next(it).base() is the forward iterator to that same record.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->UserName != userName) continue;
    members_.erase(std::next(it).base());
    // Removes at most one row; true is returned even when no row matched.
    for (int i = lvUsers->count() - 1; i >= 0; --i) {
      if (lvUsers->item(i)->data(Qt::UserRole).toString().toStdString() == userName) {
        delete lvUsers->takeItem(i);
        break;
      }
    }
    return true;
  }
  return false;
}

void TfrmConference::ScrollToEnd() {
  rvReceive->verticalScrollBar()->setValue(rvReceive->verticalScrollBar()->maximum());
}

void TfrmConference::AddLine(const QString& text, const QColor& color, bool bold) {
  QTextCursor cursor(rvReceive->document());
  cursor.movePosition(QTextCursor::End);
  // A break is added only after existing text, so the first line has none; savedText_ gets the
  // same breaks.
  if (!rvReceive->document()->isEmpty()) {
    cursor.insertBlock();
    savedText_ += '\n';
  }
  savedText_ += text;
  QTextCharFormat format;
  format.setFontFamilies({"Arial"});
  format.setForeground(color);
  if (bold) format.setFontWeight(QFont::Bold);
  cursor.insertText(text, format);
  ScrollToEnd();
}

void TfrmConference::AddJoinLine(const std::string& displayName) {
  AddLine(QString::fromStdString("*** " + displayName + " has joined"), QColor(0, 128, 0), false);
}

void TfrmConference::AddLeaveLine(const std::string& displayName) {
  AddLine(QString::fromStdString("*** " + displayName + " has quit"), QColor(255, 0, 0), false);
}

void TfrmConference::AddRoomMessage(const std::string& displayName, bool own, const std::string& body) {
  // The bold name opens a new paragraph and the body follows it, so the saved line reads "name>
  // body".
  AddLine(QString::fromStdString(displayName + "> "), own ? ConferenceOwnNameColor : ConferenceContactNameColor, true);
  QTextCharFormat normal;
  normal.setFontFamilies({"Arial"});
  normal.setForeground(palette().color(QPalette::Text));
  AddSmileyText(rvReceive, Smileys, QString::fromStdString(body), normal);
  // The same pieces without smileys: the text as sent, breaks as the view's paragraphs.
  for (const TSmileyPiece& piece : SplitSmileyText(TSmileyList(), body))
    savedText_ += piece.kind == TSmileyPiece::Break ? QString('\n') : QString::fromStdString(piece.text);
  ScrollToEnd();
}

void TfrmConference::ShowLastMessageTime() {
  QLocale locale;
  QDateTime now = QDateTime::currentDateTime();
  // The time shown is when this is called, in the current locale: short date, long time.
  sbarLastMessage->setText(QString("Last message received on %1 at %2")
                               .arg(locale.toString(now.date(), QLocale::ShortFormat),
                                    locale.toString(now.time(), QLocale::LongFormat)));
}

bool TfrmConference::eventFilter(QObject* watched, QEvent* e) {
  if (watched == SendMemo && e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    // Shift+Enter, or Enter in an empty memo, falls through and inserts a line break as usual.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier) &&
        !SendMemo->toPlainText().isEmpty()) {
      SendMemoText();
      // Consuming the key keeps the break out of the memo.
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

void TfrmConference::SendMemoText() {
  const std::string text = BoxToWireText(SendMemo->toPlainText().toStdString());
  // When the converted text is empty, nothing is sent and the memo is left as it is.
  if (text.empty()) return;
  if (!SessionSend(Build(TRoomMessageRequest{RoomName, text}))) {
    // After a failed send the memo keeps its text for another try.
    ShowWarning(this, msgNotConnected);
    return;
  }
  // Archiving follows a successful send only; without loaded options it is on by default.
  if (SessionHooks.ArchiveConferenceMessage && (!OptionsXML || OptionsXML->Archive.Conference))
    SessionHooks.ArchiveConferenceMessage(CurrentUser().UserName, RoomName, Now(), text);
  SendMemo->clear();
}

void TfrmConference::closeEvent(QCloseEvent* e) {
  // The leave request's result is ignored, so the window closes even when disconnected.
  SessionSend(Build(TLeaveRoomRequest{RoomName}));
  QMainWindow::closeEvent(e);
}

bool TfrmConference::SaveHistory(const QString& fileName) const {
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray text = savedText_.toUtf8();
  // True only when every byte was written; the file is truncated first, so its old content is gone
  // either way.
  return file.write(text) == text.size();
}

void TfrmConference::miSaveClick() {
  QFileDialog dialog(this, "Save", QString(), "Text Documents (*.txt)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("txt");
  // Cancelling, or ending with no file chosen, does nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  if (!SaveHistory(dialog.selectedFiles().first())) ShowWarning(this, "Unable to save the conversation.");
}

void TfrmConference::miInviteContactsClick() {
  TfrmInviteSend invite(RoomName, this);
  if (invite.exec() != QDialog::Accepted) return;
  // The selected contacts go out in one invite request; a failed send only shows a warning.
  if (!SessionSend(Build(TInviteToRoomRequest{RoomName, invite.Contacts()}))) ShowWarning(this, msgNotConnected);
}

void TfrmConference::ShowMemberMenu(const QPoint& pos) {
  QListWidgetItem* item = lvUsers->itemAt(pos);
  // The menu needs a selected row under the cursor and a ShowContactActions hook; otherwise the
  // click does nothing.
  if (!item || !item->isSelected() || !SessionHooks.ShowContactActions) return;
  const std::string userName = item->data(Qt::UserRole).toString().toStdString();
  // A row whose name has no matching record gets no menu.
  for (const auto& m : members_) {
    if (m.UserName == userName) {
      SessionHooks.ShowContactActions(m, lvUsers->viewport()->mapToGlobal(pos));
      return;
    }
  }
}
