// Messages, announcements and voice messages: delivery to users online now, storage for
// users who are not, and the message and announcement archives.
#include "server/messaging/uSrvMessages.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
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

std::string FormatName(const char* pattern, std::string_view name) {
  std::string text(pattern);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  const int r = strncasecmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (r != 0) return r;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// ---- Request fields: a missing one raises, which closes the sender's connection ----

std::string RequiredAttribute(const platform::xml::Element& e, const char* name) {
  auto v = e.FindAttribute(name);
  if (!v) throw std::runtime_error(std::string("Missing attribute: ") + name);
  return *v;
}

platform::xml::Element RequiredChild(const platform::xml::Element& e, const char* name) {
  platform::xml::Element c = e.Child(name);
  if (!c) throw std::runtime_error(std::string("Missing element: ") + name);
  return c;
}

int32_t IntegerField(const std::string& text) {
  const std::string_view t = Trim(text);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

bool BooleanField(const std::string& text) {
  const std::string_view t = Trim(text);
  if (CompareNoCase(t, "True") == 0) return true;
  if (CompareNoCase(t, "False") == 0) return false;
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw EConvertError("'" + text + "' is not a valid boolean value");
  return number != 0;
}

// The "text" child of message and announcement: the sender's font and the body.
struct TFontText {
  std::string FontName;
  int32_t FontSize = 0;
  int32_t FontColor = 0;
  std::string FontStyle;
  std::string Body;
};

TFontText ReadFontText(const TXMLMessage& request) {
  const platform::xml::Element text = RequiredChild(request.Root(), "text");
  TFontText f;
  f.FontName = LimitText(RequiredAttribute(text, "fontname"), MaxFontFieldLength);
  f.FontSize = IntegerField(RequiredAttribute(text, "fontsize"));
  f.FontColor = IntegerField(RequiredAttribute(text, "fontcolor"));
  f.FontStyle = LimitText(RequiredAttribute(text, "fontstyle"), MaxFontFieldLength);
  f.Body = RequiredChild(text, "body").Text();
  return f;
}

// A receiving client reads an empty body or recording as a null value and fails on it, so
// such a request is not passed on, stored or archived; the sender stays connected.
void DropEmpty(const TIMUser& sender, const char* what) {
  WriteLog(TLogLevel::llWarn, std::string("Empty ") + what + " from " + sender.UserName + " dropped.");
}

// The receiver's user id (statement 8), or nothing when no user has that name.
std::optional<int32_t> FindReceiverID(const std::string& name) {
  auto row = OpenDataSet(SQLSelectUserWithDepartment, {{"usrUserName", name}});
  if (row->Eof()) return std::nullopt;
  const int32_t id = row->FieldByName("usrID").AsInteger();
  FreeDataSet(row);
  return id;
}

}  // namespace

// ---- Receiver lists ----

std::vector<std::string> SplitReceivers(std::string_view Receivers) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t i = 0; i <= Receivers.size(); ++i) {
    if (i < Receivers.size() && Receivers[i] != ',' && Receivers[i] != ';') continue;
    const std::string_view entry = Trim(Receivers.substr(start, i - start));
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
    const std::string department(Trim(std::string_view(entry).substr(0, entry.size() - 1)));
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

// ---- Handlers ----

void TdmSrvMessenger::HandleMessageRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const std::string receiver = RequiredAttribute(ARequest.Root(), "username");
  const TFontText font = ReadFontText(ARequest);
  const auto user = UserOf(AContext);
  if (!user || !user->LoggedIn) return;
  if (font.Body.empty()) return DropEmpty(*user, "message");

  const std::optional<int32_t> receiverID = FindReceiverID(receiver);
  if (!receiverID) {
    Queue(AContext, BuildNotification("warning", NoSuchUserText + receiver));
    return;
  }
  const TDateTime now = Now();
  auto row = [&](const char* prefix) {
    const std::string p(prefix);
    return TSQLParams{{p + "Date", SQLTimestamp(now)},   {p + "UserID", user->UserID},
                      {p + "ContactID", *receiverID},    {p + "FontName", font.FontName},
                      {p + "FontSize", font.FontSize},   {p + "FontColor", font.FontColor},
                      {p + "FontStyle", font.FontStyle}, {p + "Body", font.Body}};
  };
  if (Configuration->ArchiveMessages) ExecuteSQL(SQLInsertMessageArchive, row("msa"));

  // Found and queued in one step under the context lock: a receiver who logs out before it
  // takes the offline path below, as if he had been offline all along.
  if (SendToUser(receiver, BuildMessage(user->UserName, now, false, font.FontName, font.FontSize, font.FontColor,
                                        font.FontStyle, font.Body)))
    return;
  if (Configuration->OfflineMessages) {
    ExecuteSQL(SQLInsertMessageOffline, row("mso"));
    Queue(AContext, BuildNotification("warning", FormatName(MessageStoredText, receiver)));
  } else {
    Queue(AContext, BuildNotification("warning", FormatName(MessageNotStoredText, receiver)));
  }
}

