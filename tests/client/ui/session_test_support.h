// Helpers of the session-window tests: the requests the windows send, modal dialogs answered
// from a timer, and small directory lists to show.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uContactLists.h"
#include "client/ui/uSessionWindows.h"
#include "client/core/uClientSession.h"
#include "client/ui/uSmileyView.h"
#include "common/uHelper.h"
#include "ui_test_support.h"

namespace vyktest {

// Takes every request the session windows send; Connected false makes sending fail.
struct RequestRecorder {
  std::vector<std::string> requests;
  bool connected = true;
  RequestRecorder() {
    SessionHooks.Send = [this](std::string_view r) {
      if (!connected) return false;
      requests.emplace_back(r);
      return true;
    };
  }
  ~RequestRecorder() { SessionHooks.Send = {}; }
  // The last request, parsed (the closing NUL dropped).
  TXMLMessage Last() const { return Parse(requests.back()); }
  static TXMLMessage Parse(const std::string& wire) {
    std::string text = wire;
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return TXMLMessage(text);
  }
  std::vector<std::string> Roots() const {
    std::vector<std::string> roots;
    for (const auto& r : requests) roots.push_back(Parse(r).RootName());
    return roots;
  }
};

// Runs Fn on the modal dialog as soon as one is shown (from the event loop).
inline void WhenModal(std::function<void(QWidget*)> fn) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      fn(modal);
    }
  });
  timer->start();
}

// Departments Sales and IT, the group Team (id 7) with bob and carol, and three contacts.
inline void FillDirectory() {
  if (Smileys.Count() == 0) Smileys.Load(QString(VYK_CLIENT_RUN_DIR) + "/Smileys");
  ReplaceDepartmentList({{nkDepartment, "Sales", "", true}, {nkDepartment, "IT", "", true}});
  ReplaceGroupList({{nkGroup, 7, "Team"}, {nkGroup, 9, "Friends"}});
  TContactRecord bob, carol, dave;
  bob.UserName = "bob", bob.FirstName = "Bob", bob.LastName = "Baker", bob.Department = "Sales", bob.GroupID = 7,
  bob.Status = 1, bob.JobTitle = "Buyer";
  carol.UserName = "carol", carol.FirstName = "Carol", carol.LastName = "Clark", carol.Department = "IT",
  carol.GroupID = 7, carol.Status = 3;
  dave.UserName = "Dave", dave.FirstName = "Dave", dave.LastName = "Dunn", dave.Department = "IT", dave.Status = 0;
  ReplaceContactList({bob, carol, dave});
  TIMUser alice;
  alice.UserName = "alice";
  alice.FirstName = "Alice";
  alice.LastName = "Archer";
  alice.Department = "Sales";
  ClientSession().SetUser(alice);
}

}  // namespace vyktest
