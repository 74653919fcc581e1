// What a connection's queue still holds when it closes. Offline items are removed from the
// store as they are queued at login, and a live message counts as delivered once it is queued:
// without this, a disconnect before the sender thread wrote them would lose both.
#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessenger.h"

namespace {

int32_t IntegerAttribute(const platform::xml::Element& e, const char* name) {
  const std::string v = e.Attribute(name);
  return v.empty() ? 0 : std::stoi(v);
}

}  // namespace

void TdmSrvMessenger::KeepUndelivered(TIMUser& User) {
  std::deque<std::string> left;
  {
    TContextsLock lock(*this);
    left.swap(User.Queue);
  }
  if (User.UserID == 0) return;  // never logged in: nothing addressed to a user
  for (const std::string& text : left) {
    try {
      const TXMLMessage m(std::string_view(text.data(), text.empty() ? 0 : text.size() - 1));
      const std::string kind = m.RootName();
      if (kind != "message" && kind != "announcement" && kind != "voicemessage") continue;
      // A login that displaced this session takes the text as it is.
      if (SendToUser(User.UserName, text)) continue;
      const bool fromStore = m.Attribute("offline") == "True";
      const bool allowed = kind == "message"        ? Configuration->OfflineMessages.Get()
                           : kind == "announcement" ? Configuration->OfflineAnnouncements.Get()
                                                    : Configuration->OfflineVoiceMessages.Get();
      if (!fromStore && !allowed) continue;  // as if he had gone before it was sent

      auto sender = OpenDataSet(SQLSelectUserByName, {{"usrUserName", m.Attribute("username")}});
      if (sender->Eof()) continue;
      const int32_t senderID = sender->FieldByName("usrID").AsInteger();
      FreeDataSet(sender);
      const TSQLValue date = SQLTimestamp(StampTextToDateTime(m.Attribute("datetime")));
      if (kind == "voicemessage") {
        ExecuteSQL(SQLInsertVoiceMessageOffline, {{"vmoDate", date},
                                                  {"vmoUserID", senderID},
                                                  {"vmoContactID", User.UserID},
                                                  {"vmoData", m.ChildValue("voicedata")}});
        continue;
      }
      const platform::xml::Element font = m.Root().Child("text");
      const std::string body = font.Child("body").Text();
      if (kind == "message") {
        ExecuteSQL(SQLInsertMessageOffline, {{"msoDate", date},
                                             {"msoUserID", senderID},
                                             {"msoContactID", User.UserID},
                                             {"msoFontName", font.Attribute("fontname")},
                                             {"msoFontSize", IntegerAttribute(font, "fontsize")},
                                             {"msoFontColor", IntegerAttribute(font, "fontcolor")},
                                             {"msoFontStyle", font.Attribute("fontstyle")},
                                             {"msoBody", body}});
      } else {
        ExecuteSQL(SQLInsertAnnouncementOffline, {{"anoDate", date},
                                                  {"anoUserID", senderID},
                                                  {"anoContactID", User.UserID},
                                                  {"anoFontName", font.Attribute("fontname")},
                                                  {"anoFontSize", IntegerAttribute(font, "fontsize")},
                                                  {"anoFontColor", IntegerAttribute(font, "fontcolor")},
                                                  {"anoFontStyle", font.Attribute("fontstyle")},
                                                  {"anoSubject", m.Attribute("subject")},
                                                  {"anoBody", body}});
      }
    } catch (const std::exception& e) {
      WriteLog(TLogLevel::llError, "Undelivered text for " + User.UserName + " could not be kept: " + e.what());
    }
  }
}