void TdmSrvMessenger::HandleAnnouncementRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const platform::xml::Element root = ARequest.Root();
  const std::string receivers = RequiredAttribute(root, "receivers");
  const bool justOnline = BooleanField(RequiredAttribute(root, "justonline"));
  const std::string subject = RequiredAttribute(root, "subject");
  const TFontText font = ReadFontText(ARequest);
  const auto user = UserOf(AContext);
  if (!user || !user->LoggedIn) return;
  if (font.Body.empty()) return DropEmpty(*user, "announcement");

  std::vector<std::string> list;
  ExpandReceivers(receivers, list);
  const TDateTime now = Now();
  if (Configuration->ArchiveAnnouncements) {
    ExecuteSQL(SQLInsertAnnouncementArchive, {{"anaDate", SQLTimestamp(now)},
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
  for (const std::string& name : list) {
    if (SendToUser(name, text) || !store) continue;
    // One receiver whose row cannot be stored does not cost the others theirs.
    try {
      const std::optional<int32_t> receiverID = FindReceiverID(name);
      if (!receiverID) continue;  // names of no user are skipped without a word
      ExecuteSQL(SQLInsertAnnouncementOffline, {{"anoDate", SQLTimestamp(now)},
                                                {"anoUserID", user->UserID},
                                                {"anoContactID", *receiverID},
                                                {"anoFontName", font.FontName},
                                                {"anoFontSize", font.FontSize},
                                                {"anoFontColor", font.FontColor},
                                                {"anoFontStyle", font.FontStyle},
                                                {"anoSubject", subject},
                                                {"anoBody", font.Body}});
    } catch (const std::exception& e) {
      WriteLog(TLogLevel::llError, "Announcement for " + name + " could not be stored: " + e.what());
    }
  }
}

void TdmSrvMessenger::HandleVoiceMessageRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const platform::xml::Element root = ARequest.Root();
  const std::string receiver = RequiredAttribute(root, "username");
  const std::string voiceData = RequiredChild(root, "voicedata").Text();
  const auto user = UserOf(AContext);
  if (!user || !user->LoggedIn) return;
  if (voiceData.empty()) return DropEmpty(*user, "voice message");

  const TDateTime now = Now();
  // As for messages: a receiver who logs out before the text is queued gets it stored.
  if (SendToUser(receiver, BuildVoiceMessage(user->UserName, now, false, voiceData))) return;
  if (!Configuration->OfflineVoiceMessages) {
    Queue(AContext, BuildNotification("warning", FormatName(VoiceNotStoredText, receiver)));
    return;
  }
  const std::optional<int32_t> receiverID = FindReceiverID(receiver);
  if (!receiverID) {
    Queue(AContext, BuildNotification("warning", NoSuchUserText + receiver));
    return;
  }
  ExecuteSQL(SQLInsertVoiceMessageOffline, {{"vmoDate", SQLTimestamp(now)},
                                            {"vmoUserID", user->UserID},
                                            {"vmoContactID", *receiverID},
                                            {"vmoData", voiceData}});
  Queue(AContext, BuildNotification("warning", FormatName(VoiceStoredText, receiver)));
}
