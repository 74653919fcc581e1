// Every client request: exact wire bytes for representative values, and every field read back
// the way the server's handlers and the peer listener read it.
#include <gtest/gtest.h>

#include "client/core/uXML.h"
#include "tests/client/core/wire_golden.h"

namespace {

using wire_golden::Accept;
using wire_golden::Bare;
using wire_golden::F;
using wire_golden::Row;
using wire_golden::Session;
using wire_golden::T;
using wire_golden::Texts;

// Fixed time for the addreminder row. Its expected text shows the wire form: four-digit year, then
// two-digit month and day with no separators, a space, then hours, minutes and seconds joined by
// colons, each zero-padded, so hour 9, minute 5 and second 7 become "09:05:07".
const TDateTime kDue = EncodeDateTime(2024, 1, 31, 9, 5, 7);

// Maps a row's texts onto TProfileFields by position, so t must hold 24 entries. The
// updatemyprofile row gives exactly 24, and its field list reads index 0 back from @firstname
// through index 23 from @notes.
TProfileFields ProfileFrom(const Texts& t) {
  // The brace list is positional, so the member order of TProfileFields decides which text lands
  // in which attribute. If two members were swapped, the row's golden line and its index list
  // would no longer match what Build writes.
  return {t[0],  t[1],  t[2],  t[3],  t[4],  t[5],  t[6],  t[7],  t[8],  t[9],  t[10], t[11],
          t[12], t[13], t[14], t[15], t[16], t[17], t[18], t[19], t[20], t[21], t[22], t[23]};
}

// Builds a fresh table of rows on each call, and both tests below walk it. A full row holds the
// element name, a builder that turns the row's texts into a request, the sample texts, the
// expected line, and the reads to check. T(path, i) expects text i back at that path. F(path,
// value) expects a fixed value that the builder supplies itself, such as a number or flag. Paths
// take four forms: "@name" is a root attribute, "child@name" is an attribute of a child,
// "child/body" is nested element text, and a bare "child" is that child's text. Bare, Session and
// Accept are shorthands for requests with no fields or with the common session shapes.
std::vector<Row> Requests() {
  // The expected lines fix several encoding rules. Every line ends in CRLF. In attributes, & < >
  // and " are escaped, CR, LF and tab become &#13; &#10; &#9;, and an apostrophe stays as is. In
  // element text only CR becomes &#13;, while LF stays literal, as in the message body. Booleans
  // are written "True" and "False". An empty child is written self-closing, as <picturedata/>.
  // Non-ASCII text such as Ö, ☃ and 👋 goes through unescaped. Empty attributes are still written
  // rather than left out, as in search and register.
  return {
      Bare("ping"),
      Bare("getdepartmentlist"),
      Bare("getrooms"),
      Bare("CANCELSEARCH"),
      {"register",
       [](const Texts& t) { return Build(TRegisterRequest{t[0], t[1], t[2], t[3], t[4], t[5], t[6]}); },
       {"Sales", "bob", "s3cr&t", "Bob", "Öztürk", "Sales <Lead>", ""},
       "<register department=\"Sales\" username=\"bob\" password=\"s3cr&amp;t\" firstname=\"Bob\" "
       "lastname=\"Öztürk\" jobtitle=\"Sales &lt;Lead&gt;\" email=\"\"/>\r\n",
       {T("@department", 0), T("@username", 1), T("@password", 2), T("@firstname", 3), T("@lastname", 4),
        T("@jobtitle", 5), T("@email", 6)}},
      {"login",
       [](const Texts& t) { return Build(TLoginRequest{t[0], t[1], t[2], t[3]}); },
       {"bob", "pw", "AVAILABLE", "I am available"},
       "<login username=\"bob\" password=\"pw\" status=\"AVAILABLE\" message=\"I am available\"/>\r\n",
       {T("@username", 0), T("@password", 1), T("@status", 2), T("@message", 3)}},
      {"status",
       [](const Texts& t) { return Build(TStatusRequest{t[0], t[1]}); },
       {"BUSY", "In a meeting\r\nback at 3\tpm"},
       "<status status=\"BUSY\" message=\"In a meeting&#13;&#10;back at 3&#9;pm\"/>\r\n",
       {T("@status", 0), T("@message", 1)}},
      {"changepassword",
       [](const Texts& t) { return Build(TChangePasswordRequest{t[0], t[1]}); },
       {"old\"pw'", "new pw"},
       "<changepassword oldpassword=\"old&quot;pw'\" newpassword=\"new pw\"/>\r\n",
       {T("@oldpassword", 0), T("@newpassword", 1)}},
      {"message",
       [](const Texts& t) { return Build(TMessageRequest{t[0], {t[1], 10, -16777208, t[2], t[3]}}); },
       {"alice", "Tahoma", "BU", "Hello\r\nSecond line ☃ <&>"},
       "<message username=\"alice\"><text fontname=\"Tahoma\" fontsize=\"10\" fontcolor=\"-16777208\" "
       "fontstyle=\"BU\"><body>Hello&#13;\r\nSecond line ☃ &lt;&amp;&gt;</body></text></message>\r\n",
       {T("@username", 0), T("text@fontname", 1), F("text@fontsize", "10"), F("text@fontcolor", "-16777208"),
        T("text@fontstyle", 2), T("text/body", 3)}},
      // A nudge in a plain font: the style attribute is present and empty.
      {"message",
       [](const Texts& t) { return Build(TMessageRequest{t[0], {t[1], 8, 0, t[2], t[3]}}); },
       {"alice", "MS Sans Serif", "", "#nudge#"},
       "<message username=\"alice\"><text fontname=\"MS Sans Serif\" fontsize=\"8\" fontcolor=\"0\" "
       "fontstyle=\"\"><body>#nudge#</body></text></message>\r\n",
       {T("@username", 0), T("text@fontname", 1), F("text@fontsize", "8"), F("text@fontcolor", "0"),
        T("text@fontstyle", 2), T("text/body", 3)}},
      {"announcement",
       [](const Texts& t) { return Build(TAnnouncementRequest{t[0], true, t[1], {t[2], 12, 255, t[3], t[4]}}); },
       {"sales*; bob,carol", "Quarterly results", "Arial", "I", "Numbers & <charts>"},
       "<announcement receivers=\"sales*; bob,carol\" justonline=\"True\" subject=\"Quarterly results\">"
       "<text fontname=\"Arial\" fontsize=\"12\" fontcolor=\"255\" fontstyle=\"I\">"
       "<body>Numbers &amp; &lt;charts&gt;</body></text></announcement>\r\n",
       {T("@receivers", 0), F("@justonline", "True"), T("@subject", 1), T("text@fontname", 2),
        F("text@fontsize", "12"), F("text@fontcolor", "255"), T("text@fontstyle", 3), T("text/body", 4)}},
      {"voicemessage",
       [](const Texts& t) { return Build(TVoiceMessageRequest{t[0], t[1]}); },
       {"alice", "UklGRiQAAABXQVZF+/9="},
       "<voicemessage username=\"alice\"><voicedata>UklGRiQAAABXQVZF+/9=</voicedata></voicemessage>\r\n",
       {T("@username", 0), T("voicedata", 1)}},
      {"addcontact",
       [](const Texts& t) { return Build(TAddContactRequest{t[0]}); },
       {"carol"},
       "<addcontact username=\"carol\"/>\r\n",
       {T("@username", 0)}},
      {"removecontact",
       [](const Texts& t) { return Build(TRemoveContact{t[0]}); },
       {"dave"},
       "<removecontact username=\"dave\"/>\r\n",
       {T("@username", 0)}},
      {"getuserprofile",
       [](const Texts& t) { return Build(TGetUserProfileRequest{t[0]}); },
       {"erin"},
       "<getuserprofile username=\"erin\"/>\r\n",
       {T("@username", 0)}},
      {"updatemyprofile",
       [](const Texts& t) { return Build(TUpdateMyProfileRequest{ProfileFrom(t)}); },
       {"Bob", "Builder", "bob@example.com", "M", "7", "11", "1980", "Main St. 1\r\nBuilding B", "Köln", "NRW",
        "ACME", "Engineer", "+49 221 1", "+49 221 2", "+49 170 3", "http://acme.example/?a=1&b=2", "Home 2", "Bonn",
        "NRW", "+49 228 4", "", "+49 171 5", "http://home.example", "Likes <XML>\r\nand tea"},
       "<updatemyprofile firstname=\"Bob\" lastname=\"Builder\" email=\"bob@example.com\" gender=\"M\" "
       "birthday=\"7\" birthmonth=\"11\" birthyear=\"1980\" baddress=\"Main St. 1&#13;&#10;Building B\" "
       "bcity=\"Köln\" bstate=\"NRW\" bcompany=\"ACME\" btitle=\"Engineer\" bphone=\"+49 221 1\" "
       "bfax=\"+49 221 2\" bmobile=\"+49 170 3\" bweb=\"http://acme.example/?a=1&amp;b=2\" paddress=\"Home 2\" "
       "pcity=\"Bonn\" pstate=\"NRW\" pphone=\"+49 228 4\" pfax=\"\" pmobile=\"+49 171 5\" pweb=\"http://home.example\" "
       "notes=\"Likes &lt;XML&gt;&#13;&#10;and tea\"/>\r\n",
       {T("@firstname", 0),  T("@lastname", 1), T("@email", 2),   T("@gender", 3),    T("@birthday", 4),
        T("@birthmonth", 5), T("@birthyear", 6), T("@baddress", 7), T("@bcity", 8),     T("@bstate", 9),
        T("@bcompany", 10),  T("@btitle", 11),  T("@bphone", 12),  T("@bfax", 13),      T("@bmobile", 14),
        T("@bweb", 15),      T("@paddress", 16), T("@pcity", 17),  T("@pstate", 18),    T("@pphone", 19),
        T("@pfax", 20),      T("@pmobile", 21), T("@pweb", 22),    T("@notes", 23)}},
      // Only a last name: the other conditions travel as empty attributes.
      {"search",
       [](const Texts& t) { return Build(TSearchRequest{t[0], t[1], t[2], t[3], t[4], t[5]}); },
       {"", "", "Smith", "", "", ""},
       "<search username=\"\" firstname=\"\" lastname=\"Smith\" department=\"\" jobtitle=\"\" email=\"\"/>\r\n",
       {T("@username", 0), T("@firstname", 1), T("@lastname", 2), T("@department", 3), T("@jobtitle", 4),
        T("@email", 5)}},
      {"addreminder",
       [](const Texts& t) { return Build(TAddReminderRequest{kDue, t[0]}); },
       {"Call Ünal"},
       "<addreminder datetime=\"20240131 09:05:07\" text=\"Call Ünal\"/>\r\n",
       {F("@datetime", "20240131 09:05:07"), T("@text", 0)}},
      {"deletereminder",
       [](const Texts&) { return Build(TDeleteReminder{2147483647}); },
       {},
       "<deletereminder id=\"2147483647\"/>\r\n",
       {F("@id", "2147483647")}},
      // A hidden room.
      {"createroom",
       [](const Texts& t) { return Build(TCreateRoomRequest{t[0], t[1], false}); },
       {"lobby", "Morning stand-up"},
       "<createroom roomname=\"lobby\" roomtitle=\"Morning stand-up\" roomvisible=\"False\"/>\r\n",
       {T("@roomname", 0), T("@roomtitle", 1), F("@roomvisible", "False")}},
      {"joinroom",
       [](const Texts& t) { return Build(TJoinRoomRequest{t[0]}); },
       {"lobby"},
       "<joinroom roomname=\"lobby\"/>\r\n",
       {T("@roomname", 0)}},
      {"leaveroom",
       [](const Texts& t) { return Build(TLeaveRoomRequest{t[0]}); },
       {"lobby"},
       "<leaveroom roomname=\"lobby\"/>\r\n",
       {T("@roomname", 0)}},
      {"invitetoroom",
       [](const Texts& t) { return Build(TInviteToRoomRequest{t[0], t[1]}); },
       {"lobby", "bob;carol"},
       "<invitetoroom roomname=\"lobby\" receivers=\"bob;carol\"/>\r\n",
       {T("@roomname", 0), T("@receivers", 1)}},
      {"roommessage",
       [](const Texts& t) { return Build(TRoomMessageRequest{t[0], t[1]}); },
       {"lobby", "Hi all\r\n:) 👋"},
       "<roommessage roomname=\"lobby\" body=\"Hi all&#13;&#10;:) 👋\"/>\r\n",
       {T("@roomname", 0), T("@body", 1)}},
      {"getpicture",
       [](const Texts& t) { return Build(TGetPictureRequest{t[0]}); },
       {"alice"},
       "<getpicture username=\"alice\"/>\r\n",
       {T("@username", 0)}},
      {"updatepicture",
       [](const Texts& t) { return Build(TUpdatePictureRequest{false, t[0]}); },
       {"/9j/4AAQSkZJRg=="},
       "<updatepicture delete=\"False\"><picturedata>/9j/4AAQSkZJRg==</picturedata></updatepicture>\r\n",
       {F("@delete", "False"), T("picturedata", 0)}},
      // Removing the picture: an empty child is still written.
      {"updatepicture",
       [](const Texts& t) { return Build(TUpdatePictureRequest{true, t[0]}); },
       {""},
       "<updatepicture delete=\"True\"><picturedata/></updatepicture>\r\n",
       {F("@delete", "True"), T("picturedata", 0)}},
      {"creategroup",
       [](const Texts& t) { return Build(TCreateGroupRequest{t[0]}); },
       {"Friends"},
       "<creategroup groupname=\"Friends\"/>\r\n",
       {T("@groupname", 0)}},
      {"deletegroup",
       [](const Texts&) { return Build(TDeleteGroup{0}); },
       {},
       "<deletegroup groupid=\"0\"/>\r\n",
       {F("@groupid", "0")}},
      {"renamegroup",
       [](const Texts& t) { return Build(TRenameGroup{7, t[0]}); },
       {"Family"},
       "<renamegroup groupid=\"7\" newgroupname=\"Family\"/>\r\n",
       {F("@groupid", "7"), T("@newgroupname", 0)}},
      // Back to the default group 0.
      {"setgroup",
       [](const Texts& t) { return Build(TSetGroup{t[0], 0}); },
       {"bob"},
       "<setgroup username=\"bob\" groupid=\"0\"/>\r\n",
       {T("@username", 0), F("@groupid", "0")}},
      {"file",
       [](const Texts& t) { return Build(TFile{t[0], t[1], t[2], t[3]}); },
       {"123456789", "alice", "Bericht Q1 (final).pdf", "5368709120"},
       "<file sessionid=\"123456789\" username=\"alice\" filename=\"Bericht Q1 (final).pdf\" "
       "filesize=\"5368709120\"/>\r\n",
       {T("@sessionid", 0), T("@username", 1), T("@filename", 2), T("@filesize", 3)}},
      Accept<TAcceptFile>("acceptfile"),
      Session<TRejectFile>("rejectfile"),
      Session<TRDS>("rds"),
      Accept<TAcceptRDS>("acceptRDS"),
      Session<TRejectRDS>("rejectRDS"),
      Session<TWebcam>("webcam"),
      Accept<TAcceptWebcam>("acceptWebcam"),
      Session<TRejectWebcam>("rejectWebcam"),
      Session<TVoiceChat>("voicechat"),
      Accept<TAcceptVoiceChat>("acceptvoicechat"),
      Session<TRejectVoiceChat>("rejectvoicechat"),
      Session("screenshot", BuildScreenShotRequest),
      Accept("acceptscreenshot", BuildAcceptScreenShotRequest),
      {"useGateway",
       [](const Texts& t) { return Build(TUseGateway{t[0], true, t[1], t[2]}); },
       {"alice", "987654321", "rds"},
       "<useGateway username=\"alice\" secure=\"True\" sessionid=\"987654321\" content=\"rds\"/>\r\n",
       {T("@username", 0), F("@secure", "True"), T("@sessionid", 1), T("@content", 2)}},
      {"useGateway",
       [](const Texts& t) { return Build(TUseGateway{t[0], false, t[1], t[2]}); },
       {"bob", "100000000", "file"},
       "<useGateway username=\"bob\" secure=\"False\" sessionid=\"100000000\" content=\"file\"/>\r\n",
       {T("@username", 0), F("@secure", "False"), T("@sessionid", 1), T("@content", 2)}},
      {"createGateway",
       [](const Texts& t) { return Build(TCreateGatewayRequest{t[0]}); },
       {"987654321"},
       "<createGateway sessionid=\"987654321\"/>\r\n",
       {T("@sessionid", 0)}},
      {"joinGateway",
       [](const Texts& t) { return Build(TJoinGatewayRequest{t[0]}); },
       {"987654321"},
       "<joinGateway sessionid=\"987654321\"/>\r\n",
       {T("@sessionid", 0)}},
  };
}

// For every row, the builder's output over the row's own sample texts is handed to CheckGolden
// together with the expected line. Repeated element names, such as the two message or useGateway
// rows, are checked separately, since each is its own row.
TEST(ClientRequests, ExactBytes) {
  // Rows are checked in table order, and none depends on another, so adding a row only needs its
  // own golden line.
  for (const Row& row : Requests()) wire_golden::CheckGolden(row);
}

// Goes over the same table a second time, with wire_golden deciding which awkward values replace
// the sample texts. The T reads name the path where each text must come back. F fields are not
// drawn from the texts, so their expected values stay as the row gives them.
TEST(ClientRequests, EveryFieldReadsBackWithAwkwardValues) {
  // This test uses the same row list as the exact-bytes test. A new request therefore needs its
  // builder, texts and field paths right for both tests to pass.
  for (const Row& row : Requests()) wire_golden::CheckAllVariants(row);
}

}  // namespace
