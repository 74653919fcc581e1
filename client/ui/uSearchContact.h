// TfrmSearchContact: the user search. It lives as long as the client; closing hides it and
// resets it. The main window switches its state from the server's search messages.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "client/core/uDialogRules.h"
#include "common/uProtocol.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QStatusBar;

class TfrmSearchContact : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmSearchContact(QWidget* parent = nullptr);

  QLineEdit *edtUserName = nullptr, *edtFirstName = nullptr, *edtLastName = nullptr, *edtJobTitle = nullptr,
            *edtDepartment = nullptr, *edtEMail = nullptr;
  QPushButton *btnSearch = nullptr, *btnAddContact = nullptr, *btnViewProfile = nullptr, *btnClose = nullptr;
  QTreeWidget* lvSearchResults = nullptr;
  QMenu *pmOptions = nullptr, *pmAddOptions = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel *StatusPanel0 = nullptr, *StatusPanel1 = nullptr;

  // The search button's state: 1 while a search runs.
  int SearchTag() const { return tag_; }
  void ApplySearchView(const TSearchView& view);
  void AddResult(const TSearchResult& result);
  // Closing: the boxes emptied, idle, no results.
  void Reset();

  void btnSearchClick();
  void miAddToContactListClick();
  void miCheckedUsersClick();
  void btnAddContactClick();
  void miViewProfileClick();
  std::vector<std::string> CheckedUserNames() const;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  std::vector<QLineEdit*> Boxes() const;
  int tag_ = 0;
};

// The search window that lives as long as the client (made by CreateSessionWindows).
extern TfrmSearchContact* frmSearchContact;

// "startsearch", "searchresult", "cancelsearch" and "finishsearch" go to frmSearchContact.
class TServerDispatcher;
void RegisterSearch(TServerDispatcher& dispatcher);
void SearchStarted();
void AddSearchResult(const TSearchResult& m);
void SearchCancelled();
void SearchFinished(const TFinishSearch& m);
