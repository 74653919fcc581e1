// Every message kind of the protocol, built and read back through its one definition: the
// reader must give back every field the builder was given. Also what a reader does with a
// broken field, and that list documents read their items; and the exact wire bytes of every
// request and of the peer-session elements both programs write, with every field read back
// the way the other side reads it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "common/uProtocol.h"
#include "tests/common/wire_golden.h"

namespace {

// A distinct awkward text per field, so a field left out of a definition or read from the
// wrong attribute shows.
std::string V(int n) { return "v" + std::to_string(n) + " <&\"'> Grüße\r\nzwei "; }
// Whole seconds only: stamps drop milliseconds, so a fraction here would not compare equal after
// reading back.
const TDateTime kWhen = EncodeDateTime(2031, 12, 1, 23, 59, 7);
// Name, size, colour, style and body, the same order the golden rows use. The body also carries
// the '#nudge#' marker, which must read back unchanged like any other text.
const TFontText kFont{V(90), 12, 0x00FF8040, "BU", V(91) + "#nudge#"};
// Gives each of the 24 profile texts its own value, V(100) to V(123), so a builder or reader that
// swaps or drops one profile field breaks equality.
TProfileFields Profile() {
  TProfileFields p;
  // Every text field must be listed here. A field added to TProfileFields but not here stays empty
  // in both copies and so cannot reveal a mix-up.
  std::string* fields[] = {
      &p.FirstName,     &p.LastName,        &p.Email,          &p.Gender,         &p.BirthDay,        &p.BirthMonth,
      &p.BirthYear,     &p.BusinessAddress, &p.BusinessCity,   &p.BusinessState,  &p.BusinessCompany, &p.BusinessTitle,
      &p.BusinessPhone, &p.BusinessFax,     &p.BusinessMobile, &p.BusinessWeb,    &p.PersonalAddress, &p.PersonalCity,
      &p.PersonalState, &p.PersonalPhone,   &p.PersonalFax,    &p.PersonalMobile, &p.PersonalWeb,     &p.Notes};
  int n = 100;
  for (std::string* f : fields) *f = V(n++);
  return p;
}

// Collects the root of every kind passed to RoundTrip. The first test compares it with the full
// list of element names, so a kind missing from the tuple, or a root spelled differently from its
// listed name, fails there.
std::set<std::string> gRoots;

// Builds one message and checks its framing, then reads it back through both Read overloads, from
// the string and from a TXMLMessage. Each result must compare equal to what was sent, so T's
// operator== decides which fields are checked.
template <class T>
void RoundTrip(const T& sent) {
  const std::string root(T::Root);
  SCOPED_TRACE(root);
  gRoots.insert(root);
  const std::string wire = Build(sent);
  // An empty build would make wire.back() undefined, so this assertion must end the round trip
  // first.
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.back(), '\0');
  // T::Root must be the name actually written, in the same letter case.
  EXPECT_EQ(GetXMLRootName(wire.substr(0, wire.size() - 1)), root);
  // The string overload is given the wire with its terminating NUL still attached.
  EXPECT_TRUE(Read<T>(wire) == sent) << wire;
  // Through the server's path too: the declaration in front, the NUL taken off.
  EXPECT_TRUE(Read<T>(TXMLMessage(std::string(XMLDeclaration) + wire.substr(0, wire.size() - 1))) == sent);
}

