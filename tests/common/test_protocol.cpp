// Every message kind of the protocol, built and read back through its one definition: the
// reader must give back every field the builder was given. Also what a reader does with a
// broken field, and that list documents read their items.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "common/uProtocol.h"

namespace {

// A distinct awkward text per field, so a field left out of a definition or read from the
// wrong attribute shows.
std::string V(int n) { return "v" + std::to_string(n) + " <&\"'> Grüße\r\nzwei "; }
const TDateTime kWhen = EncodeDateTime(2031, 12, 1, 23, 59, 7);
const TFontText kFont{V(90), 12, 0x00FF8040, "BU", V(91) + "#nudge#"};
TProfileFields Profile() {
  TProfileFields p;
  std::string* fields[] = {
      &p.FirstName,     &p.LastName,        &p.Email,          &p.Gender,         &p.BirthDay,        &p.BirthMonth,
      &p.BirthYear,     &p.BusinessAddress, &p.BusinessCity,   &p.BusinessState,  &p.BusinessCompany, &p.BusinessTitle,
      &p.BusinessPhone, &p.BusinessFax,     &p.BusinessMobile, &p.BusinessWeb,    &p.PersonalAddress, &p.PersonalCity,
      &p.PersonalState, &p.PersonalPhone,   &p.PersonalFax,    &p.PersonalMobile, &p.PersonalWeb,     &p.Notes};
  int n = 100;
  for (std::string* f : fields) *f = V(n++);
  return p;
}

std::set<std::string> gRoots;

template <class T>
void RoundTrip(const T& sent) {
  const std::string root(T::Root);
  SCOPED_TRACE(root);
  gRoots.insert(root);
  const std::string wire = Build(sent);
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.back(), '\0');
  EXPECT_EQ(GetXMLRootName(wire.substr(0, wire.size() - 1)), root);
  EXPECT_TRUE(Read<T>(wire) == sent) << wire;
  // Through the server's path too: the declaration in front, the NUL taken off.
  EXPECT_TRUE(Read<T>(TXMLMessage(std::string(XMLDeclaration) + wire.substr(0, wire.size() - 1))) == sent);
}

TEST(Protocol, EveryKindReadsBackFieldForField) {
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
  EXPECT_EQ(gRoots, expected);
}

template <class T>
void ReadAs(const std::string& text) {
  Read<T>(text);
}

TEST(Protocol, ReadersRefuseBrokenFieldsWithOneError) {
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
  for (const auto& b : broken) EXPECT_THROW(b.read(b.text), EMalformedField) << b.what;
  // Not well-formed XML is the parser's error, not a field's.
  EXPECT_THROW(Read<TPing>("<ping"), platform::xml::XmlError);
}

TEST(Protocol, OptionalTextsReadEmptyAndListsSkipOtherChildren) {
  // A server message from an older server without some attributes still reads.
  EXPECT_TRUE(Read<TLoginOk>("<loginok username=\"bob\"/>") == (TLoginOk{"bob", "", "", "", "", ""}));
  const TGroupList groups =
      Read<TGroupList>("<grouplist><group id=\"1\" name=\"a\"/><other/><group id=\"2\"/></grouplist>");
  ASSERT_EQ(groups.Groups.size(), 2u);
  EXPECT_EQ(groups.Groups[1].ID, 2);
  EXPECT_EQ(groups.Groups[1].Name, "");
  EXPECT_TRUE(Read<TRooms>("<rooms/>").Rooms.empty());
  // The reader does not care about letter case of the root: the server dispatched on it.
  EXPECT_EQ(Read<TUseGateway>("<usegateway username=\"b\" secure=\"1.5\" sessionid=\"1\" content=\"file\"/>").Secure,
            true);
}

}  // namespace
