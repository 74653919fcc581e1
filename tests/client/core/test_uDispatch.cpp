// The dispatch of server messages: every kind reaches its operation with the fields converted,
// malformed messages are dropped alone, repeated lists replace the earlier ones.
#include <gtest/gtest.h>

#include "client/core/uClientSession.h"
#include "client/core/uContactLists.h"
#include "client/core/uDispatch.h"
#include "recording_main_window.h"

namespace {

// Prefixes the XML declaration unless asked not to. One case below checks that both forms read the
// same.
std::string Msg(const TWireElement& e, bool declaration = true) {
  return (declaration ? std::string(XMLDeclaration) : "") + e.Xml();
}
TWireElement E(const char* name) { return TWireElement(name); }
// Builds the text child carried by message and announcement: four font attributes and a body
// element.
TWireElement FontTextElement(const char* fontName, int fontSize, int fontColor, const char* style, const char* body) {
  return std::move(E("text").Attr("fontname", fontName).Attr("fontsize", fontSize).Attr("fontcolor", fontColor)
                       .Attr("fontstyle", style).Child("body", body));
}
// Session adds the session id and user name shared by offers and rejections. Accept adds the
// peer's IP and port on top.
TWireElement Session(const char* name) { return std::move(E(name).Attr("sessionid", "123456789").Attr("username", "bob")); }
TWireElement Accept(const char* name) {
  return std::move(Session(name).Attr("ip", "10.0.0.2").Attr("port", "13897"));
}
// Builds a message or announcement with the offline mark as given and an optional subject. Its
// body holds '<', '&' and '>', so each case also checks that they arrive unescaped.
TWireElement Font(const char* name, const char* offline, bool subject = false) {
  auto e = E(name).Attr("username", "bob").Attr("datetime", "20260102 03:04:05").Attr("offline", offline);
  if (subject) e.Attr("subject", "News");
  e.Child(FontTextElement("Arial", 10, 255, "BU", "hi <&> there"));
  return e;
}

// Contact, department and group messages write into shared lists, so SetUp clears them before each
// test.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearContactLists(); }
  // Dispatches and returns the calls it made.
  std::vector<std::string> Run(const std::string& message) {
    window_.Calls.clear();
    dispatcher_.Dispatch(message);
    return window_.Calls;
  }
  TRecordingMainWindow window_;
  // The dispatcher is built from window_, which is declared first and so is constructed before it.
  TRecordingDispatcher dispatcher_{window_};
};

using Calls = std::vector<std::string>;

