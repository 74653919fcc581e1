/*
 * Rules and text conversions behind the client's dialogs, kept apart from any widget. The Check
 * functions return the warning to show, or an empty string when the input passes, so a caller
 * shows the text only when it is not empty. Receiver lists travel as semicolon-separated text in
 * which a department entry ends in '*'. MakeReceiverList writes that text, and SplitReceivers
 * reads it back lower-cased for the preselection tests. Multi-line profile texts use CR or CRLF
 * breaks on the wire and LF in edit boxes, converted by WireToBoxText and BoxToWireText.
 */
#include "client/core/uDialogRules.h"

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <algorithm>

namespace {

std::string Lower(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

std::string Warn(bool bad, const char* text) { return bad ? text : std::string(); }

}  // namespace

bool AcceptsNameKey(char32_t c) { return c != U'\''; }

bool AcceptsUserNameKey(char32_t c) {
  // Code 8 (backspace) is let through so the box can still be edited.
  return c == 8 || (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

bool AcceptsDigitKey(char32_t c) { return c == 8 || (c >= U'0' && c <= U'9'); }

std::string CheckRoomName(std::string_view name) { return Warn(TrimText(name).empty(), msgEnterRoomName); }
std::string CheckInviteList(std::string_view contacts) {
  return Warn(TrimText(contacts).empty(), msgEnterContactsToInvite);
}
std::string CheckUserName(std::string_view userName) {
  return Warn(TrimText(userName).empty(), msgEnterValidUserName);
}
std::string CheckGroupName(std::string_view groupName) {
  return Warn(TrimText(groupName).empty(), msgEnterValidGroupName);
}
std::string CheckRenameGroup(int groupIndex, std::string_view newName) {
  // A negative index means no group is selected; this is checked before the name, so only one
  // warning comes back.
  if (groupIndex < 0) return msgSelectGroupToRename;
  return CheckGroupName(newName);
}
std::string CheckDeleteGroup(int groupIndex) { return Warn(groupIndex < 0, msgSelectGroupToDelete); }
std::string CheckSearchCondition(const std::vector<std::string>& boxes) {
  // One box with non-blank text is enough; {" ", ""} still warns.
  bool any = std::any_of(boxes.begin(), boxes.end(), [](const std::string& b) { return !TrimText(b).empty(); });
  return Warn(!any, msgEnterSearchCondition);
}
std::string CheckNewPassword(std::string_view newPassword, std::string_view confirmation) {
  // Exact comparison with no trimming, so a trailing blank in one box counts as a mismatch.
  return Warn(newPassword != confirmation, msgNewPasswordDoesNotMatch);
}

std::string RoomTitleFor(std::string_view title) {
  return TrimText(title).empty() ? std::string(msgNoRoomTitle) : std::string(title);
}

std::vector<std::string> SplitReceivers(std::string_view receivers) {
  std::vector<std::string> names;
  size_t start = 0;
  // Running to i == size flushes the last entry, which has no separator after it. For example,
  // "Ann; ,Sales*" gives {"ann", "sales*"}: blank pieces are dropped and commas and semicolons
  // both split.
  for (size_t i = 0; i <= receivers.size(); ++i) {
    if (i == receivers.size() || receivers[i] == ',' || receivers[i] == ';') {
      std::string entry = TrimText(receivers.substr(start, i - start));
      if (!entry.empty()) names.push_back(Lower(entry));
      start = i + 1;
    }
  }
  return names;
}

std::string MakeReceiverList(const std::vector<std::string>& departments, const std::vector<std::string>& users) {
  std::string list;
  // Every entry, the last one included, ends in ';'. SplitReceivers drops the empty piece after
  // it.
  for (const auto& d : departments) list += d + "*;";
  for (const auto& u : users) list += u + ";";
  return list;
}

bool IsDepartmentPreselected(const std::vector<std::string>& preselected, std::string_view department) {
  // The preselected names must be lower-cased as SplitReceivers returns them; the '*' marks the
  // department form of the name.
  return std::find(preselected.begin(), preselected.end(), Lower(department) + "*") != preselected.end();
}

bool IsUserPreselected(const std::vector<std::string>& preselected, std::string_view userName) {
  return std::find(preselected.begin(), preselected.end(), Lower(userName)) != preselected.end();
}

std::string CheckedUsersText(const std::vector<std::string>& checkedInRowOrder) {
  std::string text;
  // Walks backwards, so the last checked row comes first in the text.
  for (auto it = checkedInRowOrder.rbegin(); it != checkedInRowOrder.rend(); ++it) text += *it + ";";
  return text;
}

TSearchView SearchViewFor(TSearchEvent event, int count) {
  switch (event) {
    case TSearchEvent::Started:
      return {msgCancel, 1, msgSearching, "", true};
    case TSearchEvent::Cancelled:
      return {msgSearch, 0, msgSearchCanceled, "", false};
    case TSearchEvent::Finished:
      return {msgSearch, 0, msgSearchFinished, FormatMessageText(msgContactsFound, count), false};
    case TSearchEvent::Reset:
      break;
  }
  // Reset, and any value the switch does not list, gives the idle view.
  return {msgSearch, 0, msgIdle, "", true};
}

// Index 1 and 2 round-trip with "M" and "F"; any other index becomes "", which reads back as 0.
std::string GenderCode(int index) { return index == 1 ? "M" : index == 2 ? "F" : ""; }
int GenderIndex(std::string_view code) { return code == "M" ? 1 : code == "F" ? 2 : 0; }
std::string GenderDisplayText(std::string_view code) {
  return code == "M" ? "Male" : code == "F" ? "Female" : msgNotAvailable;
}

std::string ProfileValueText(std::string_view value) {
  return value.empty() ? std::string(msgNotAvailable) : std::string(value);
}

std::string WireToBoxText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone CR and a CRLF pair each become one LF, and a lone LF is kept: "a\r\nb\rc" gives
    // "a\nb\nc".
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string BoxToWireText(std::string_view text) {
  std::string out;
  // Normalising first keeps an existing CRLF from turning into CR CR LF. Each break comes out as
  // CRLF: "a\nb" gives "a\r\nb".
  for (char c : WireToBoxText(text)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TProfileFields AssembleProfileFields(TProfileFields typed, int genderIndex) {
  typed.Gender = GenderCode(genderIndex);
  typed.BusinessAddress = BoxToWireText(typed.BusinessAddress);
  typed.PersonalAddress = BoxToWireText(typed.PersonalAddress);
  typed.Notes = BoxToWireText(typed.Notes);
  return typed;
}

std::optional<std::string> WebPageUrl(std::string_view text) {
  QString t = QString::fromStdString(TrimText(text));
  if (t.isEmpty() || t == msgNotAvailable) return std::nullopt;
  static const QRegularExpression withAuthority("^([A-Za-z][A-Za-z0-9+.-]*)://");
  static const QRegularExpression withScheme("^([A-Za-z][A-Za-z0-9+.-]*):(?![0-9])");
  auto m = withAuthority.match(t);
  if (m.hasMatch()) {
    QString scheme = m.captured(1).toLower();
    if (scheme != "http" && scheme != "https") return std::nullopt;
  } else if (withScheme.match(t).hasMatch()) {
    return std::nullopt;  // mailto:, javascript:, file: ... are not web pages
  } else {
    t = "http://" + t;
  }
  QUrl url(t, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string MailToUrl(std::string_view email) {
  // Every byte outside the unreserved set is percent-encoded except '@', so "a b@x" gives
  // "mailto:a%20b@x".
  QByteArray encoded = QByteArray::fromStdString(TrimText(email)).toPercentEncoding("@");
  return "mailto:" + encoded.toStdString();
}

TPictureRequest PictureRequestFor(bool dontShowPicture, bool previewHasImage, bool previewIsPlaceholder) {
  // Delete takes precedence; a placeholder preview is treated as having nothing to upload.
  if (dontShowPicture) return TPictureRequest::Delete;
  if (!previewHasImage || previewIsPlaceholder) return TPictureRequest::None;
  return TPictureRequest::Upload;
}

bool IsPictureFileName(std::string_view fileName) {
  auto dot = fileName.rfind('.');
  // A leading dot alone, as in ".png", is not taken as an extension. The extension is compared
  // case-insensitively.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = Lower(fileName.substr(dot));
  return ext == ".bmp" || ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

std::string PictureCaption(std::string_view fileName) {
  auto dot = fileName.rfind('.');
  // Only the last extension is cut: "a.b.png" gives "a.b".
  return std::string(dot == std::string_view::npos ? fileName : fileName.substr(0, dot));
}

std::vector<std::string> ListPictureFiles(const std::string& folder) {
  std::vector<std::string> names;
  QDir dir(QString::fromStdString(folder));
  // Hidden files are included and the order is whatever the file system returns.
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted)) {
    if (IsPictureFileName(name.toStdString())) names.push_back(name.toStdString());
  }
  return names;
}