// Each kind appears once, with every field set to a value no other field shares: V texts with
// markup characters, quotes, CR LF and non-ASCII; integers such as 2147483647, 0, -1 and -3; and
// mixed true and false flags. List kinds carry a second item with empty texts or zero numbers.
// Session ids, ports, hosts and the file size pass through as strings.
TEST(Protocol, EveryKindReadsBackFieldForField) {
  // The greeting mixes true and false among its flags and gives its three ports distinct values,
  // so most swaps between two of its attributes break equality. The announcement receivers include
  // a wildcard part, which travels as plain text.
  const auto kinds = std::make_tuple(
      // Account and presence
      TServerInfo{"2.1", "2.1", true, 4993, false, true, 24994, false, 34995, true}, TPing{}, TPong{},
      TGetDepartmentListRequest{}, TRegisterRequest{V(1), V(2), V(3), V(4), V(5), V(6), V(7)}, TRegisterOk{V(8)},
      TRegisterFailed{V(9)}, TLoginRequest{V(10), V(11), "AVAILABLE", V(12)},
      TLoginOk{V(13), V(14), V(15), V(16), V(17), V(18)}, TLoginFailed{"password"}, TStatusRequest{"BUSY", V(19)},
      TStatus{V(20), "AWAY", V(21)}, TChangePasswordRequest{V(22), V(23)}, TNotification{"warning", V(24)},
      TDepartmentList{{{V(25), V(26), true}, {V(27), "", false}}},
      // Messages
      TMessageRequest{V(30), kFont}, TAnnouncementRequest{V(31) + ", Sales*", true, V(32), kFont},
      TVoiceMessageRequest{V(33), "QUJD+/=="}, TMessage{V(34), kWhen, true, kFont},
      TAnnouncement{"Admin", kWhen, false, V(35), kFont}, TVoiceMessage{V(36), kWhen, true, "QUJD"},
      // Contacts, profiles, search, groups, pictures
      TAddContactRequest{V(40)}, TRemoveContact{V(41)}, TGetUserProfileRequest{V(42)}, TGetPictureRequest{V(43)},
      TPictureUpdated{V(44)}, TAddContact{V(45), V(46), V(47), V(48), V(49), V(50), "7", "BUSY"},
      TUpdateContact{V(51), V(52), V(53), V(54), V(55)}, TUpdateMyProfileRequest{Profile()},
      TUserProfile{V(56), V(57), Profile()}, TSearchRequest{V(58), "", V(59), "", V(60), ""}, TCancelSearchRequest{},
      TStartSearch{}, TCancelSearch{}, TSearchResult{"OFFLINE", V(61), V(62), V(63), V(64), V(65), V(66)},
      TFinishSearch{-3},
      TContactList{{{V(67), V(68), V(69), V(70), 5, V(71), V(72), "AVAILABLE", V(73)},
                    {V(74), "", "", "", 0, "", "", "OFFLINE", ""}}},
      TGroupList{{{1, V(75)}, {2147483647, ""}}}, TCreateGroupRequest{V(76)}, TCreateGroup{V(77), 9}, TDeleteGroup{-1},
      TRenameGroup{12, V(78)}, TSetGroup{V(79), 0}, TUpdatePictureRequest{false, "SlBFRw=="}, TPicture{V(80), true, ""},
      // Reminders and rooms
      TAddReminderRequest{kWhen, V(81)}, TAddReminder{44, kWhen, V(82)}, TDeleteReminder{45}, TReminder{kWhen, V(83)},
      TGetRoomsRequest{}, TCreateRoomRequest{V(84), V(85), true}, TJoinRoomRequest{V(86)}, TLeaveRoomRequest{V(87)},
      TInviteToRoomRequest{V(88), V(89)}, TRoomMessageRequest{V(92), V(93)},
      TJoinRoom{V(94), V(95), V(96), V(97), V(98), V(99), V(200), "BUSY"}, TLeaveRoom{V(201), V(202)},
      TInviteToRoom{V(203), V(204)}, TRoomMessage{V(205), V(206), V(207)},
      TRooms{{{V(208), V(209), 3}, {V(210), "", 1}}},
      // Peer sessions and gateway
      TFile{"123456789", V(211), V(212), "1048576"}, TAcceptFile{"1", V(213), "10.0.0.2", "5001"},
      TRejectFile{"2", V(214)}, TRDS{"3", V(215)}, TAcceptRDS{"4", V(216), "*", "5002"}, TRejectRDS{"5", V(217)},
      TWebcam{"6", V(218)}, TAcceptWebcam{"7", V(219), "10.0.0.3", "5003"}, TRejectWebcam{"8", V(220)},
      TVoiceChat{"9", V(221)}, TAcceptVoiceChat{"10", V(222), "10.0.0.4", "5004"}, TRejectVoiceChat{"11", V(223)},
      TScreenshot{"12", V(224)}, TAcceptScreenshot{"13", V(225), "10.0.0.5", "5005"}, TRejectScreenshot{"14", V(226)},
      TUseGateway{V(227), true, "15", "voicechat"}, TCreateGatewayRequest{"16"}, TJoinGatewayRequest{"17"});
  // std::apply unpacks the tuple, and the comma fold calls RoundTrip once per element, each
  // instantiated for that element's own type, which a loop over one container could not do.
  std::apply([](const auto&... kind) { (RoundTrip(kind), ...); }, kinds);

  // Every element a client writes and every element the server sends has its definition.
  const std::set<std::string> expected = {
      // client requests
      "ping", "getdepartmentlist", "register", "login", "status", "changepassword", "message", "announcement",
      "voicemessage", "addcontact", "removecontact", "getuserprofile", "updatemyprofile", "search", "CANCELSEARCH",
      "addreminder", "deletereminder", "getrooms", "createroom", "joinroom", "leaveroom", "invitetoroom", "roommessage",
      "getpicture", "updatepicture", "creategroup", "deletegroup", "renamegroup", "setgroup", "file", "acceptfile",
      "rejectfile", "rds", "acceptRDS", "rejectRDS", "webcam", "acceptWebcam", "rejectWebcam", "voicechat",
      "acceptvoicechat", "rejectvoicechat", "screenshot", "acceptscreenshot", "useGateway", "createGateway",
      "joinGateway",
      // server messages not named above
      "VarnoltEnterpriseMessenger", "loginok", "loginfailed", "registerok", "registerfailed", "pong", "departmentlist",
      "grouplist", "contactlist", "updatecontact", "userprofile", "reminder", "notification", "rejectscreenshot",
      "startsearch", "cancelsearch", "searchresult", "finishsearch", "rooms", "picture", "pictureupdated"};
  // Equality fails both ways: for a listed name that no kind produced, and for a produced root
  // that is not listed. Names compare case-sensitively, so CANCELSEARCH and cancelsearch count as
  // two roots.
  EXPECT_EQ(gRoots, expected);
}

