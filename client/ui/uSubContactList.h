// TfrmSubContactList: the contact tree of the main window's "ContactList" page (a QTreeView
// over TContactTreeModel) with its search box.
//
// The view reports expand, collapse and the current node to the model, which keeps them as
// keys; after a rebuild the view takes them back. Menus opened on a contact remember the
// contact's user name, never a node, so a command acts on the contact the menu was opened for
// even when the tree changed meanwhile.
#pragma once

#include <QMenu>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "client/core/uContactTreeModel.h"
#include "client/core/uDispatch.h"
#include "client/core/uMainCommands.h"

class QLineEdit;
class QTreeView;

// Pictures of the status images: 0 offline, 1 available, 2 busy, 3 away, 4 a collapsed and 5 an
// expanded header.
QIcon ContactTreeImage(int index);

class TfrmSubContactList : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmSubContactList(QWidget* parent = nullptr);

  TContactTreeModel* Model = nullptr;
  QTreeView* vdtContact = nullptr;
  QLineEdit* miedtSearch = nullptr;
  // Contact actions (pmActions) and header actions (pmRootActions). The main window adds its
  // commands; each reads the contact with ContextUserName().
  QMenu* pmActions = nullptr;
  QMenu* pmRootActions = nullptr;
  QAction* miSendMessage = nullptr;
  QMenu* miMoveToGroup = nullptr;

  // After the login's contact list: the tree from the lists with the stored expanded headers.
  void ShowContactList(const std::string& expandedNodes);
  // Rebuilds the whole tree, keeping the expanded headers, the selection and the scroll place.
  void RefreshContactTree();
  // One contact changed (presence, details, group, added or removed).
  void RefreshContact(const std::string& userName);
  void SetSortContactsBy(int mode) { Model->SetSortContactsBy(mode); }

  // Groups: "creategroup", "deletegroup", "renamegroup" and "setgroup" change the lists and
  // this tree.
  void RegisterGroups(TServerDispatcher& dispatcher);
  void AddGroup(const TCreateGroup& m);
  void DeleteGroup(const TDeleteGroup& m);
  void RenameGroup(const TRenameGroup& m);
  void SetGroup(const TSetGroup& m);
  void SetViewContactsBy(int mode) { Model->SetViewContactsBy(mode); }
  // Puts back a state taken before (the selected node's key, the expanded headers' keys).
  void RestoreTreeState(const std::string& selectedKey, const std::string& expandedNodes);
  // The expanded headers as the ExpandedNodes option stores them.
  std::string ExpandedNodes() const { return Model->ExpandedNodes(); }

  // The contact of the node in focus; empty when that is a header or nothing.
  std::string FocusedUserName() const;
  // The contact whose actions menu was opened last.
  const std::string& ContextUserName() const { return contextUser_; }
  // The header whose menu was opened last: kind and name.
  uint8_t ContextHeaderKind() const { return contextHeaderKind_; }
  const std::string& ContextHeaderName() const { return contextHeaderName_; }
  int32_t ContextHeaderGroupID() const { return contextHeaderGroupID_; }

  // The menus as the tree opens them (the tests call these with a node's place).
  void ContextPopup(const QPoint& viewportPos, bool exec = true);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // Double click on a contact: open his chat window.
  void ContactActivated(const QString& userName);
  // "Move To Group" chose a group for the contact.
  void MoveContactToGroup(const QString& userName, int groupId);

 private:
  void ApplyTreeState();
  void FillMoveToGroup();

  std::string contextUser_;
  uint8_t contextHeaderKind_ = 0xFF;
  std::string contextHeaderName_;
  int32_t contextHeaderGroupID_ = 0;
  bool applying_ = false;
};
