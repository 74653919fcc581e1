// What a connection's queue still holds when it closes. Offline items are removed from the
// store as they are queued at login, and a live message counts as delivered once it is queued:
// without this, a disconnect before the sender thread wrote them would lose both.
#include <optional>

#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessages.h"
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
      // The sender's id when the text is to be kept: one from the store always, a live one
      // when the store takes its kind (else as if he had gone before it was sent).
      const auto keep = [](const std::string& senderName, bool fromStore, bool allowed) -> std::optional<int32_t> {
        if (!fromStore && !allowed) return std::nullopt;
        auto sender = OpenDataSet(SQLSelectUserByName, {{"usrUserName", senderName}});
        if (sender->Eof()) return std::nullopt;
        return sender->FieldByName("usrID").AsInteger();
      };
      if (kind == "message") {
        const TMessage msg = Read<TMessage>(m);
        if (const auto id = keep(msg.UserName, msg.Offline, Configuration->OfflineMessages.Get()))
          StoreOfflineMessage(msg.DateTime, *id, User.UserID, msg.Text);
      } else if (kind == "announcement") {
        const TAnnouncement msg = Read<TAnnouncement>(m);
        if (const auto id = keep(msg.UserName, msg.Offline, Configuration->OfflineAnnouncements.Get()))
          StoreOfflineAnnouncement(msg.DateTime, *id, User.UserID, msg.Subject, msg.Text);
      } else {
        const TVoiceMessage msg = Read<TVoiceMessage>(m);
        if (const auto id = keep(msg.UserName, msg.Offline, Configuration->OfflineVoiceMessages.Get()))
          StoreOfflineVoiceMessage(msg.DateTime, *id, User.UserID, msg.VoiceData);
      }
    } catch (const std::exception& e) {
      WriteLog(TLogLevel::llError, "Undelivered text for " + User.UserName + " could not be kept: " + e.what());
    }
  }
}