// Gives every reader the same signature, void from a string, so kinds of different types fit in
// one table as function pointers. The result is dropped because only the throw is checked.
template <class T>
void ReadAs(const std::string& text) {
  Read<T>(text);
}

// Each text is well-formed XML with one bad field: a required attribute or child missing, a number
// empty or not a number, a stamp with hyphens, a Boolean word the rule refuses, or a port beyond
// the 32-bit range. Reading must throw EMalformedField rather than fall back to a default,
// including for a bad field inside a list item.
TEST(Protocol, ReadersRefuseBrokenFieldsWithOneError) {
  // A valid set of font attributes, so the rows that use it fail only on the field their label
  // names.
  const std::string font = "fontname=\"A\" fontsize=\"1\" fontcolor=\"0\" fontstyle=\"\"";
  const struct {
    const char* what;
    void (*read)(const std::string&);
    std::string text;
  } broken[] = {
      {"login without password", ReadAs<TLoginRequest>, "<login username=\"a\" status=\"AVAILABLE\" message=\"m\"/>"},
      {"message without text", ReadAs<TMessageRequest>, "<message username=\"a\"/>"},
      {"message without body", ReadAs<TMessageRequest>, "<message username=\"a\"><text " + font + "/></message>"},
      {"font size not a number", ReadAs<TMessage>,
       "<message username=\"a\" datetime=\"20240131 09:05:07\" offline=\"False\"><text fontname=\"A\" "
       "fontsize=\"ten\" fontcolor=\"0\" fontstyle=\"\"><body>x</body></text></message>"},
      {"justonline not a Boolean", ReadAs<TAnnouncementRequest>,
       "<announcement receivers=\"a\" justonline=\"maybe\" subject=\"s\"><text " + font +
           "><body>x</body></text></announcement>"},
      {"voice message without receiver", ReadAs<TVoiceMessageRequest>,
       "<voicemessage><voicedata>QUJD</voicedata></voicemessage>"},
      {"group id empty", ReadAs<TDeleteGroup>, "<deletegroup groupid=\"\"/>"},
      {"group id missing", ReadAs<TSetGroup>, "<setgroup username=\"bob\"/>"},
      {"reminder date with hyphens", ReadAs<TAddReminderRequest>,
       "<addreminder datetime=\"2030-01-01 10:00:00\" text=\"x\"/>"},
      {"invitation without receivers", ReadAs<TInviteToRoomRequest>, "<invitetoroom roomname=\"r\"/>"},
      {"secure flag yes", ReadAs<TUseGateway>,
       "<useGateway username=\"b\" secure=\"yes\" sessionid=\"1\" content=\"file\"/>"},
      {"greeting port too large", ReadAs<TServerInfo>,
       "<VarnoltEnterpriseMessenger version=\"2.1\" protocolVersion=\"2.1\" secureMessengerEnabled=\"True\" "
       "secureMessengerPort=\"99999999999\" secureMessengerRequired=\"True\" gatewayEnabled=\"True\" "
       "gatewayPort=\"4994\" secureGatewayEnabled=\"True\" secureGatewayPort=\"4995\" "
       "secureGatewayRequired=\"True\"/>"},
      {"contact with a broken group id", ReadAs<TContactList>,
       "<contactlist><contact username=\"a\" groupid=\"x\"/></contactlist>"},
  };
  // The label goes into the failure text, since every row calls through the same pointer type.
  for (const auto& b : broken) EXPECT_THROW(b.read(b.text), EMalformedField) << b.what;
  // Not well-formed XML is the parser's error, not a field's.
  EXPECT_THROW(Read<TPing>("<ping"), platform::xml::XmlError);
}

