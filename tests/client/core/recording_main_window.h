// Stands in for the main window until it exists: records every operation the dispatch and the
// connection thread call, and every window message it receives, as one text line each
// ("ShowIncomingMessage(False|ann|20260102 03:04:05|Arial|10|255|B|hi)"), noting whether the
// call came on the main thread.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/uDispatch.h"
#include "client/core/uWindowMessages.h"

class TRecordingMainWindow : public QObject, public IMainWindowEvents {
 public:
  std::vector<std::string> Calls;
  bool AllOnMainThread = true;
  std::vector<int> EndedCodes;  // LParam of each WM_MAIN_CONNECTION_ENDED
  int LoggedIn = 0;             // WM_MAIN_LOGGED_IN received
  std::string ThrowOn;          // an operation that raises, to end the session

  bool event(QEvent* e) override {
    if (e->type() == WM_MAIN_LOGGED_IN) {
      ++LoggedIn;
      Note("WM_MAIN_LOGGED_IN", {});
      return true;
    }
    if (e->type() == WM_MAIN_CONNECTION_ENDED) {
      EndedCodes.push_back(static_cast<int>(static_cast<TWindowMessage*>(e)->LParam));
      return true;
    }
    return QObject::event(e);
  }

  // Runs the event loop until Pred holds or the time is up.
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds wait = std::chrono::seconds(40)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return true;
  }
  bool WaitEnded(std::chrono::milliseconds wait = std::chrono::seconds(40)) {
    return RunUntil([&] { return !EndedCodes.empty(); }, wait);
  }
  // Calls whose text starts with Prefix.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : Calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  void SetCurrentUser(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      const std::string& e, const std::string& f) override {
    Note("SetCurrentUser", {a, b, c, d, e, f});
  }
  void ShowContactList() override { Note("ShowContactList", {}); }
  void UpdateContactStatus(const std::string& a, const std::string& b, const std::string& c) override {
    Note("UpdateContactStatus", {a, b, c});
  }
  void AddContactRecord(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                        const std::string& e, const std::string& f, const std::string& g,
                        const std::string& h) override {
    Note("AddContactRecord", {a, b, c, d, e, f, g, h});
  }
  void RemoveContactRecord(const std::string& a) override { Note("RemoveContactRecord", {a}); }
  void UpdateContactRecord(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                           const std::string& e) override {
    Note("UpdateContactRecord", {a, b, c, d, e});
  }
  void ShowIncomingMessage(bool o, const std::string& u, TDateTime t, const std::string& fn, int32_t fs, int32_t fc,
                           const std::string& st, const std::string& body) override {
    Note("ShowIncomingMessage", {B(o), u, DateTimeToStampText(t), fn, N(fs), N(fc), st, body});
  }
  void ShowIncomingAnnouncement(bool o, const std::string& u, TDateTime t, const std::string& subject,
                                const std::string& fn, int32_t fs, int32_t fc, const std::string& st,
                                const std::string& body) override {
    Note("ShowIncomingAnnouncement", {B(o), u, DateTimeToStampText(t), subject, fn, N(fs), N(fc), st, body});
  }
  void ShowIncomingVoiceMessage(bool o, const std::string& u, const std::string& data, TDateTime t) override {
    Note("ShowIncomingVoiceMessage", {B(o), u, data, DateTimeToStampText(t)});
  }
  void ShowRoomList(const std::vector<TRoomItem>& rooms) override {
    std::vector<std::string> a;
    for (const auto& r : rooms) a.push_back(r.Name + "/" + r.Title + "/" + std::to_string(r.Users));
    Note("ShowRoomList", a);
  }
  void ShowRoomMessage(const std::string& a, const std::string& b, const std::string& c) override {
    Note("ShowRoomMessage", {a, b, c});
  }
  void ShowRoomInvitation(const std::string& a, const std::string& b) override { Note("ShowRoomInvitation", {a, b}); }
  void HandleRoomJoin(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      const std::string& e, const std::string& f, const std::string& g,
                      const std::string& h) override {
    Note("HandleRoomJoin", {a, b, c, d, e, f, g, h});
  }
  void HandleRoomLeave(const std::string& a, const std::string& b) override { Note("HandleRoomLeave", {a, b}); }
  void ShowReminderAlert(const std::string& text, TDateTime t) override {
    Note("ShowReminderAlert", {text, DateTimeToStampText(t)});
  }
  void AddReminderItem(int32_t id, TDateTime t, const std::string& text) override {
    Note("AddReminderItem", {N(id), DateTimeToStampText(t), text});
  }
  void DeleteReminderItem(int32_t id) override { Note("DeleteReminderItem", {N(id)}); }
  void ShowFileOffer(const std::string& a, const std::string& b, const std::string& c,
                     const std::string& d) override {
    Note("ShowFileOffer", {a, b, c, d});
  }
  void ShowRDSOffer(const std::string& a, const std::string& b) override { Note("ShowRDSOffer", {a, b}); }
  void ShowWebcamOffer(const std::string& a, const std::string& b) override { Note("ShowWebcamOffer", {a, b}); }
  void ShowVoiceChatOffer(const std::string& a, const std::string& b) override { Note("ShowVoiceChatOffer", {a, b}); }
  void AcceptScreenShotOffer(const std::string& a, const std::string& b) override {
    Note("AcceptScreenShotOffer", {a, b});
  }
  void HandleFileAccepted(const std::string& a, const std::string& b, const std::string& c,
                          const std::string& d) override {
    Note("HandleFileAccepted", {a, b, c, d});
  }
  void HandleRDSAccepted(const std::string& a, const std::string& b, const std::string& c,
                         const std::string& d) override {
    Note("HandleRDSAccepted", {a, b, c, d});
  }
  void HandleWebcamAccepted(const std::string& a, const std::string& b, const std::string& c,
                            const std::string& d) override {
    Note("HandleWebcamAccepted", {a, b, c, d});
  }
  void HandleVoiceChatAccepted(const std::string& a, const std::string& b, const std::string& c,
                               const std::string& d) override {
    Note("HandleVoiceChatAccepted", {a, b, c, d});
  }
  void SendScreenShot(const std::string& a, const std::string& b, const std::string& c,
                      const std::string& d) override {
    Note("SendScreenShot", {a, b, c, d});
  }
  void HandleFileRejected(const std::string& a, const std::string& b) override { Note("HandleFileRejected", {a, b}); }
  void HandleRDSRejected(const std::string& a, const std::string& b) override { Note("HandleRDSRejected", {a, b}); }
  void HandleWebcamRejected(const std::string& a, const std::string& b) override {
    Note("HandleWebcamRejected", {a, b});
  }
  void HandleVoiceChatRejected(const std::string& a, const std::string& b) override {
    Note("HandleVoiceChatRejected", {a, b});
  }
  void StartGatewaySession(const std::string& u, bool secure, const std::string& s, const std::string& c) override {
    Note("StartGatewaySession", {u, B(secure), s, c});
  }
  void SearchStarted() override { Note("SearchStarted", {}); }
  void AddSearchResult(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                       const std::string& e, const std::string& f, const std::string& g) override {
    Note("AddSearchResult", {a, b, c, d, e, f, g});
  }
  void SearchCancelled() override { Note("SearchCancelled", {}); }
  void SearchFinished(int32_t count) override { Note("SearchFinished", {N(count)}); }
  void ShowUserProfileData(const TUserProfile& u) override {
    const TProfileFields& p = u.Profile;
    Note("ShowUserProfileData",
         {u.UserName, p.FirstName, p.LastName, u.Department, p.Email, p.Gender, p.BirthDay, p.BirthMonth, p.BirthYear,
          p.BusinessAddress, p.BusinessCity, p.BusinessState, p.BusinessCompany, p.BusinessTitle, p.BusinessPhone,
          p.BusinessFax, p.BusinessMobile, p.BusinessWeb, p.PersonalAddress, p.PersonalCity, p.PersonalState,
          p.PersonalPhone, p.PersonalFax, p.PersonalMobile, p.PersonalWeb, p.Notes});
  }
  void RequestPicture(const std::string& a) override { Note("RequestPicture", {a}); }
  void SetContactPicture(const std::string& u, bool blank, const std::string& data) override {
    Note("SetContactPicture", {u, B(blank), data});
  }
  void AddGroupRecord(const std::string& name, int32_t id) override { Note("AddGroupRecord", {name, N(id)}); }
  void DeleteGroupRecord(int32_t id) override { Note("DeleteGroupRecord", {N(id)}); }
  void RenameGroupRecord(int32_t id, const std::string& name) override { Note("RenameGroupRecord", {N(id), name}); }
  void SetContactGroup(const std::string& u, int32_t id) override { Note("SetContactGroup", {u, N(id)}); }
  void ShowPopup(int kind, const std::string& title, const std::string& text) override {
    Note("ShowPopup", {N(kind), title, text});
  }

 private:
  static std::string B(bool b) { return b ? "True" : "False"; }
  static std::string N(int64_t n) { return std::to_string(n); }

  void Note(const std::string& op, const std::vector<std::string>& args) {
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
      AllOnMainThread = false;
    std::string line = op + "(";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "|" : "") + args[i];
    Calls.push_back(line + ")");
    if (!ThrowOn.empty() && op == ThrowOn) throw std::runtime_error("the window failed in " + op);
  }
};
