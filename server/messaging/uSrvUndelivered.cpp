// What a connection's queue still holds when it closes. A live message counts as delivered
// once it is queued, so a disconnect (or a shut-down) before it was written would lose it:
// it goes to the account's newer session, or into the offline store. Stored items are deleted
// only once written, so those not written yet are still in the store and need nothing.
#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessenger.h"

namespace {

int32_t IntegerAttribute(const platform::xml::Element& e, const char* name) {
  const std::string v = e.Attribute(name);
  return v.empty() ? 0 : std::stoi(v);
}

}  // namespace

void TdmSrvMessenger::KeepUndelivered(TMessengerSession& Session) {
  TIMUser& User = *Session.User;
  std::deque<TQueuedText> left;
  {
    std::lock_guard lock(User.QueueLock);
    left.swap(User.Queue);
    User.QueueBytes = 0;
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
      const std::optional<int32_t> senderID = ReceiverID(m.Attribute("username"));
      if (!senderID) continue;
      const TSQLValue date = SQLTimestamp(StampTextToDateTime(m.Attribute("datetime")));
      if (kind == "voicemessage") {
        rows.push_back({SQLInsertVoiceMessageOffline, {{"vmoDate", date},
                                                       {"vmoUserID", *senderID},
                                                       {"vmoContactID", User.UserID},
                                                       {"vmoData", m.ChildValue("voicedata")}}});
        continue;
      }
      const platform::xml::Element font = m.Root().Child("text");
      const std::string body = font.Child("body").Text();
      if (kind == "message") {
        rows.push_back({SQLInsertMessageOffline, {{"msoDate", date},
                                                  {"msoUserID", *senderID},
                                                  {"msoContactID", User.UserID},
                                                  {"msoFontName", font.Attribute("fontname")},
                                                  {"msoFontSize", IntegerAttribute(font, "fontsize")},
                                                  {"msoFontColor", IntegerAttribute(font, "fontcolor")},
                                                  {"msoFontStyle", font.Attribute("fontstyle")},
                                                  {"msoBody", body}}});
      } else {
        rows.push_back({SQLInsertAnnouncementOffline, {{"anoDate", date},
                                                       {"anoUserID", *senderID},
                                                       {"anoContactID", User.UserID},
                                                       {"anoFontName", font.Attribute("fontname")},
                                                       {"anoFontSize", IntegerAttribute(font, "fontsize")},
                                                       {"anoFontColor", IntegerAttribute(font, "fontcolor")},
                                                       {"anoFontStyle", font.Attribute("fontstyle")},
                                                       {"anoSubject", m.Attribute("subject")},
                                                       {"anoBody", body}}});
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
