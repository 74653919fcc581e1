#include "uDispatch.h"

#include <chrono>

#include "uClientLog.h"
#include "uConstants.h"
#include "uContactLists.h"
#include "uConvert.h"

std::atomic<uint32_t> LastPongTick{0};

uint32_t GetTickCount32() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

// ---- Reading fields ----

namespace {

using platform::xml::Element;

// A required field: missing is an error (the message is dropped).
std::string Required(const Element& e, const char* name) {
  auto v = e.FindAttribute(name);
  if (!v) throw EConvertError(std::string("attribute '") + name + "' is missing");
  return *v;
}

int32_t Integer(const Element& e, const char* name) {
  const std::string t = Required(e, name);
  const auto v = TryStrToInt(t);
  if (!v) throw EConvertError("'" + t + "' is not a valid integer for " + name);
  return *v;
}

bool Boolean(const Element& e, const char* name) {
  const std::string t = Required(e, name);
  const auto v = TryStrToBool(t);
  if (!v) throw EConvertError("'" + t + "' is not a valid Boolean for " + name);
  return *v;
}

// Compared with "True" exactly; never an error.
bool Flag(const Element& e, const char* name) { return e.Attribute(name) == "True"; }

TDateTime Stamp(const Element& e, const char* name) { return StampTextToDateTime(Required(e, name)); }

// The text of a child element that must hold text.
std::string RequiredChildText(const Element& e, const char* name) {
  const Element c = e.Child(name);
  auto t = c ? c.FindText() : std::nullopt;
  if (!t) throw EConvertError(std::string("element '") + name + "' is missing or empty");
  return *t;
}

// ---- The fields of each message kind ----

struct TStatusFields {
  std::string UserName, Status, Message;
};
struct TFontFields {
  TDateTime DateTime = 0;
  bool Offline = false;
  std::string UserName, Subject, FontName, FontStyle, Body;
  int32_t FontSize = 0, FontColor = 0;
};
struct TVoiceFields {
  TDateTime DateTime = 0;
  bool Offline = false;
  std::string UserName, VoiceData;
};
struct TContactFields {
  std::string UserName, FirstName, LastName, Department, GroupID, JobTitle, Email, Status;
};
struct TRoomFields {
  std::string RoomName, UserName, Body, Department, JobTitle, FirstName, LastName, Email, Status;
};
struct TReminderFields {
  TDateTime DateTime = 0;
  std::string Text;
  int32_t Id = 0;
};
struct TSessionFields {
  std::string SessionId, UserName, Ip, Port, FileName, FileSize, Content;
  bool Secure = false;
};
struct TSearchFields {
  std::string Status, UserName, FirstName, LastName, Department, JobTitle, Email;
};
struct TGroupFields {
  std::string UserName, Name;
  int32_t GroupID = 0;
};
struct TPictureFields {
  std::string UserName, PictureData;
  bool Blank = false;
};
struct TNoticeFields {
  std::string Type, Message;
};

TFontFields ReadFontMessage(const TXMLMessage& m, bool withSubject) {
  const Element r = m.Root();
  TFontFields f;
  f.DateTime = Stamp(r, "datetime");
  f.Offline = Boolean(r, "offline");
  f.UserName = Required(r, "username");
  if (withSubject) f.Subject = Required(r, "subject");
  const Element text = r.Child("text");
  if (!text) throw EConvertError("element 'text' is missing");
  f.FontName = Required(text, "fontname");
  f.FontSize = Integer(text, "fontsize");
  f.FontColor = Integer(text, "fontcolor");
  f.FontStyle = Required(text, "fontstyle");
  f.Body = RequiredChildText(text, "body");
  return f;
}

TSessionFields ReadSession(const TXMLMessage& m) {
  TSessionFields s;
  s.SessionId = m.Attribute("sessionid");
  s.UserName = m.Attribute("username");
  s.Ip = m.Attribute("ip");
  s.Port = m.Attribute("port");
  return s;
}

TContactFields ReadContact(const TXMLMessage& m) {
  return {m.Attribute("username"), m.Attribute("firstname"), m.Attribute("lastname"), m.Attribute("department"),
          m.Attribute("groupid"),  m.Attribute("jobtitle"),  m.Attribute("email"),    m.Attribute("status")};
}

}  // namespace

// ---- The table ----

void TServerDispatcher::Register(const std::string& name, std::function<void()> act) {
  table_[name] = [act = std::move(act)](const TXMLMessage&) { act(); };
}

