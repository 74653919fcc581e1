// Messages, announcements and voice messages: delivery to users online now, storage for
// users who are not, and the message and announcement archives.
#include "server/messaging/uSrvMessages.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "common/uFields.h"
#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

namespace {

// Font name and style are kept in VARCHAR(100) columns of the archive and offline tables;
// a longer value would make the insert fail and the message be lost.
constexpr size_t MaxFontFieldLength = 100;

constexpr const char* NoSuchUserText = "No such user:";
constexpr const char* MessageStoredText = "%s is offline. Your message will be delivered when user comes online.";
constexpr const char* MessageNotStoredText = "%s is offline. Please send this message again when user comes online.";
constexpr const char* VoiceStoredText = "%s is offline. Your voice message will be delivered when user comes online.";
constexpr const char* VoiceNotStoredText =
    "%s is offline. Please send this voice message again when user comes online.";
constexpr const char* VoiceTooLongText = "Your voice message to %s was not sent: it is longer than 30 seconds.";

// A message refused because too much waits for its receiver: the sender is told once for a
// spell of refusals, so the text speaks of the ones after it too.
std::string NotDeliveredText(std::string_view receiver) {
  return std::string(receiver) + " has too much waiting to be read: your message was not delivered, and the next ones " +
         "will not be either until " + std::string(receiver) + " has read more. Please send them again later.";
}

// A client records 30 seconds at most (1625 bytes of GSM a second) and plays no more: 48,750
// bytes, 65,000 characters of Base64. A longer recording is neither passed on nor stored.
constexpr size_t MaxVoiceDataCharacters = 65000;

// The Base64 characters of a recording's text; line breaks and other white space, which
// encoders may put in, carry nothing.
size_t VoiceDataCharacters(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return c != ' ' && c != '\r' && c != '\n' && c != '\t'; }));
}

std::string FormatName(const char* pattern, std::string_view name) {
  std::string text(pattern);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  const int r = strncasecmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (r != 0) return r;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Font name and style cut to their columns.
TFontText Stored(TFontText font) {
  font.FontName = LimitText(font.FontName, MaxFontFieldLength);
  font.FontStyle = LimitText(font.FontStyle, MaxFontFieldLength);
  return font;
}

// A receiving client reads an empty body or recording as a null value and fails on it, so
// such a request is not passed on, stored or archived; the sender stays connected.
void DropEmpty(const TIMUser& sender, const char* what) {
  WriteLog(TLogLevel::llWarn, std::string("Empty ") + what + " from " + sender.UserName + " dropped.");
}

}  // namespace

// ---- Receiver lists ----

std::vector<std::string> SplitReceivers(std::string_view Receivers) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t i = 0; i <= Receivers.size(); ++i) {
    if (i < Receivers.size() && Receivers[i] != ',' && Receivers[i] != ';') continue;
    const std::string entry = TrimText(Receivers.substr(start, i - start));
    if (!entry.empty()) entries.emplace_back(entry);
    start = i + 1;
  }
  return entries;
}