// Readers treat most texts as optional: attributes that are left out read as '', so a shorter
// loginok still gives a full TLoginOk. List readers pick only their item elements and skip others,
// and an item's missing name reads as ''. secure='1.5' reads true under the numeric Boolean rule.
TEST(Protocol, OptionalTextsReadEmptyAndListsSkipOtherChildren) {
  // A server message from an older server without some attributes still reads.
  EXPECT_TRUE(Read<TLoginOk>("<loginok username=\"bob\"/>") == (TLoginOk{"bob", "", "", "", "", ""}));
  const TGroupList groups =
      Read<TGroupList>("<grouplist><group id=\"1\" name=\"a\"/><other/><group id=\"2\"/></grouplist>");
  ASSERT_EQ(groups.Groups.size(), 2u);
  // Index 1 is the second group, so <other/> was skipped, not read as an item.
  EXPECT_EQ(groups.Groups[1].ID, 2);
  EXPECT_EQ(groups.Groups[1].Name, "");
  // An empty list element gives an empty vector rather than an error.
  EXPECT_TRUE(Read<TRooms>("<rooms/>").Rooms.empty());
  // The reader does not care about letter case of the root: the server dispatched on it.
  EXPECT_EQ(Read<TUseGateway>("<usegateway username=\"b\" secure=\"1.5\" sessionid=\"1\" content=\"file\"/>").Secure,
            true);
}

// ---- Exact bytes ----

namespace golden {

using namespace wire_golden;

// The instant behind the fixed '20240131 09:05:07' text in the addreminder row; changing it
// changes the expected bytes.
const TDateTime kDue = EncodeDateTime(2024, 1, 31, 9, 5, 7);

// Aggregate initialisation follows the member order of TProfileFields, which must match the
// updatemyprofile row: t[0] becomes the first name and t[23] the notes, in the order the row lists
// its attributes.
TProfileFields ProfileFrom(const Texts& t) {
  return {t[0],  t[1],  t[2],  t[3],  t[4],  t[5],  t[6],  t[7],  t[8],  t[9],  t[10], t[11],
          t[12], t[13], t[14], t[15], t[16], t[17], t[18], t[19], t[20], t[21], t[22], t[23]};
}

// The client's requests, then the peer-session and gateway elements (the same shapes whichever
// program writes them). The server's own messages are in tests/server/messaging/test_uXML.cpp.
std::vector<Row> Shapes() {
  // Each row gives a root, a builder lambda, the texts it is given, the expected element ending in
  // CR LF, and paths into that element. '@name' is a root attribute, 'text@fontname' an attribute
  // of a child, and 'text/body' a nested child's text. The file size is a text field, so
  // 5368709120, beyond 32 bits, passes through unchanged.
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
      Session<TScreenshot>("screenshot"),
      Accept<TAcceptScreenshot>("acceptscreenshot"),
      Session<TRejectScreenshot>("rejectscreenshot"),
      {"useGateway",
       [](const Texts& t) { return Build(TUseGateway{t[0], true, t[1], t[2]}); },
       {"alice", "987654321", "voicechat"},
       "<useGateway username=\"alice\" secure=\"True\" sessionid=\"987654321\" content=\"voicechat\"/>\r\n",
       {T("@username", 0), F("@secure", "True"), T("@sessionid", 1), T("@content", 2)}},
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

// Together the rows fix the escaping. In attributes, &, <, > and " become entities while ' stays,
// and CR, LF and tab become &#13;, &#10; and &#9;. In element text, CR becomes &#13; and LF
// becomes the wire's CR LF. Empty attributes are still written, an empty child closes itself,
// Booleans are True or False, and non-ASCII text goes out as raw UTF-8.
TEST(Protocol, ExactBytes) {
  // Rows that share a root pin different cases of one kind: a plain-font nudge with an empty
  // style, picture removal with an empty child, and each gateway content with both secure values.
  for (const Row& row : Shapes()) wire_golden::CheckGolden(row);
}

TEST(Protocol, EveryFieldReadsBackWithAwkwardValues) {
  for (const Row& row : Shapes()) wire_golden::CheckAllVariants(row);
}

}  // namespace golden

}  // namespace
