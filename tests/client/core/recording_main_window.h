// Stands in for the main window and every feature: records the login's user the connection
// thread hands over, and every message the dispatch runs (RegisterWith), and every window message it receives, as one text line each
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

#include "client/core/uClientSession.h"
#include "client/core/uDispatch.h"
#include "client/core/uWindowMessages.h"

// Records, as text lines in Calls, what the client core hands to the main window, so tests can
// compare them. RegisterWith attaches a recorder to each message kind a TServerDispatcher runs,
// SetCurrentUser records the login's user, and event() takes the logged-in and connection-ended
// window messages. Every recorder goes through Note, which notes calls made off the application's
// thread and can throw on a chosen operation. RunUntil and WaitEnded pump the main thread's event
// loop so that posted window messages get delivered. The recorders capture this window, so it must
// outlive any dispatch they are registered with.
class TRecordingMainWindow : public QObject, public IMainWindowEvents {
 public:
  std::vector<std::string> Calls;
  // Becomes false once Note runs without an application object or on another thread; nothing sets
  // it back to true.
  bool AllOnMainThread = true;
  std::vector<int> EndedCodes;  // LParam of each WM_MAIN_CONNECTION_ENDED
  int LoggedIn = 0;             // WM_MAIN_LOGGED_IN received
  // Empty means never throw; otherwise Note throws after recording a call whose operation equals
  // this text.
  std::string ThrowOn;          // an operation that raises, to end the session

  // Returning true marks the two window messages handled; any other event goes on to QObject's
  // handling. Only the logged-in message adds a line to Calls.
  bool event(QEvent* e) override {
    if (e->type() == WM_MAIN_LOGGED_IN) {
      ++LoggedIn;
      Note("WM_MAIN_LOGGED_IN", {});
      return true;
    }
    if (e->type() == WM_MAIN_CONNECTION_ENDED) {
      // Events of this type are read as TWindowMessage, and the LParam is narrowed to int.
      EndedCodes.push_back(static_cast<int>(static_cast<TWindowMessage*>(e)->LParam));
      return true;
    }
    return QObject::event(e);
  }