// Each recorded call names the window operation with its arguments joined by '|'. Booleans print
// as True or False whatever their wire spelling, and a missing attribute prints as empty, as in
// "r2//1" and the user profile.
TEST_F(DispatchTest, EveryKindReachesItsOperation) {
  // Some cases call nothing: rejectscreenshot, loginok, unknown kinds, a kind name in another
  // case, and a notification whose type word is capitalised. Only "information" gives 0 and only
  // "warning" gives 1.
  const struct {
    TWireElement message;
    Calls expected;
  } cases[] = {
      {E("status").Attr("username", "bob").Attr("status", "BUSY").Attr("message", "In a call"),
       {"UpdateContactStatus(bob|BUSY|In a call)"}},
      {Font("message", "true"), {"ShowIncomingMessage(True|bob|20260102 03:04:05|Arial|10|255|BU|hi <&> there)"}},
      {Font("announcement", "False", true),
       {"ShowIncomingAnnouncement(False|bob|20260102 03:04:05|News|Arial|10|255|BU|hi <&> there)"}},
      // The offline mark is a Boolean like that of "message" ("true" in lower case is true).
      {E("voicemessage").Attr("username", "bob").Attr("datetime", "20260102 03:04:05").Attr("offline", "true")
           .Child("voicedata", "QUJD"),
       {"ShowIncomingVoiceMessage(True|bob|QUJD|20260102 03:04:05)"}},
      {E("addcontact").Attr("username", "bob").Attr("department", "Sales").Attr("jobtitle", "Rep")
           .Attr("firstname", "Bob").Attr("lastname", "Brown").Attr("email", "b@x").Attr("groupid", "")
           .Attr("status", "AWAY"),
       {"AddContactRecord(bob|Bob|Brown|Sales|Rep|b@x||AWAY)"}},
      {E("removecontact").Attr("username", "bob"), {"RemoveContactRecord(bob)"}},
      {E("updatecontact").Attr("username", "bob").Attr("firstname", "B").Attr("lastname", "C").Attr("email", "e")
           .Attr("jobtitle", "J"),
       {"UpdateContactRecord(bob|B|C|J|e)"}},
      {E("rooms").Child(E("room").Attr("name", "r1").Attr("title", "T").Attr("users", "2"))
           .Child(E("room").Attr("name", "r2").Attr("users", "1")),
       {"ShowRoomList(r1/T/2|r2//1)"}},
      {E("rooms"), {"ShowRoomList()"}},
      {E("roommessage").Attr("roomname", "r1").Attr("username", "bob").Attr("body", "yo"),
       {"ShowRoomMessage(r1|bob|yo)"}},
      {E("invitetoroom").Attr("roomname", "r1").Attr("username", "bob"), {"ShowRoomInvitation(r1|bob)"}},
      {E("joinroom").Attr("roomname", "r1").Attr("username", "bob").Attr("department", "D").Attr("jobtitle", "J")
           .Attr("firstname", "F").Attr("lastname", "L").Attr("email", "E").Attr("status", "AVAILABLE"),
       {"HandleRoomJoin(r1|bob|D|J|F|L|E|AVAILABLE)"}},
      {E("leaveroom").Attr("roomname", "r1").Attr("username", "bob"), {"HandleRoomLeave(r1|bob)"}},
      {E("reminder").Attr("datetime", "20251231 23:59:00").Attr("text", "Call"),
       {"ShowReminderAlert(Call|20251231 23:59:00)"}},
      {E("addreminder").Attr("id", 42).Attr("datetime", "20251231 23:59:00").Attr("text", "Call"),
       {"AddReminderItem(42|20251231 23:59:00|Call)"}},
      {E("deletereminder").Attr("id", 42), {"DeleteReminderItem(42)"}},
      {Session("file").Attr("filename", "a.txt").Attr("filesize", "12"), {"ShowFileOffer(123456789|bob|a.txt|12)"}},
      {Session("rds"), {"ShowRDSOffer(123456789|bob)"}},
      {Session("webcam"), {"ShowWebcamOffer(123456789|bob)"}},
      {Session("voicechat"), {"ShowVoiceChatOffer(123456789|bob)"}},
      {Session("screenshot"), {"AcceptScreenShotOffer(123456789|bob)"}},
      {Accept("acceptfile"), {"HandleFileAccepted(123456789|bob|10.0.0.2|13897)"}},
      {Accept("acceptRDS"), {"HandleRDSAccepted(123456789|bob|10.0.0.2|13897)"}},
      {Accept("acceptWebcam"), {"HandleWebcamAccepted(123456789|bob|10.0.0.2|13897)"}},
      {Accept("acceptvoicechat"), {"HandleVoiceChatAccepted(123456789|bob|10.0.0.2|13897)"}},
      {Accept("acceptscreenshot"), {"SendScreenShot(123456789|bob|10.0.0.2|13897)"}},
      {Session("rejectfile"), {"HandleFileRejected(123456789|bob)"}},
      {Session("rejectRDS"), {"HandleRDSRejected(123456789|bob)"}},
      {Session("rejectWebcam"), {"HandleWebcamRejected(123456789|bob)"}},
      {Session("rejectvoicechat"), {"HandleVoiceChatRejected(123456789|bob)"}},
      {Session("rejectscreenshot"), {}},
      {E("useGateway").Attr("username", "bob").Attr("secure", "1").Attr("sessionid", "123456789")
           .Attr("content", "file"),
       {"StartGatewaySession(bob|True|123456789|file)"}},
      {E("startsearch"), {"SearchStarted()"}},
      {E("searchresult").Attr("status", "OFFLINE").Attr("username", "bob").Attr("firstname", "F")
           .Attr("lastname", "L").Attr("department", "D").Attr("jobtitle", "J").Attr("email", "E"),
       {"AddSearchResult(OFFLINE|bob|F|L|D|J|E)"}},
      {E("cancelsearch"), {"SearchCancelled()"}},
      {E("finishsearch").Attr("count", 3), {"SearchFinished(3)"}},
      {E("userprofile").Attr("username", "bob").Attr("firstname", "Bob").Attr("notes", "n"),
       {"ShowUserProfileData(bob|Bob||||||||||||||||||||||||n)"}},
      {E("pictureupdated").Attr("username", "bob"), {"RequestPicture(bob)"}},
      {E("picture").Attr("username", "bob").Attr("blank", "False").Child("picturedata", "/9j/"),
       {"SetContactPicture(bob|False|/9j/)"}},
      // Blank: the picture data is not read.
      {E("picture").Attr("username", "bob").Attr("blank", "True").Child("picturedata", "/9j/"),
       {"SetContactPicture(bob|True|)"}},
      {E("creategroup").Attr("groupname", "Team").Attr("groupid", 7), {"AddGroupRecord(Team|7)"}},
      {E("deletegroup").Attr("groupid", 0), {"DeleteGroupRecord(0)"}},
      {E("renamegroup").Attr("groupid", 7).Attr("newgroupname", "Crew"), {"RenameGroupRecord(7|Crew)"}},
      {E("setgroup").Attr("username", "bob").Attr("groupid", 7), {"SetContactGroup(bob|7)"}},
      {E("notification").Attr("type", "information").Attr("message", "Welcome"), {"ShowPopup(0|Information|Welcome)"}},
      {E("notification").Attr("type", "warning").Attr("message", "No"), {"ShowPopup(1|Warning|No)"}},
      {E("notification").Attr("type", "Information").Attr("message", "x"), {}},
      // Names are compared case-sensitively; unknown kinds change nothing.
      {E("Status").Attr("username", "bob").Attr("status", "BUSY").Attr("message", ""), {}},
      {E("loginok").Attr("username", "bob"), {}},
      {E("somethingnew"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.Xml());
    // Run clears the recorded calls first, so each case sees only its own.
    EXPECT_EQ(Run(Msg(c.message)), c.expected);
  }
  // Without the declaration the text reads the same.
  EXPECT_EQ(Run(Msg(E("removecontact").Attr("username", "b\xC3\xB6"), false)), Calls{"RemoveContactRecord(b\xC3\xB6)"});
}

TEST_F(DispatchTest, PongRefreshesTheTick) {
  // Starts from 0 so that any update shows as non-zero.
  ClientSession().SetLastPong(0);
  // Only the lower-case "pong" updates the tick. "Pong" is an unknown kind and changes nothing.
  EXPECT_EQ(Run(Msg(E("Pong"))), Calls{});
  EXPECT_EQ(ClientSession().LastPong(), 0u);
  Run(Msg(E("pong")));
  EXPECT_NE(ClientSession().LastPong(), 0u);
}

// A malformed field drops that message alone; the next one is handled.
TEST_F(DispatchTest, MalformedMessagesAreDroppedAlone) {
  // This message lacks the fontstyle attribute. The attribute must be present even though its
  // value may be empty, as the last check shows.
  auto noStyle = E("message").Attr("username", "bob").Attr("datetime", "20260102 03:04:05").Attr("offline", "False");
  noStyle.Child(std::move(E("text").Attr("fontname", "Arial").Attr("fontsize", 10).Attr("fontcolor", 0)
                              .Child("body", "hi")));
  // Each case breaks one rule: a non-numeric id, a missing count, a non-Boolean offline mark, a
  // missing text element, a missing font style, a wrongly formatted date, a group without an id, a
  // non-numeric user count, a non-Boolean secure flag, truncated XML, and a document type
  // declaration with an entity.
  const std::string cases[] = {
      Msg(E("addreminder").Attr("id", "x").Attr("datetime", "20251231 23:59:00").Attr("text", "a")),
      Msg(E("finishsearch")),
      Msg(Font("message", "maybe")),
      Msg(E("message").Attr("username", "bob").Attr("datetime", "20260102 03:04:05").Attr("offline", "False")),
      Msg(noStyle),
      Msg(E("reminder").Attr("datetime", "2025-12-31 23:59:00").Attr("text", "a")),
      Msg(E("grouplist").Child(E("group").Attr("id", "1").Attr("name", "A")).Child(E("group").Attr("name", "B"))),
      Msg(E("rooms").Child(E("room").Attr("name", "r").Attr("title", "t").Attr("users", "many"))),
      Msg(E("useGateway").Attr("username", "bob").Attr("secure", "yes").Attr("sessionid", "1").Attr("content", "")),
      std::string(XMLDeclaration) + "<message username=\"bob\"",
      std::string(XMLDeclaration) + "<!DOCTYPE x [<!ENTITY a \"b\">]><status username=\"&a;\"/>",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Run(text), Calls{});
    // A valid message after each bad one still reaches its operation, so a dropped message does
    // not stop the next.
    EXPECT_EQ(Run(Msg(E("finishsearch").Attr("count", 1))), Calls{"SearchFinished(1)"});
  }
  // An empty font style and an empty body are read normally.
  EXPECT_EQ(Run(Msg(E("message").Attr("username", "bob").Attr("datetime", "20260102 03:04:05").Attr("offline", "0")
                        .Child(FontTextElement("Arial", 10, 0, "", "")))),
            Calls{"ShowIncomingMessage(False|bob|20260102 03:04:05|Arial|10|0||)"});
}

