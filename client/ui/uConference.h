// TfrmConference: one joined conference room: its history, the editor, the member list. The
// main window opens it when the server confirms the user's own join and writes the join,
// leave and message lines into it; closing it leaves the room and frees it.
#pragma once

#include <QMainWindow>
#include <optional>
#include <string>
#include <vector>

#include "client/core/uContactLists.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QTextBrowser;
class QAction;

// Colours of the history's text styles.
inline const QColor ConferenceOwnNameColor(255, 179, 64);
inline const QColor ConferenceContactNameColor(0, 92, 185);

class TfrmConference : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmConference(const std::string& roomName, QWidget* parent = nullptr);

  std::string RoomName;
  QTextBrowser* rvReceive = nullptr;
  QPlainTextEdit* SendMemo = nullptr;
  QListWidget* lvUsers = nullptr;
  QLabel* sbarLastMessage = nullptr;
  QAction *miSave = nullptr, *miInviteContacts = nullptr, *miExit = nullptr;

  // The member records, one per listed member (the window owns them).
  const std::vector<TContactRecord>& Members() const { return members_; }
  bool HasMember(const std::string& userName) const;
  void AddMember(const TContactRecord& member);
  // Removes the first member whose user name equals UserName; false when none is listed.
  bool RemoveMember(const std::string& userName);

  void AddJoinLine(const std::string& displayName);
  void AddLeaveLine(const std::string& displayName);
  void AddRoomMessage(const std::string& displayName, bool own, const std::string& body);
  void ShowLastMessageTime();

  // Enter in the editor: sends its text; kept, and the user told, when it cannot be sent.
  void SendMemoText();
  void miSaveClick();
  // Writes the history as plain text; false when the file cannot be written.
  bool SaveHistory(const QString& fileName) const;
  void miInviteContactsClick();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void AddLine(const QString& text, const QColor& color, bool bold);
  void ShowMemberMenu(const QPoint& pos);
  void ScrollToEnd();
  std::vector<TContactRecord> members_;
  // The history as the view shows it, but with the smileys' codes in place of their pictures:
  // what Save writes.
  QString savedText_;
};

// The open room window of a room (name compared ignoring case), or null.
TfrmConference* FindConferenceWindow(const std::string& roomName);