  // Runs the event loop until Pred holds or the time is up.
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds wait = std::chrono::seconds(40)) {
    // The deadline is checked only while Pred is false, so a Pred that already holds returns true
    // even with a zero wait.
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      // Each pass processes events for at most 20 ms and then sleeps 2 ms, so the deadline is
      // overshot by at most about one pass.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return true;
  }
  // True as soon as any ended code is stored, including one that arrived before this call.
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

  // Records the fields in this fixed order, so tests must expect them in the same order.
  void SetCurrentUser(const TLoginOk& u) override {
    Note("SetCurrentUser", {u.UserName, u.Department, u.FirstName, u.LastName, u.JobTitle, u.EMail});
  }

  // Registers a recorder for every kind the server sends; the directory lists go through the
  // real registration, which fills the lists, and record "ShowContactList()".
  virtual void RegisterWith(TServerDispatcher& d) {
    RegisterDirectoryLists(d, [this] { Note("ShowContactList", {}); });
    d.On<TStatus>([this](TStatus& m) { Note("UpdateContactStatus", {m.UserName, m.Status, m.Message}); });
    d.On<TMessage>([this](TMessage& m) {
      const TFontText& t = m.Text;
      Note("ShowIncomingMessage", {B(m.Offline), m.UserName, DateTimeToStampText(m.DateTime), t.FontName,
                                   N(t.FontSize), N(t.FontColor), t.FontStyle, t.Body});
    });
    d.On<TAnnouncement>([this](TAnnouncement& m) {
      const TFontText& t = m.Text;
      Note("ShowIncomingAnnouncement", {B(m.Offline), m.UserName, DateTimeToStampText(m.DateTime), m.Subject,
                                        t.FontName, N(t.FontSize), N(t.FontColor), t.FontStyle, t.Body});
    });
    d.On<TVoiceMessage>([this](TVoiceMessage& m) {
      Note("ShowIncomingVoiceMessage", {B(m.Offline), m.UserName, m.VoiceData, DateTimeToStampText(m.DateTime)});
    });
    d.On<TAddContact>([this](TAddContact& m) {
      Note("AddContactRecord",
           {m.UserName, m.FirstName, m.LastName, m.Department, m.JobTitle, m.EMail, m.GroupID, m.Status});
    });
    d.On<TRemoveContact>([this](TRemoveContact& m) { Note("RemoveContactRecord", {m.UserName}); });
    d.On<TUpdateContact>([this](TUpdateContact& m) {
      Note("UpdateContactRecord", {m.UserName, m.FirstName, m.LastName, m.JobTitle, m.EMail});
    });
    d.On<TRooms>([this](TRooms& m) {
      std::vector<std::string> a;
      // Each room becomes "Name/Title/Users": room "lobby", titled "Lobby", with 3 users gives
      // "lobby/Lobby/3".
      for (const auto& r : m.Rooms) a.push_back(r.Name + "/" + r.Title + "/" + std::to_string(r.Users));
      Note("ShowRoomList", a);
    });
    d.On<TRoomMessage>([this](TRoomMessage& m) { Note("ShowRoomMessage", {m.RoomName, m.UserName, m.Body}); });
    d.On<TInviteToRoom>([this](TInviteToRoom& m) { Note("ShowRoomInvitation", {m.RoomName, m.UserName}); });
    d.On<TJoinRoom>([this](TJoinRoom& m) {
      Note("HandleRoomJoin",
           {m.RoomName, m.UserName, m.Department, m.JobTitle, m.FirstName, m.LastName, m.EMail, m.Status});
    });
    d.On<TLeaveRoom>([this](TLeaveRoom& m) { Note("HandleRoomLeave", {m.RoomName, m.UserName}); });
    d.On<TReminder>([this](TReminder& m) { Note("ShowReminderAlert", {m.Text, DateTimeToStampText(m.DateTime)}); });
    d.On<TAddReminder>([this](TAddReminder& m) {
      Note("AddReminderItem", {N(m.ID), DateTimeToStampText(m.DateTime), m.Text});
    });
    d.On<TDeleteReminder>([this](TDeleteReminder& m) { Note("DeleteReminderItem", {N(m.ID)}); });
    d.On<TFile>([this](TFile& m) { Note("ShowFileOffer", {m.SessionID, m.UserName, m.FileName, m.FileSize}); });
    // The Session helper records SessionID and UserName; Accept also records IP and Port.
    Session<TRDS>(d, "ShowRDSOffer");
    Session<TWebcam>(d, "ShowWebcamOffer");
    Session<TVoiceChat>(d, "ShowVoiceChatOffer");
    Session<TScreenshot>(d, "AcceptScreenShotOffer");
    Accept<TAcceptFile>(d, "HandleFileAccepted");
    Accept<TAcceptRDS>(d, "HandleRDSAccepted");
    Accept<TAcceptWebcam>(d, "HandleWebcamAccepted");
    Accept<TAcceptVoiceChat>(d, "HandleVoiceChatAccepted");
    Accept<TAcceptScreenshot>(d, "SendScreenShot");
    Session<TRejectFile>(d, "HandleFileRejected");
    Session<TRejectRDS>(d, "HandleRDSRejected");
    Session<TRejectWebcam>(d, "HandleWebcamRejected");
    Session<TRejectVoiceChat>(d, "HandleVoiceChatRejected");
    // Screenshot rejections are registered with an empty handler, so they are dispatched but leave
    // no line.
    d.Register(std::string(TRejectScreenshot::Root), [] {});
    d.On<TUseGateway>([this](TUseGateway& m) {
      Note("StartGatewaySession", {m.UserName, B(m.Secure), m.SessionID, m.Content});
    });
    d.Register(std::string(TStartSearch::Root), [this] { Note("SearchStarted", {}); });
    d.On<TSearchResult>([this](TSearchResult& m) {
      Note("AddSearchResult", {m.Status, m.UserName, m.FirstName, m.LastName, m.Department, m.JobTitle, m.EMail});
    });
    d.Register(std::string(TCancelSearch::Root), [this] { Note("SearchCancelled", {}); });
    d.On<TFinishSearch>([this](TFinishSearch& m) { Note("SearchFinished", {N(m.Count)}); });
    d.On<TUserProfile>([this](TUserProfile& u) {
      const TProfileFields& p = u.Profile;
      Note("ShowUserProfileData",
           {u.UserName, p.FirstName, p.LastName, u.Department, p.Email, p.Gender, p.BirthDay, p.BirthMonth,
            p.BirthYear, p.BusinessAddress, p.BusinessCity, p.BusinessState, p.BusinessCompany, p.BusinessTitle,
            p.BusinessPhone, p.BusinessFax, p.BusinessMobile, p.BusinessWeb, p.PersonalAddress, p.PersonalCity,
            p.PersonalState, p.PersonalPhone, p.PersonalFax, p.PersonalMobile, p.PersonalWeb, p.Notes});
    });
    d.On<TPictureUpdated>([this](TPictureUpdated& m) { Note("RequestPicture", {m.UserName}); });
    // A blank picture records an empty third field, whatever the message's data holds.
    d.On<TPicture>([this](TPicture& m) { Note("SetContactPicture", {m.UserName, B(m.Blank), m.Blank ? "" : m.PictureData}); });
    d.On<TCreateGroup>([this](TCreateGroup& m) { Note("AddGroupRecord", {m.GroupName, N(m.GroupID)}); });
    d.On<TDeleteGroup>([this](TDeleteGroup& m) { Note("DeleteGroupRecord", {N(m.GroupID)}); });
    d.On<TRenameGroup>([this](TRenameGroup& m) { Note("RenameGroupRecord", {N(m.GroupID), m.NewGroupName}); });
    d.On<TSetGroup>([this](TSetGroup& m) { Note("SetContactGroup", {m.UserName, N(m.GroupID)}); });
    d.On<TNotification>([this](TNotification& m) {
      // Only notifications that PopupOf turns into a notice leave a line; any others are dropped.
      if (std::optional<TPopupNotice> p = PopupOf(m)) Note("ShowPopup", {N(p->Kind), p->Title, p->Text});
    });
  }

 private:
  template <class T>
  void Session(TServerDispatcher& d, const char* op) {
    // op is kept as a pointer, so it must point to storage that outlives the dispatch; the callers
    // pass string literals.
    d.On<T>([this, op](T& m) { Note(op, {m.SessionID, m.UserName}); });
  }
  template <class T>
  void Accept(TServerDispatcher& d, const char* op) {
    d.On<T>([this, op](T& m) { Note(op, {m.SessionID, m.UserName, m.IP, m.Port}); });
  }
  // Booleans are spelled "True" or "False", matching the recorded lines tests compare against.
  static std::string B(bool b) { return b ? "True" : "False"; }
  static std::string N(int64_t n) { return std::to_string(n); }

  void Note(const std::string& op, const std::vector<std::string>& args) {
    // The thread check runs before recording, so even a call that then throws is counted.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
      AllOnMainThread = false;
    std::string line = op + "(";
    // Arguments are joined with "|": op "X" with args {"a","b"} gives "X(a|b)", and no args gives
    // "X()".
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "|" : "") + args[i];
    Calls.push_back(line + ")");
    // The throw comes after the push, so the failing call still appears in Calls.
    if (!ThrowOn.empty() && op == ThrowOn) throw std::runtime_error("the window failed in " + op);
  }
};

// A dispatch with the recorders of Window registered.
class TRecordingDispatcher : public TServerDispatcher {
 public:
  // The recorders are registered during construction, so the window must be fully built before the
  // dispatch.
  explicit TRecordingDispatcher(TRecordingMainWindow& window) { window.RegisterWith(*this); }
};