bool TServerDispatcher::ReadFields(const std::string& name, const std::function<void()>& read) {
  try {
    read();
    return true;
  } catch (const EConvertError& e) {
    ClientLogWarning("Server message '" + name + "' dropped: " + e.what());
  } catch (const platform::xml::XmlError& e) {
    ClientLogWarning("Server message '" + name + "' dropped: " + e.what());
  }
  return false;
}

void TServerDispatcher::Dispatch(const std::string& message) {
  std::optional<TXMLMessage> m;
  try {
    m.emplace(message);
  } catch (const platform::xml::XmlError& e) {
    ClientLogWarning(std::string("Server message dropped, not XML: ") + e.what());
    return;
  }
  const auto it = table_.find(m->RootName());
  if (it == table_.end()) return;  // a kind nobody handles
  it->second(*m);
}

TServerDispatcher::TServerDispatcher(IMainWindowEvents& ev) {
  IMainWindowEvents* w = &ev;
  using M = const TXMLMessage&;

  Register("pong", [] { LastPongTick.store(GetTickCount32()); });

  // The three directory lists replace what an earlier list of the same kind left.
  Register<std::vector<TDepartmentRecord>>(
      "departmentlist",
      [](M m) {
        std::vector<TDepartmentRecord> list;
        for (const Element& c : m.Root().Children()) {
          TDepartmentRecord d;
          d.Name = Required(c, "name");
          d.Description = Required(c, "description");
          d.AllowRegister = Boolean(c, "allowregister");
          list.push_back(std::move(d));
        }
        return list;
      },
      [](std::vector<TDepartmentRecord>& list) { ReplaceDepartmentList(std::move(list)); });
  Register<std::vector<TGroupRecord>>(
      "grouplist",
      [](M m) {
        std::vector<TGroupRecord> list;
        for (const Element& c : m.Root().Children()) {
          TGroupRecord g;
          g.GroupID = Integer(c, "id");
          g.Name = Required(c, "name");
          list.push_back(std::move(g));
        }
        return list;
      },
      [](std::vector<TGroupRecord>& list) { ReplaceGroupList(std::move(list)); });
  Register<std::vector<TContactRecord>>(
      "contactlist",
      [](M m) {
        std::vector<TContactRecord> list;
        for (const Element& c : m.Root().Children()) {
          TContactRecord r;
          r.UserName = Required(c, "username");
          r.FirstName = Required(c, "firstname");
          r.LastName = Required(c, "lastname");
          r.Department = Required(c, "department");
          r.GroupID = Integer(c, "groupid");
          r.JobTitle = Required(c, "jobtitle");
          r.Email = Required(c, "email");
          r.Status = StatusFromText(Required(c, "status"));
          r.StatusMessage = Required(c, "message");
          list.push_back(std::move(r));
        }
        return list;
      },
      [w](std::vector<TContactRecord>& list) {
        ReplaceContactList(std::move(list));
        w->ShowContactList();
      });

  Register<TStatusFields>(
      "status",
      [](M m) {
        const Element r = m.Root();
        return TStatusFields{Required(r, "username"), Required(r, "status"), Required(r, "message")};
      },
      [w](TStatusFields& f) { w->UpdateContactStatus(f.UserName, f.Status, f.Message); });
  Register<TFontFields>(
      "message", [](M m) { return ReadFontMessage(m, false); },
      [w](TFontFields& f) {
        w->ShowIncomingMessage(f.Offline, f.UserName, f.DateTime, f.FontName, f.FontSize, f.FontColor, f.FontStyle,
                               f.Body);
      });
  Register<TFontFields>(
      "announcement", [](M m) { return ReadFontMessage(m, true); },
      [w](TFontFields& f) {
        w->ShowIncomingAnnouncement(f.Offline, f.UserName, f.DateTime, f.Subject, f.FontName, f.FontSize,
                                    f.FontColor, f.FontStyle, f.Body);
      });
  Register<TVoiceFields>(
      "voicemessage",
      [](M m) {
        const Element r = m.Root();
        return TVoiceFields{Stamp(r, "datetime"), Flag(r, "offline"), m.Attribute("username"),
                            m.ChildValue("voicedata")};
      },
      [w](TVoiceFields& f) { w->ShowIncomingVoiceMessage(f.Offline, f.UserName, f.VoiceData, f.DateTime); });

  Register<TContactFields>("addcontact", ReadContact, [w](TContactFields& f) {
    w->AddContactRecord(f.UserName, f.FirstName, f.LastName, f.Department, f.JobTitle, f.Email, f.GroupID, f.Status);
  });
  Register<TContactFields>("removecontact", ReadContact,
                           [w](TContactFields& f) { w->RemoveContactRecord(f.UserName); });
  Register<TContactFields>("updatecontact", ReadContact, [w](TContactFields& f) {
    w->UpdateContactRecord(f.UserName, f.FirstName, f.LastName, f.JobTitle, f.Email);
  });

  Register<std::vector<TRoomItem>>(
      "rooms",
      [](M m) {
        std::vector<TRoomItem> rooms;
        for (const Element& c : m.Root().Children())
          rooms.push_back(TRoomItem{Required(c, "name"), c.FindAttribute("title"), Required(c, "users")});
        return rooms;
      },
      [w](std::vector<TRoomItem>& rooms) { w->ShowRoomList(rooms); });
  auto readRoom = [](M m) {
    return TRoomFields{m.Attribute("roomname"), m.Attribute("username"),  m.Attribute("body"),
                       m.Attribute("department"), m.Attribute("jobtitle"), m.Attribute("firstname"),
                       m.Attribute("lastname"), m.Attribute("email"),     m.Attribute("status")};
  };
  Register<TRoomFields>("roommessage", readRoom,
                        [w](TRoomFields& f) { w->ShowRoomMessage(f.RoomName, f.UserName, f.Body); });
  Register<TRoomFields>("invitetoroom", readRoom,
                        [w](TRoomFields& f) { w->ShowRoomInvitation(f.RoomName, f.UserName); });
  Register<TRoomFields>("joinroom", readRoom, [w](TRoomFields& f) {
    w->HandleRoomJoin(f.RoomName, f.UserName, f.Department, f.JobTitle, f.FirstName, f.LastName, f.Email, f.Status);
  });
  Register<TRoomFields>("leaveroom", readRoom,
                        [w](TRoomFields& f) { w->HandleRoomLeave(f.RoomName, f.UserName); });

  Register<TReminderFields>(
      "reminder", [](M m) { return TReminderFields{Stamp(m.Root(), "datetime"), m.Attribute("text")}; },
      [w](TReminderFields& f) { w->ShowReminderAlert(f.Text, f.DateTime); });
  Register<TReminderFields>(
      "addreminder",
      [](M m) { return TReminderFields{Stamp(m.Root(), "datetime"), m.Attribute("text"), Integer(m.Root(), "id")}; },
      [w](TReminderFields& f) { w->AddReminderItem(f.Id, f.DateTime, f.Text); });
  Register<TReminderFields>(
      "deletereminder", [](M m) { return TReminderFields{0, "", Integer(m.Root(), "id")}; },
      [w](TReminderFields& f) { w->DeleteReminderItem(f.Id); });

  // Peer-session offers, answers and the gateway fallback.
  Register<TSessionFields>(
      "file",
      [](M m) {
        TSessionFields s = ReadSession(m);
        s.FileName = m.Attribute("filename");
        s.FileSize = m.Attribute("filesize");
        return s;
      },
      [w](TSessionFields& s) { w->ShowFileOffer(s.SessionId, s.UserName, s.FileName, s.FileSize); });
  using TAccept = void (IMainWindowEvents::*)(const std::string&, const std::string&, const std::string&,
                                              const std::string&);
  using TSession = void (IMainWindowEvents::*)(const std::string&, const std::string&);
  const std::pair<const char*, TAccept> accepts[] = {{"acceptfile", &IMainWindowEvents::HandleFileAccepted},
                                                     {"acceptRDS", &IMainWindowEvents::HandleRDSAccepted},
                                                     {"acceptWebcam", &IMainWindowEvents::HandleWebcamAccepted},
                                                     {"acceptvoicechat", &IMainWindowEvents::HandleVoiceChatAccepted},
                                                     {"acceptscreenshot", &IMainWindowEvents::SendScreenShot}};
  for (const auto& [name, op] : accepts)
    Register<TSessionFields>(name, ReadSession,
                             [w, op = op](TSessionFields& s) { (w->*op)(s.SessionId, s.UserName, s.Ip, s.Port); });
  const std::pair<const char*, TSession> sessions[] = {
      {"rejectfile", &IMainWindowEvents::HandleFileRejected},
      {"rejectRDS", &IMainWindowEvents::HandleRDSRejected},
      {"rejectWebcam", &IMainWindowEvents::HandleWebcamRejected},
      {"rejectvoicechat", &IMainWindowEvents::HandleVoiceChatRejected},
      {"rds", &IMainWindowEvents::ShowRDSOffer},
      {"webcam", &IMainWindowEvents::ShowWebcamOffer},
      {"voicechat", &IMainWindowEvents::ShowVoiceChatOffer},
      {"screenshot", &IMainWindowEvents::AcceptScreenShotOffer}};
  for (const auto& [name, op] : sessions)
    Register<TSessionFields>(name, ReadSession, [w, op = op](TSessionFields& s) { (w->*op)(s.SessionId, s.UserName); });
  Register("rejectscreenshot", [] {});  // the client never offers what could be rejected
  Register<TSessionFields>(
      "useGateway",
      [](M m) {
        TSessionFields s = ReadSession(m);
        s.Content = m.Attribute("content");
        s.Secure = Boolean(m.Root(), "secure");
        return s;
      },
      [w](TSessionFields& s) { w->StartGatewaySession(s.UserName, s.Secure, s.SessionId, s.Content); });

  Register("startsearch", [w] { w->SearchStarted(); });
  Register<TSearchFields>(
      "searchresult",
      [](M m) {
        return TSearchFields{m.Attribute("status"),     m.Attribute("username"), m.Attribute("firstname"),
                             m.Attribute("lastname"),   m.Attribute("department"), m.Attribute("jobtitle"),
                             m.Attribute("email")};
      },
      [w](TSearchFields& f) {
        w->AddSearchResult(f.Status, f.UserName, f.FirstName, f.LastName, f.Department, f.JobTitle, f.Email);
      });
  Register("cancelsearch", [w] { w->SearchCancelled(); });
  Register<int32_t>(
      "finishsearch", [](M m) { return Integer(m.Root(), "count"); }, [w](int32_t& count) { w->SearchFinished(count); });

  Register<TUserProfileData>(
      "userprofile",
      [](M m) {
        auto a = [&](const char* n) { return m.Attribute(n); };
        return TUserProfileData{a("username"), a("firstname"), a("lastname"), a("department"), a("email"),
                                a("gender"),   a("birthday"),  a("birthmonth"), a("birthyear"), a("baddress"),
                                a("bcity"),    a("bstate"),    a("bcompany"), a("btitle"),     a("bphone"),
                                a("bfax"),     a("bmobile"),   a("bweb"),     a("paddress"),   a("pcity"),
                                a("pstate"),   a("pphone"),    a("pfax"),     a("pmobile"),    a("pweb"),
                                a("notes")};
      },
      [w](TUserProfileData& p) { w->ShowUserProfileData(p); });
  Register<std::string>(
      "pictureupdated", [](M m) { return m.Attribute("username"); },
      [w](std::string& user) { w->RequestPicture(user); });
  Register<TPictureFields>(
      "picture",
      [](M m) {
        TPictureFields p;
        p.UserName = m.Attribute("username");
        p.Blank = Flag(m.Root(), "blank");
        if (!p.Blank) p.PictureData = m.ChildValue("picturedata");
        return p;
      },
      [w](TPictureFields& p) { w->SetContactPicture(p.UserName, p.Blank, p.PictureData); });
  Register<TGroupFields>(
      "creategroup", [](M m) { return TGroupFields{"", m.Attribute("groupname"), Integer(m.Root(), "groupid")}; },
      [w](TGroupFields& g) { w->AddGroupRecord(g.Name, g.GroupID); });
  Register<TGroupFields>(
      "deletegroup", [](M m) { return TGroupFields{"", "", Integer(m.Root(), "groupid")}; },
      [w](TGroupFields& g) { w->DeleteGroupRecord(g.GroupID); });
  Register<TGroupFields>(
      "renamegroup", [](M m) { return TGroupFields{"", m.Attribute("newgroupname"), Integer(m.Root(), "groupid")}; },
      [w](TGroupFields& g) { w->RenameGroupRecord(g.GroupID, g.Name); });
  Register<TGroupFields>(
      "setgroup", [](M m) { return TGroupFields{m.Attribute("username"), "", Integer(m.Root(), "groupid")}; },
      [w](TGroupFields& g) { w->SetContactGroup(g.UserName, g.GroupID); });

  Register<TNoticeFields>(
      "notification", [](M m) { return TNoticeFields{m.Attribute("type"), m.Attribute("message")}; },
      [w](TNoticeFields& n) {
        if (n.Type == "information") w->ShowPopup(pkInformation, msgInformation, n.Message);
        else if (n.Type == "warning") w->ShowPopup(pkWarning, msgWarning, n.Message);
      });
}
