// Every server message that carries fields: exact wire bytes for representative values, and
// every field read back the way the client reads it.
#include <gtest/gtest.h>

#include "server/messaging/uXML.h"
#include "tests/common/wire_golden.h"

namespace {

using wire_golden::Accept;
using wire_golden::Bare;
using wire_golden::F;
using wire_golden::Row;
using wire_golden::Session;
using wire_golden::T;
using wire_golden::Texts;

// The timestamp every message, announcement and voice message row is built with. Its single-digit
// hour, minute and second show the zero padding in the "yyyymmdd hh:nn:ss" form the expected bytes
// use, and the two-digit day shows the date has no separators.
const TDateTime kSent = EncodeDateTime(2024, 1, 31, 9, 5, 7);
// The due time of the reminder rows. It falls in the last minute of its day, so the expected text
// shows a two-digit hour and minute and a seconds field of "00".
const TDateTime kDue = EncodeDateTime(2031, 12, 1, 23, 59, 0);

// Each Row holds the root name, a builder that takes the row's texts, those texts, the exact bytes
// expected, and the field list. In that list T ties a path to an index in the texts and F ties it
// to a fixed string; numbers, flags and dates appear only through F because they are not drawn
// from the texts. A path such as "@version" names an attribute of the root, "text@fontname" an
// attribute of a child, and "text/body" or "voicedata" a child's content. Rows with no texts, such
// as deletereminder, carry only F fields. The expected bytes show the escaping: &, quotes, < and >
// become entities, CR LF inside an attribute becomes &#13;&#10;, and the apostrophe and non-ASCII
// letters stay as they are. Every message ends in CR LF. Extreme ints are tested too: 2147483647,
// and -2147483647 - 1, written that way because 2147483648 does not fit in an int literal, which
// gives "-2147483648" on the wire.
std::vector<Row> Messages() {
  return {
      // A default configuration: every flag on, the secure and gateway ports at their defaults.
      {"VarnoltEnterpriseMessenger",
       [](const Texts& t) {
         // These positional values follow the struct's member order: version, protocol version,
         // then secure-messenger flag, port and required flag, gateway flag and port, and
         // secure-gateway flag, port and required flag. The attributes in the expected bytes come
         // out in that same order. Every flag here is true, so this row alone could not tell two
         // flags apart.
         return BuildServerInfo({t[0], t[1], true, 4993, true, true, 4994, true, 4995, true});
       },
       {"2.1", "2.1"},
       "<VarnoltEnterpriseMessenger version=\"2.1\" protocolVersion=\"2.1\" secureMessengerEnabled=\"True\" "
       "secureMessengerPort=\"4993\" secureMessengerRequired=\"True\" gatewayEnabled=\"True\" gatewayPort=\"4994\" "
       "secureGatewayEnabled=\"True\" secureGatewayPort=\"4995\" secureGatewayRequired=\"True\"/>\r\n",
       {T("@version", 0), T("@protocolVersion", 1), F("@secureMessengerEnabled", "True"),
        F("@secureMessengerPort", "4993"), F("@secureMessengerRequired", "True"), F("@gatewayEnabled", "True"),
        F("@gatewayPort", "4994"), F("@secureGatewayEnabled", "True"), F("@secureGatewayPort", "4995"),
        F("@secureGatewayRequired", "True")}},
      // Each flag and port in its own place: a swap would show.
      {"VarnoltEnterpriseMessenger",
       [](const Texts& t) {
         // Each port has a distinct value, and the flags alternate so that no two neighbouring
         // flags match. If the builder wrote one member into another's attribute, the bytes would
         // differ. Designated initializers must follow declaration order in C++20, so this row
         // compiles only while the members keep the order listed here.
         return BuildServerInfo({.Version = t[0],
                                 .ProtocolVersion = t[1],
                                 .SecureMessengerEnabled = false,
                                 .SecureMessengerPort = 14993,
                                 .SecureMessengerRequired = true,
                                 .GatewayEnabled = false,
                                 .GatewayPort = 24994,
                                 .SecureGatewayEnabled = true,
                                 .SecureGatewayPort = 34995,
                                 .SecureGatewayRequired = false});
       },
       {"2.1", "2.1"},
       "<VarnoltEnterpriseMessenger version=\"2.1\" protocolVersion=\"2.1\" secureMessengerEnabled=\"False\" "
       "secureMessengerPort=\"14993\" secureMessengerRequired=\"True\" gatewayEnabled=\"False\" "
       "gatewayPort=\"24994\" secureGatewayEnabled=\"True\" secureGatewayPort=\"34995\" "
       "secureGatewayRequired=\"False\"/>\r\n",
       {T("@version", 0), T("@protocolVersion", 1), F("@secureMessengerEnabled", "False"),
        F("@secureMessengerPort", "14993"), F("@secureMessengerRequired", "True"), F("@gatewayEnabled", "False"),
        F("@gatewayPort", "24994"), F("@secureGatewayEnabled", "True"), F("@secureGatewayPort", "34995"),
        F("@secureGatewayRequired", "False")}},
      {"loginok",
       [](const Texts& t) { return BuildLoginOk(t[0], t[1], t[2], t[3], t[4], t[5]); },
       {"bob", "R&D", "Bob", "Öztürk", "bob@example.com", ""},
       "<loginok username=\"bob\" department=\"R&amp;D\" firstname=\"Bob\" lastname=\"Öztürk\" "
       "email=\"bob@example.com\" jobtitle=\"\"/>\r\n",
       {T("@username", 0), T("@department", 1), T("@firstname", 2), T("@lastname", 3), T("@email", 4),
        T("@jobtitle", 5)}},
      {"loginfailed",
       [](const Texts& t) { return BuildLoginFailed(t[0]); },
       {"password"},
       "<loginfailed reason=\"password\"/>\r\n",
       {T("@reason", 0)}},
      {"registerok",
       [](const Texts& t) { return BuildRegisterOk(t[0]); },
       {"carol"},
       "<registerok username=\"carol\"/>\r\n",
       {T("@username", 0)}},
      {"registerfailed",
       [](const Texts& t) { return BuildRegisterFailed(t[0]); },
       {"User name \"carol\" is already in use."},
       "<registerfailed reason=\"User name &quot;carol&quot; is already in use.\"/>\r\n",
       {T("@reason", 0)}},
      Bare("pong"),
      {"status",
       [](const Texts& t) { return BuildStatus(t[0], t[1], t[2]); },
       {"alice", "BUSY", "In a meeting\r\nuntil 3"},
       "<status username=\"alice\" status=\"BUSY\" message=\"In a meeting&#13;&#10;until 3\"/>\r\n",
       {T("@username", 0), T("@status", 1), T("@message", 2)}},
      // The notice sent when a user disconnects carries an empty message.
      {"status",
       [](const Texts& t) { return BuildStatus(t[0], t[1], t[2]); },
       {"alice", "OFFLINE", ""},
       "<status username=\"alice\" status=\"OFFLINE\" message=\"\"/>\r\n",
       {T("@username", 0), T("@status", 1), T("@message", 2)}},
      {"addcontact",
       [](const Texts& t) { return BuildAddContact(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]); },
       {"dave", "Sales", "Rep", "Dave", "Ünal", "dave@example.com", "0", "AWAY"},
       "<addcontact username=\"dave\" department=\"Sales\" jobtitle=\"Rep\" firstname=\"Dave\" lastname=\"Ünal\" "
       "email=\"dave@example.com\" groupid=\"0\" status=\"AWAY\"/>\r\n",
       {T("@username", 0), T("@department", 1), T("@jobtitle", 2), T("@firstname", 3), T("@lastname", 4),
        T("@email", 5), T("@groupid", 6), T("@status", 7)}},
      {"removecontact",
       [](const Texts& t) { return BuildRemoveContact(t[0]); },
       {"dave"},
       "<removecontact username=\"dave\"/>\r\n",
       {T("@username", 0)}},
      {"updatecontact",
       [](const Texts& t) { return BuildUpdateContact(t[0], t[1], t[2], t[3], t[4]); },
       {"erin", "Erin", "O'Neil", "erin@example.com", "Head <of> Sales"},
       "<updatecontact username=\"erin\" firstname=\"Erin\" lastname=\"O'Neil\" email=\"erin@example.com\" "
       "jobtitle=\"Head &lt;of&gt; Sales\"/>\r\n",
       {T("@username", 0), T("@firstname", 1), T("@lastname", 2), T("@email", 3), T("@jobtitle", 4)}},
      {"message",
       [](const Texts& t) { return BuildMessage(t[0], kSent, false, t[1], 10, -16777208, t[2], t[3]); },
       {"alice", "Tahoma", "BU", "1 < 2 & 3\r\nSecond line ☃"},
       "<message username=\"alice\" datetime=\"20240131 09:05:07\" offline=\"False\"><text fontname=\"Tahoma\" "
       "fontsize=\"10\" fontcolor=\"-16777208\" fontstyle=\"BU\"><body>1 &lt; 2 &amp; 3&#13;\r\nSecond line ☃"
       "</body></text></message>\r\n",
       {T("@username", 0), F("@datetime", "20240131 09:05:07"), F("@offline", "False"), T("text@fontname", 1),
        F("text@fontsize", "10"), F("text@fontcolor", "-16777208"), T("text@fontstyle", 2), T("text/body", 3)}},
      // Delivered from the offline store, plain font.
      {"message",
       [](const Texts& t) { return BuildMessage(t[0], kSent, true, t[1], 8, 0, t[2], t[3]); },
       {"alice", "MS Sans Serif", "", "#nudge#"},
       "<message username=\"alice\" datetime=\"20240131 09:05:07\" offline=\"True\"><text "
       "fontname=\"MS Sans Serif\" fontsize=\"8\" fontcolor=\"0\" fontstyle=\"\"><body>#nudge#</body></text>"
       "</message>\r\n",
       {T("@username", 0), F("@datetime", "20240131 09:05:07"), F("@offline", "True"), T("text@fontname", 1),
        F("text@fontsize", "8"), F("text@fontcolor", "0"), T("text@fontstyle", 2), T("text/body", 3)}},
      {"announcement",
       [](const Texts& t) { return BuildAnnouncement(t[0], kSent, true, t[1], t[2], 12, 255, t[3], t[4]); },
       {"Admin", "Maintenance tonight", "Arial", "I", "Servers go down at 22:00.\r\nSave your work."},
       "<announcement username=\"Admin\" datetime=\"20240131 09:05:07\" offline=\"True\" "
       "subject=\"Maintenance tonight\"><text fontname=\"Arial\" fontsize=\"12\" fontcolor=\"255\" "
       "fontstyle=\"I\"><body>Servers go down at 22:00.&#13;\r\nSave your work.</body></text></announcement>\r\n",
       {T("@username", 0), F("@datetime", "20240131 09:05:07"), F("@offline", "True"), T("@subject", 1),
        T("text@fontname", 2), F("text@fontsize", "12"), F("text@fontcolor", "255"), T("text@fontstyle", 3),
        T("text/body", 4)}},
      {"voicemessage",
       [](const Texts& t) { return BuildVoiceMessage(t[0], kSent, false, t[1]); },
       {"alice", "UklGRiQAAABXQVZF+/9="},
       "<voicemessage username=\"alice\" datetime=\"20240131 09:05:07\" offline=\"False\">"
       "<voicedata>UklGRiQAAABXQVZF+/9=</voicedata></voicemessage>\r\n",
       {T("@username", 0), F("@datetime", "20240131 09:05:07"), F("@offline", "False"), T("voicedata", 1)}},
      {"reminder",
       [](const Texts& t) { return BuildReminder(kDue, t[0]); },
       {"Call Ünal"},
       "<reminder datetime=\"20311201 23:59:00\" text=\"Call Ünal\"/>\r\n",
       {F("@datetime", "20311201 23:59:00"), T("@text", 0)}},
      {"addreminder",
       [](const Texts& t) { return BuildAddReminder(2147483647, kDue, t[0]); },
       {"Budget review"},
       "<addreminder id=\"2147483647\" datetime=\"20311201 23:59:00\" text=\"Budget review\"/>\r\n",
       {F("@id", "2147483647"), F("@datetime", "20311201 23:59:00"), T("@text", 0)}},
      {"deletereminder",
       [](const Texts&) { return BuildDeleteReminder(17); },
       {},
       "<deletereminder id=\"17\"/>\r\n",
       {F("@id", "17")}},
      {"notification",
       [](const Texts& t) { return BuildNotification(t[0], t[1]); },
       {"information", "Welcome to Varnolt Enterprise Messenger Network"},
       "<notification type=\"information\" message=\"Welcome to Varnolt Enterprise Messenger Network\"/>\r\n",
       {T("@type", 0), T("@message", 1)}},
      Bare("startsearch"),
      Bare("cancelsearch"),
      {"searchresult",
       [](const Texts& t) { return BuildSearchResult(t[0], t[1], t[2], t[3], t[4], t[5], t[6]); },
       {"OFFLINE", "frank", "Frank", "Smith", "Support", "", "frank@example.com"},
       "<searchresult status=\"OFFLINE\" username=\"frank\" firstname=\"Frank\" lastname=\"Smith\" "
       "department=\"Support\" jobtitle=\"\" email=\"frank@example.com\"/>\r\n",
       {T("@status", 0), T("@username", 1), T("@firstname", 2), T("@lastname", 3), T("@department", 4),
        T("@jobtitle", 5), T("@email", 6)}},
      // Also what a search whose query failed to run reports.
      {"finishsearch",
       [](const Texts&) { return BuildFinishSearch(0); },
       {},
       "<finishsearch count=\"0\"/>\r\n",
       {F("@count", "0")}},
      {"joinroom",
       [](const Texts& t) { return BuildJoinRoom(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]); },
       {"lobby", "bob", "R&D", "Engineer", "Bob", "Builder", "bob@example.com", "AVAILABLE"},
       "<joinroom roomname=\"lobby\" username=\"bob\" department=\"R&amp;D\" jobtitle=\"Engineer\" "
       "firstname=\"Bob\" lastname=\"Builder\" email=\"bob@example.com\" status=\"AVAILABLE\"/>\r\n",
       {T("@roomname", 0), T("@username", 1), T("@department", 2), T("@jobtitle", 3), T("@firstname", 4),
        T("@lastname", 5), T("@email", 6), T("@status", 7)}},
      {"leaveroom",
       [](const Texts& t) { return BuildLeaveRoom(t[0], t[1]); },
       {"lobby", "bob"},
       "<leaveroom roomname=\"lobby\" username=\"bob\"/>\r\n",
       {T("@roomname", 0), T("@username", 1)}},
      {"roommessage",
       [](const Texts& t) { return BuildRoomMessage(t[0], t[1], t[2]); },
       {"lobby", "bob", "Hi all\r\n:) 👋"},
       "<roommessage roomname=\"lobby\" username=\"bob\" body=\"Hi all&#13;&#10;:) 👋\"/>\r\n",
       {T("@roomname", 0), T("@username", 1), T("@body", 2)}},
      {"invitetoroom",
       [](const Texts& t) { return BuildInviteToRoom(t[0], t[1]); },
       {"lobby", "carol"},
       "<invitetoroom roomname=\"lobby\" username=\"carol\"/>\r\n",
       {T("@roomname", 0), T("@username", 1)}},
      {"picture",
       [](const Texts& t) { return BuildPicture(t[0], false, t[1]); },
       {"alice", "/9j/4AAQSkZJRg=="},
       "<picture username=\"alice\" blank=\"False\"><picturedata>/9j/4AAQSkZJRg==</picturedata></picture>\r\n",
       {T("@username", 0), F("@blank", "False"), T("picturedata", 1)}},
      // A user without a picture: blank, and the child present but empty.
      {"picture",
       [](const Texts& t) { return BuildPicture(t[0], true, t[1]); },
       {"bob", ""},
       "<picture username=\"bob\" blank=\"True\"><picturedata/></picture>\r\n",
       {T("@username", 0), F("@blank", "True"), T("picturedata", 1)}},
      {"pictureupdated",
       [](const Texts& t) { return BuildPictureUpdated(t[0]); },
       {"alice"},
       "<pictureupdated username=\"alice\"/>\r\n",
       {T("@username", 0)}},
      {"creategroup",
       [](const Texts& t) { return BuildCreateGroup(t[0], 12); },
       {"Friends & Family"},
       "<creategroup groupname=\"Friends &amp; Family\" groupid=\"12\"/>\r\n",
       {T("@groupname", 0), F("@groupid", "12")}},
      {"deletegroup",
       [](const Texts&) { return BuildDeleteGroup(12); },
       {},
       "<deletegroup groupid=\"12\"/>\r\n",
       {F("@groupid", "12")}},
      {"renamegroup",
       [](const Texts& t) { return BuildRenameGroup(-2147483647 - 1, t[0]); },
       {"Family"},
       "<renamegroup groupid=\"-2147483648\" newgroupname=\"Family\"/>\r\n",
       {F("@groupid", "-2147483648"), T("@newgroupname", 0)}},
      {"setgroup",
       [](const Texts& t) { return BuildSetGroup(t[0], 0); },
       {"bob"},
       "<setgroup username=\"bob\" groupid=\"0\"/>\r\n",
       {T("@username", 0), F("@groupid", "0")}},
  };
}

// Feeds every row, in table order, to CheckGolden together with the texts that the row itself
// supplies. Messages() is called again for each test, so both tests see the same rows.
TEST(ServerMessages, ExactBytes) {
  for (const Row& row : Messages()) wire_golden::CheckGolden(row);
}

// Runs the same table through CheckAllVariants. The T entries record which index of the texts each
// field carries, and the F entries record the fixed values that no text reaches.
TEST(ServerMessages, EveryFieldReadsBackWithAwkwardValues) {
  for (const Row& row : Messages()) wire_golden::CheckAllVariants(row);
}

}  // namespace
