// What a connection's queue still holds when it closes. A live message counts as delivered
// once it is queued, so a disconnect (or a shut-down) before it was written would lose it:
// it goes to the account's newer session, or into the offline store. Stored items are deleted
// only once written, so those not written yet are still in the store and need nothing.
#include <optional>

#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessages.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

void TdmSrvMessenger::KeepUndelivered(TMessengerSession& Session) {
  TIMUser& User = *Session.User;
  std::deque<TQueuedText> left;
  {
    std::lock_guard lock(User.QueueLock);
    // Both lanes, in the order their texts were queued.
    std::deque<TQueuedText> own;
    own.swap(User.Queue);
    User.QueueBytes = 0;
    std::deque<TMessengerSession::TOtherText> others;
    others.swap(Session.Others);
    Session.OthersBytes = 0;
    Session.WaitingFrom.clear();
    auto o = others.begin();
    for (TQueuedText& item : own) {
      for (; o != others.end() && o->Item.Order < item.Order; ++o) left.push_back(std::move(o->Item));
      left.push_back(std::move(item));
    }
    for (; o != others.end(); ++o) left.push_back(std::move(o->Item));
    Session.QueuedStored = 0;
    // A text half written is not delivered: the client drops an unfinished message.
    if (Session.Partial) left.push_front(std::move(*Session.Partial));
    Session.Partial.reset();
  }
  if (User.UserID == 0) return;  // never logged in: nothing addressed to a user
  std::vector<TSQLStatement> rows;
  for (const TQueuedText& item : left) {
    if (item.Stored != TStoredKind::None) continue;  // still in the store
    const std::string& text = item.Text;
    try {
      const TXMLMessage m(std::string_view(text.data(), text.empty() ? 0 : text.size() - 1));
      const std::string kind = m.RootName();
      if (kind != "message" && kind != "announcement" && kind != "voicemessage") continue;
      // A login that displaced this session takes the text as it is.
      if (SendToUser(User.UserName, text)) continue;
      // Kept whatever the offline settings say: its sender was told nothing that would make
      // him send it again.
      if (kind == "message") {
        const TMessage msg = Read<TMessage>(m);
        if (const auto id = ReceiverID(msg.UserName)) rows.push_back(OfflineMessageRow(msg.DateTime, *id, User.UserID, msg.Text));
      } else if (kind == "announcement") {
        const TAnnouncement msg = Read<TAnnouncement>(m);
        if (const auto id = ReceiverID(msg.UserName))
          rows.push_back(OfflineAnnouncementRow(msg.DateTime, *id, User.UserID, msg.Subject, msg.Text));
      } else {
        const TVoiceMessage msg = Read<TVoiceMessage>(m);
        if (const auto id = ReceiverID(msg.UserName))
          rows.push_back(OfflineVoiceMessageRow(msg.DateTime, *id, User.UserID, msg.VoiceData));
      }
    } catch (const std::exception& e) {
      WriteLog(TLogLevel::llError, "Undelivered text for " + User.UserName + " could not be kept: " + e.what());
    }
  }
  // All in the writer's batches, and committed before the user counts as gone.
  try {
    WriteSQL(std::move(rows));
  } catch (const std::exception& e) {
    WriteLog(TLogLevel::llError, "Undelivered text for " + User.UserName + " could not be kept: " + e.what());
  }
}
