// What a connection's queue still holds when it closes. Offline items are removed from the
// store as they are queued at login, and a live message counts as delivered once it is queued:
// without this, a disconnect before the sender thread wrote them would lose both.
#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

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
      // What the queued text says: sender, time, offline flag and content.
      std::string senderName;
      TDateTime sent = 0;
      bool fromStore = false;
      TFontText font;
      std::string subject, voiceData;
      if (kind == "message") {
        const TMessage msg = Read<TMessage>(m);
        senderName = msg.UserName, sent = msg.DateTime, fromStore = msg.Offline, font = msg.Text;
      } else if (kind == "announcement") {
        const TAnnouncement msg = Read<TAnnouncement>(m);
        senderName = msg.UserName, sent = msg.DateTime, fromStore = msg.Offline, font = msg.Text;
        subject = msg.Subject;
      } else {
        const TVoiceMessage msg = Read<TVoiceMessage>(m);
        senderName = msg.UserName, sent = msg.DateTime, fromStore = msg.Offline, voiceData = msg.VoiceData;
      }
      const bool allowed = kind == "message"        ? Configuration->OfflineMessages.Get()
                           : kind == "announcement" ? Configuration->OfflineAnnouncements.Get()
                                                    : Configuration->OfflineVoiceMessages.Get();
      if (!fromStore && !allowed) continue;  // as if he had gone before it was sent

      auto sender = OpenDataSet(SQLSelectUserByName, {{"usrUserName", senderName}});
      if (sender->Eof()) continue;
      const int32_t senderID = sender->FieldByName("usrID").AsInteger();
      FreeDataSet(sender);
      const TSQLValue date = SQLTimestamp(sent);
      if (kind == "voicemessage") {
        ExecuteSQL(SQLInsertVoiceMessageOffline,
                   {{"vmoDate", date}, {"vmoUserID", senderID}, {"vmoContactID", User.UserID}, {"vmoData", voiceData}});
      } else if (kind == "message") {
        ExecuteSQL(SQLInsertMessageOffline, {{"msoDate", date},
                                             {"msoUserID", senderID},
                                             {"msoContactID", User.UserID},
                                             {"msoFontName", font.FontName},
                                             {"msoFontSize", font.FontSize},
                                             {"msoFontColor", font.FontColor},
                                             {"msoFontStyle", font.FontStyle},
                                             {"msoBody", font.Body}});
      } else {
        ExecuteSQL(SQLInsertAnnouncementOffline, {{"anoDate", date},
                                                  {"anoUserID", senderID},
                                                  {"anoContactID", User.UserID},
                                                  {"anoFontName", font.FontName},
                                                  {"anoFontSize", font.FontSize},
                                                  {"anoFontColor", font.FontColor},
                                                  {"anoFontStyle", font.FontStyle},
                                                  {"anoSubject", subject},
                                                  {"anoBody", font.Body}});
      }
    } catch (const std::exception& e) {
      WriteLog(TLogLevel::llError, "Undelivered text for " + User.UserName + " could not be kept: " + e.what());
    }
  }
}