// Department and group lists are replaced, not appended: two identical messages leave two
// departments and one group.
TEST_F(DispatchTest, RepeatedListsReplaceTheEarlierOnes) {
  auto departments = E("departmentlist");
  departments.Child(E("department").Attr("name", "Sales").Attr("description", "S").Attr("allowregister", "True"));
  departments.Child(E("department").Attr("name", "IT").Attr("description", "").Attr("allowregister", "False"));
  Run(Msg(departments));
  Run(Msg(departments));
  ASSERT_EQ(DepartmentList.size(), 2u);
  EXPECT_EQ(DepartmentList[0].Name, "Sales");
  EXPECT_TRUE(DepartmentList[0].AllowRegister);
  EXPECT_EQ(DepartmentList[1].Kind, nkDepartment);

  auto groups = E("grouplist");
  groups.Child(E("group").Attr("id", "3").Attr("name", "Team"));
  Run(Msg(groups));
  Run(Msg(groups));
  ASSERT_EQ(GroupList.size(), 1u);
  EXPECT_EQ(GroupList[0].GroupID, 3);

  // 249 letters then a two-byte letter and more: the cut keeps 250 whole characters.
  const std::string longName = std::string(249, 'a') + "\xC3\xA9" + "bbbb";
  auto contact = [&](const std::string& user, const char* status) {
    return E("contact").Attr("username", user).Attr("firstname", "F").Attr("lastname", "L").Attr("department", "IT")
        .Attr("groupid", "3").Attr("jobtitle", "J").Attr("email", "e").Attr("status", status).Attr("message", "m");
  };
  auto contacts = E("contactlist");
  contacts.Child(contact("bob", "BUSY"));
  contacts.Child(contact(longName, "available"));
  EXPECT_EQ(Run(Msg(contacts)), Calls{"ShowContactList()"});
  // A picture is set on the first contact before the list arrives again.
  ContactList[0].Picture = std::string("jpeg");
  EXPECT_EQ(Run(Msg(contacts)), Calls{"ShowContactList()"});
  ASSERT_EQ(ContactList.size(), 2u);
  // The word BUSY maps to status 2, and the group id text "3" becomes the number 3.
  EXPECT_EQ(ContactList[0].Status, 2);
  EXPECT_EQ(ContactList[0].GroupID, 3);
  EXPECT_EQ(ContactList[0].Picture, std::string("jpeg"));  // kept for a contact still listed
  EXPECT_EQ(ContactList[1].Status, 0);                      // words are case-sensitive
  // The name was 249 + 2 + 4 = 255 bytes. Cutting to 250 characters drops the four b's and keeps
  // the two-byte character whole.
  EXPECT_EQ(ContactList[1].UserName, std::string(249, 'a') + "\xC3\xA9");
  // A list with one bad child is dropped whole; the lists stay as they were.
  auto bad = E("contactlist");
  bad.Child(contact("carl", "AWAY"));
  // dora has only a user name, so the whole list is refused, carl included, and no call is made.
  bad.Child(E("contact").Attr("username", "dora"));
  EXPECT_EQ(Run(Msg(bad)), Calls{});
  EXPECT_EQ(ContactList.size(), 2u);
}