bool AddReceiver(std::vector<std::string>& List, std::string Name) {
  const auto it = std::lower_bound(List.begin(), List.end(), Name,
                                   [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  if (it != List.end() && CompareNoCase(*it, Name) == 0) return false;
  List.insert(it, std::move(Name));
  return true;
}

void ExpandReceivers(std::string_view Receivers, std::vector<std::string>& List) {
  for (std::string& entry : SplitReceivers(Receivers)) {
    if (entry.back() != '*') {
      AddReceiver(List, std::move(entry));
      continue;
    }
    const std::string department = TrimText(std::string_view(entry).substr(0, entry.size() - 1));
    if (department.empty()) continue;
    auto rows = OpenDataSet(SQLSelectDepartmentUserNames, {{"depName", department}});
    for (; !rows->Eof(); rows->Next()) AddReceiver(List, rows->FieldByName("usrUserName").AsString());
  }
}

std::string ReceiversText(const std::vector<std::string>& List) {
  std::string text;
  for (size_t i = 0; i < List.size(); ++i) {
    const std::string& name = List[i];
    if (i > 0) text += ',';
    const bool quote = name.empty() || std::any_of(name.begin(), name.end(),
                                                   [](unsigned char c) { return c <= ' ' || c == ',' || c == '"'; });
    if (!quote) {
      text += name;
      continue;
    }
    text += '"';
    for (char c : name) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

// ---- Offline store ----

namespace {
// The columns a message row shares with the message archive; Prefix is the table's.
TSQLParams MessageRow(const std::string& Prefix, TDateTime Date, int32_t SenderID, int32_t ReceiverID,
                      const TFontText& Text) {
  return {{Prefix + "Date", SQLTimestamp(Date)},  {Prefix + "UserID", SenderID},
          {Prefix + "ContactID", ReceiverID},     {Prefix + "FontName", Text.FontName},
          {Prefix + "FontSize", Text.FontSize},   {Prefix + "FontColor", Text.FontColor},
          {Prefix + "FontStyle", Text.FontStyle}, {Prefix + "Body", Text.Body}};
}
}  // namespace

TSQLStatement OfflineMessageRow(TDateTime Date, int32_t SenderID, int32_t ReceiverID, const TFontText& Text) {
  return {SQLInsertMessageOffline, MessageRow("mso", Date, SenderID, ReceiverID, Text)};
}

TSQLStatement OfflineAnnouncementRow(TDateTime Date, int32_t SenderID, int32_t ReceiverID, const std::string& Subject,
                                     const TFontText& Text) {
  return {SQLInsertAnnouncementOffline, {{"anoDate", SQLTimestamp(Date)},
                                         {"anoUserID", SenderID},
                                         {"anoContactID", ReceiverID},
                                         {"anoFontName", Text.FontName},
                                         {"anoFontSize", Text.FontSize},
                                         {"anoFontColor", Text.FontColor},
                                         {"anoFontStyle", Text.FontStyle},
                                         {"anoSubject", Subject},
                                         {"anoBody", Text.Body}}};
}

TSQLStatement OfflineVoiceMessageRow(TDateTime Date, int32_t SenderID, int32_t ReceiverID, const std::string& VoiceData) {
  return {SQLInsertVoiceMessageOffline, {{"vmoDate", SQLTimestamp(Date)},
                                         {"vmoUserID", SenderID},
                                         {"vmoContactID", ReceiverID},
                                         {"vmoData", VoiceData}}};
}

// ---- Rows on their way to the offline store ----

namespace {

// Offline rows posted and not yet committed, by receiver. A row is counted from before its
// receiver's live session is looked up until it has committed, so a login that has made its
// session findable and then waits for the count to fall to zero reads every such row from the
// store: a text either finds him online or is in the store when his login reads it.
class TStoring {
 public:
  void Begin(int32_t id) {
    std::lock_guard lock(lock_);
    ++count_[id];
  }
  void End(int32_t id) {
    std::lock_guard lock(lock_);
    const auto it = count_.find(id);
    if (it == count_.end() || --it->second > 0) return;
    count_.erase(it);
    done_.notify_all();
  }
  void Await(int32_t id) {
    std::unique_lock lock(lock_);
    done_.wait(lock, [&] { return !count_.contains(id); });
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  std::unordered_map<int32_t, int> count_;
};

// Never destroyed: the writer's completions may run during the shut-down.
TStoring& Storing() {
  static TStoring* storing = new TStoring;
  return *storing;
}

// Counts one row for a receiver until released to the row's completion (or dropped when the
// text went to him live).
class TStoringMark {
 public:
  explicit TStoringMark(int32_t id) : id_(id) { Storing().Begin(id); }
  ~TStoringMark() {
    if (id_) Storing().End(*id_);
  }
  TStoringMark(const TStoringMark&) = delete;
  TStoringMark& operator=(const TStoringMark&) = delete;
  int32_t Release() {
    const int32_t id = *id_;
    id_.reset();
    return id;
  }

 private:
  std::optional<int32_t> id_;
};

// Posts an offline row whose receiver Storing counts (the count ends with the commit) and
// tells the sender what became of it. The reader goes on with the next request meanwhile; the
// notice keeps its place among the connection's replies and goes out only once the row has
// committed, so every message a sender was told about survives a crash.
void StoreWithNotice(TdmSrvMessenger& Messenger, const TIdContext& AContext, TSQLStatement Row, TStoringMark& Mark,
                     std::string Stored, std::string NotStored) {
  const TReplyPtr reply = Messenger.ReserveReply(AContext);
  const int32_t receiverID = Mark.Release();
  TDataWriterDone done = [&Messenger, reply, receiverID, stored = Stored, notStored = NotStored](
                             std::exception_ptr error) {
    Storing().End(receiverID);
    std::string notice;
    try {
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          WriteLog(TLogLevel::llError, std::string("An offline message could not be stored: ") + e.what());
        } catch (...) {
          WriteLog(TLogLevel::llError, "An offline message could not be stored.");
        }
      }
      notice = BuildNotification("warning", error ? notStored : stored);
    } catch (...) {
    }
    // Fulfilled whatever happened: the connection's later replies wait for it.
    try {
      Messenger.FulfilReply(reply, std::move(notice));
    } catch (...) {
    }
  };
  try {
    PostSQL(std::move(Row.SQL), std::move(Row.Params), std::move(done));
  } catch (...) {
    // Not posted: the completion will never run.
    Storing().End(receiverID);
    Messenger.FulfilReply(reply, BuildNotification("warning", NotStored));
    throw;
  }
}

}  // namespace

void AwaitOfflineRows(int32_t ReceiverID) { Storing().Await(ReceiverID); }

// ---- Handlers ----

bool TdmSrvMessenger::DeliverMessage(const TIdContext& AContext, std::string_view UserName, const std::string& Text) {
  const auto user = UserOf(AContext);
  switch (RelayToUser(UserName, user->UserName, Text, TOtherKind::Message)) {
    case TRelayResult::Offline:
      return false;
    case TRelayResult::Refused:
      Queue(AContext, BuildNotification("warning", NotDeliveredText(UserName)));
      return true;
    case TRelayResult::Queued:
    case TRelayResult::RefusedAgain:
      return true;
  }
  return true;
}

void TdmSrvMessenger::HandleMessageRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const TMessageRequest request = Read<TMessageRequest>(ARequest);
  const std::string& receiver = request.UserName;
  const TFontText font = Stored(request.Text);
  const auto user = UserOf(AContext);
  if (font.Body.empty()) return DropEmpty(*user, "message");

  const std::optional<int32_t> receiverID = ReceiverID(receiver);
  if (!receiverID) {
    Queue(AContext, BuildNotification("warning", NoSuchUserText + receiver));
    return;
  }
  const TDateTime now = Now();
  // The archive row is the writer's to commit; the message does not wait for it.
  if (Configuration->ArchiveMessages)
    PostSQL(SQLInsertMessageArchive, MessageRow("msa", now, user->UserID, *receiverID, font));

  // Found and queued in one step under the context lock: a receiver who logs out before it
  // takes the offline path below, as if he had been offline all along. Counted as on its way
  // to his store before the look-up: a login that the look-up missed waits for the row.
  TStoringMark storing(*receiverID);
  if (DeliverMessage(AContext, receiver, BuildMessage(user->UserName, now, false, font.FontName, font.FontSize,
                                                    font.FontColor, font.FontStyle, font.Body)))
    return;
  if (Configuration->OfflineMessages) {
    StoreWithNotice(*this, AContext, OfflineMessageRow(now, user->UserID, *receiverID, font), storing,
                    FormatName(MessageStoredText, receiver), FormatName(MessageNotStoredText, receiver));
  } else {
    Queue(AContext, BuildNotification("warning", FormatName(MessageNotStoredText, receiver)));
  }
}

void TdmSrvMessenger::HandleAnnouncementRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const TAnnouncementRequest request = Read<TAnnouncementRequest>(ARequest);
  const std::string& receivers = request.Receivers;
  const bool justOnline = request.JustOnline;
  const std::string& subject = request.Subject;
  const TFontText font = Stored(request.Text);
  const auto user = UserOf(AContext);
  if (font.Body.empty()) return DropEmpty(*user, "announcement");

  std::vector<std::string> list;
  ExpandReceivers(receivers, list);
  const TDateTime now = Now();
  if (Configuration->ArchiveAnnouncements) {
    PostSQL(SQLInsertAnnouncementArchive, {{"anaDate", SQLTimestamp(now)},
                                              {"anaUserID", user->UserID},
                                              {"anaJustOnline", BoolToFlag(justOnline)},
                                              {"anaReceivers", ReceiversText(list)},
                                              {"anaFontName", font.FontName},
                                              {"anaFontSize", font.FontSize},
                                              {"anaFontColor", font.FontColor},
                                              {"anaFontStyle", font.FontStyle},
                                              {"anaSubject", subject},
                                              {"anaBody", font.Body}});
  }

  const std::string text = BuildAnnouncement(user->UserName, now, false, subject, font.FontName, font.FontSize,
                                             font.FontColor, font.FontStyle, font.Body);
  const bool store = !justOnline && Configuration->OfflineAnnouncements;
  std::vector<TSQLStatement> rows;
  for (const std::string& name : list) {
    if (DeliverMessage(AContext, name, text) || !store) continue;
    // One receiver whose row cannot be stored does not cost the others theirs.
    try {
      const std::optional<int32_t> receiverID = ReceiverID(name);
      if (!receiverID) continue;  // names of no user are skipped without a word
      rows.push_back(OfflineAnnouncementRow(now, user->UserID, *receiverID, subject, font));
    } catch (const std::exception& e) {
      WriteLog(TLogLevel::llError, "Announcement for " + name + " could not be stored: " + e.what());
    }
  }
  // One commit for all receivers.
  try {
    WriteSQL(std::move(rows));
  } catch (const std::exception& e) {
    WriteLog(TLogLevel::llError, std::string("Announcement could not be stored for every receiver: ") + e.what());
  }
}

void TdmSrvMessenger::HandleVoiceMessageRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const TVoiceMessageRequest request = Read<TVoiceMessageRequest>(ARequest);
  const std::string& receiver = request.UserName;
  const std::string& voiceData = request.VoiceData;
  const auto user = UserOf(AContext);
  if (voiceData.empty()) return DropEmpty(*user, "voice message");
  if (VoiceDataCharacters(voiceData) > MaxVoiceDataCharacters) {
    Queue(AContext, BuildNotification("warning", FormatName(VoiceTooLongText, receiver)));
    return;
  }

  const TDateTime now = Now();
  // As for messages: a receiver who logs out before the text is queued gets it stored.
  const std::string text = BuildVoiceMessage(user->UserName, now, false, voiceData);
  if (DeliverMessage(AContext, receiver, text)) return;
  if (!Configuration->OfflineVoiceMessages) {
    Queue(AContext, BuildNotification("warning", FormatName(VoiceNotStoredText, receiver)));
    return;
  }
  const std::optional<int32_t> receiverID = ReceiverID(receiver);
  if (!receiverID) {
    Queue(AContext, BuildNotification("warning", NoSuchUserText + receiver));
    return;
  }
  // Counted before the second look: a receiver whose login came in between gets it live.
  TStoringMark storing(*receiverID);
  if (DeliverMessage(AContext, receiver, text)) return;
  StoreWithNotice(*this, AContext, OfflineVoiceMessageRow(now, user->UserID, *receiverID, voiceData), storing,
                  FormatName(VoiceStoredText, receiver), FormatName(VoiceNotStoredText, receiver));
}