TEST(CutRecordText, NeverSplitsACharacter) {
  // The default limit is 250 characters, so 300 one-byte characters become 250 bytes.
  EXPECT_EQ(CutRecordText(std::string(300, 'x')).size(), 250u);
  // With a limit of 2, three three-byte characters keep the first two, 6 bytes.
  EXPECT_EQ(CutRecordText("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2), "\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_EQ(CutRecordText("ab", 2), "ab");
  EXPECT_EQ(CutRecordText("", 2), "");
  // 250 four-byte characters fit whole.
  std::string emoji;
  for (int i = 0; i < 251; ++i) emoji += "\xF0\x9F\x98\x80";
  // 251 four-byte characters cut to 250 keep exactly the first 1000 bytes.
  EXPECT_EQ(CutRecordText(emoji), emoji.substr(0, 1000));
}

TEST_F(DispatchTest, AnotherReceiverMayRegisterForAKind) {
  std::vector<std::string> rooms;
  // The first function turns the message into a value, and the second receives that value by
  // reference. Registering for a kind takes over from the window, so the window records nothing.
  dispatcher_.Register<std::string>(
      "roommessage", [](const TXMLMessage& m) { return m.Attribute("body"); },
      [&](std::string& body) { rooms.push_back(body); });
  EXPECT_EQ(Run(Msg(E("roommessage").Attr("roomname", "r").Attr("username", "u").Attr("body", "b"))), Calls{});
  EXPECT_EQ(rooms, std::vector<std::string>{"b"});
  dispatcher_.Unregister("roommessage");
  EXPECT_FALSE(dispatcher_.IsRegistered("roommessage"));
  // After Unregister the kind has no receiver, so neither the handler nor the window is called.
  EXPECT_EQ(Run(Msg(E("roommessage").Attr("body", "c"))), Calls{});
}

// What the window raises leaves the dispatch: the connection thread ends the session on it.
TEST_F(DispatchTest, AnErrorOfTheWindowLeavesTheDispatch) {
  // The recording window throws std::runtime_error when the named operation is called, and
  // Dispatch lets it through.
  window_.ThrowOn = "RemoveContactRecord";
  EXPECT_THROW(dispatcher_.Dispatch(Msg(E("removecontact").Attr("username", "bob"))), std::runtime_error);
}

}  // namespace
