// Messages, announcements and voice messages through the real server: delivery to online
// users with the sender's font, storage for offline users and delivery at their next login,
// the sender's warnings, the archives, and receiver lists with departments.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessages.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

// ---- Receiver lists without a database ----

TEST(ReceiverLists, SplitTrimsEveryEntryAndKeepsTheLast) {
  // Each case pairs a receivers text with the list SplitReceivers must return. Commas and
  // semicolons both separate entries. Blanks, tabs and CR/LF around an entry are trimmed, and
  // empty entries are dropped. A blank inside an entry stays, as in "Sales *". Examples: ";,
  // ;bob;;" gives only "bob", and "bob " still gives "bob" when the last entry is followed by a
  // blank.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"bob, alice", {"bob", "alice"}},
      {"bob,alice ", {"bob", "alice"}},
      {" bob ;alice;carol", {"bob", "alice", "carol"}},
      {"bob", {"bob"}},
      {"bob ", {"bob"}},
      {";, ;bob;;", {"bob"}},
      {"Sales *; bob", {"Sales *", "bob"}},
      {"\tbob\r\n,alice", {"bob", "alice"}},
      {"", {}},
      {" , ; ", {}},
  };
  // Streaming the input after the check puts the failing receivers text into the gtest failure
  // message.
  for (const auto& [text, expected] : cases) EXPECT_EQ(SplitReceivers(text), expected) << "'" << text << "'";
}

// AddReceiver returns false when a name is already present in any letter case, and the first
// spelling stays. The list is kept sorted without regard to case, so "bobby" comes after "bob" and
// "Carol" sorts last.
TEST(ReceiverLists, AddKeepsOneNamePerUserSortedWithoutRegardToCase) {
  std::vector<std::string> list;
  EXPECT_TRUE(AddReceiver(list, "bob"));
  EXPECT_TRUE(AddReceiver(list, "Carol"));
  EXPECT_TRUE(AddReceiver(list, "alice"));
  // "BOB" is refused because "bob" is already there, and the final check shows the stored spelling
  // is still the lowercase one.
  EXPECT_FALSE(AddReceiver(list, "BOB"));
  EXPECT_FALSE(AddReceiver(list, "carol"));
  EXPECT_TRUE(AddReceiver(list, "bobby"));
  EXPECT_EQ(list, (std::vector<std::string>{"alice", "bob", "bobby", "Carol"}));
}

// ReceiversText joins entries with bare commas. An entry holding a blank, a comma or a double
// quote is wrapped in quotes, with inner quotes doubled; "zed" needs neither. An empty list gives
// empty text.
TEST(ReceiverLists, TextQuotesNamesThatWouldSplit) {
  EXPECT_EQ(ReceiversText({}), "");
  EXPECT_EQ(ReceiversText({"alice", "bob"}), "alice,bob");
  EXPECT_EQ(ReceiversText({"ann lee", "x,y", "say \"hi\"", "zed"}), "\"ann lee\",\"x,y\",\"say \"\"hi\"\"\",zed");
}

// ---- Helpers for the server tests ----

// The "text" child of a message or announcement.
struct FontText {
  // Every field stays the string the XML carries, so tests compare against "12", not 12.
  std::string fontName, fontSize, fontColor, fontStyle, body;
};
// Parses the whole received text, then reads the four font attributes of its "text" child and the
// text of that child's "body" element.
FontText FontOf(const std::string& text) {
  const TXMLMessage m(text);
  const auto t = m.Root().Child("text");
  return {t.Attribute("fontname"), t.Attribute("fontsize"), t.Attribute("fontcolor"), t.Attribute("fontstyle"),
          t.Child("body").Text()};
}

// Keeps the texts whose root element name equals root, in their original order. This lets checks
// ignore the notifications and status texts mixed into a read.
std::vector<std::string> WithRoot(const std::vector<std::string>& texts, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (RootOf(t) == root) out.push_back(t);
  return out;
}

class MessagesRouting : public vyktest::ServerTest {
 protected:
  // The connection closes when reg leaves scope, so the user exists but is offline. A failing
  // ASSERT here ends only this helper, not the calling test.
  void RegisterOnly(const std::string& user, const std::string& department = "_Default") {
    MessengerClient reg(Port());
    ASSERT_EQ(RootOf(reg.Register(user, "secret", department)), "registerok") << user;
  }

  // Runs fn on the folder's database in a child process (the embedded engine must not be
  // loaded into the test process) and returns the values it produced. The server must be
  // stopped.
  std::vector<std::string> Query(const std::function<std::vector<std::string>()>& fn) {
    // Values pass from the child process back through this file. Removing it first means a child
    // that fails before writing leaves no stale output from an earlier Query.
    const std::string out = folder_.File("query.out");
    std::filesystem::remove(out);
    EXPECT_TRUE(vyktest::RunInChild([&] {
      ConnectDatabase(folder_.Path());
      std::string text;
      // Each value ends with the 0x1E record separator, so values may contain commas, bars or line
      // breaks. An empty result writes empty text.
      for (const auto& v : fn()) text += v + '\x1e';
      DisconnectDatabase();
      vyktest::WriteFile(out, text);
    }));
    std::vector<std::string> values;
    // When the child wrote nothing, the text is empty and no values come back; the EXPECT on
    // RunInChild has already recorded the failure.
    const std::string text = std::filesystem::exists(out) ? vyktest::ReadFile(out) : "";
    // Takes the text before each separator. Because every value is terminated, nothing follows the
    // last one: "a\x1eb\x1e" gives {"a", "b"}.
    for (size_t b = 0, e; (e = text.find('\x1e', b)) != std::string::npos; b = e + 1)
      values.push_back(text.substr(b, e - b));
    return values;
  }
  // Every row of a select, its columns joined by "|".
  std::vector<std::string> Rows(const std::string& sql, const std::vector<std::string>& columns) {
    return Query([&] {
      std::vector<std::string> rows;
      auto ds = OpenDataSet(sql);
      for (; !ds->Eof(); ds->Next()) {
        std::string row;
        // The bar goes only between columns, giving rows such as "alice|bob|Courier
        // New|12|255|BU|...".
        for (size_t i = 0; i < columns.size(); ++i) row += (i ? "|" : "") + ds->FieldByName(columns[i]).AsString();
        rows.push_back(row);
      }
      return rows;
    });
  }

};

}  // namespace

// Messages with the default settings: no offline storage, archive on; voice messages stored.
TEST_F(MessagesRouting, OnlineDeliveryWarningsArchiveAndVoiceRoundTrip) {
  StartServer();
  // alice and bob stay connected, while carol is only registered and so is offline.
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  auto bob = vyktest::RegisterAndLogin(Port(), "bob");
  RegisterOnly("carol");

  // Online: the sender's name and font reach the receiver with the body as typed.
  const std::string body = "Hi Bob,\r\nline two <&> \"quoted\" ünï";
  // The receiver is written "BOB" although the account is "bob", so the name lookup ignores case.
  // The body holds CR/LF, XML special characters, quotes and non-ASCII letters, and must arrive
  // byte for byte.
  alice.Send(Build(TMessageRequest{"BOB", {"Courier New", 12, 255, "BU", body}}));
  const std::string m = bob.ReadUntil("message");
  EXPECT_EQ(AttrOf(m, "username"), "alice");
  EXPECT_EQ(AttrOf(m, "offline"), "False");
  // Only checks that the stamp parses; its value is not compared.
  EXPECT_NO_THROW(StampTextToDateTime(AttrOf(m, "datetime"))) << m;
  const FontText f = FontOf(m);
  EXPECT_EQ(f.fontName, "Courier New");
  EXPECT_EQ(f.fontSize, "12");
  EXPECT_EQ(f.fontColor, "255");
  EXPECT_EQ(f.fontStyle, "BU");
  EXPECT_EQ(f.body, body);

  // Unknown and offline receivers: warnings to the sender only.
  alice.Send(Build(TMessageRequest{"nobody", {"Arial", 10, 0, "", "hello?"}}));
  std::string w = alice.ReadUntil("notification");
  EXPECT_EQ(AttrOf(w, "type"), "warning");
  EXPECT_NE(w.find("No such user:nobody"), std::string::npos) << w;
  // The warning repeats the name as the sender typed it ("Carol"). Offline storage of text
  // messages is off by default, so the text asks the sender to resend.
  alice.Send(Build(TMessageRequest{"Carol", {"Arial", 10, 0, "", "are you there?"}}));
  w = alice.ReadUntil("notification");
  EXPECT_NE(w.find("Carol is offline. Please send this message again when user comes online."), std::string::npos) << w;

  // An empty body is not passed on (the receiving client cannot show it); the sender stays.
  alice.Send(Build(TMessageRequest{"bob", {"Arial", 10, 0, "", ""}}));
  alice.Send(Build(TAnnouncementRequest{"bob", false, "empty", {"Arial", 10, 0, "", ""}}));
  alice.Send(Build(TVoiceMessageRequest{"bob", ""}));
  // Drain returns everything that arrived, so an empty result also proves that no warning was
  // sent.
  EXPECT_TRUE(alice.Drain().empty()) << "no warning for an empty request";
  EXPECT_TRUE(WithRoot(bob.Drain(), "message").empty());
  EXPECT_EQ(CountLog("WARN Empty message from alice dropped."), 1u) << folder_.TodayLog();
  EXPECT_EQ(CountLog("WARN Empty announcement from alice dropped."), 1u);
  EXPECT_EQ(CountLog("WARN Empty voice message from alice dropped."), 1u);

  // A voice message of the longest a client records (30 seconds, 48,750 bytes) round-trips its
  // Base64 text unchanged.
  std::mt19937 rng(7);
  std::string audio(48750, '\0');
  for (char& c : audio) c = static_cast<char>(rng());
  const std::string voice = EncodeBase64(audio);
  alice.Send(Build(TVoiceMessageRequest{"bob", voice}));
  // The longer timeout allows for the size of the text.
  const std::string v = bob.ReadUntil("voicemessage", 30s);
  EXPECT_EQ(AttrOf(v, "username"), "alice");
  EXPECT_EQ(AttrOf(v, "offline"), "False");
  EXPECT_EQ(DecodeBase64(GetXMLChildValue(v, "voicedata")), audio);

  // To an offline user it is stored (default on) and delivered at his login, offline set.
  alice.Send(Build(TVoiceMessageRequest{"carol", voice}));
  w = alice.ReadUntil("notification", 30s);
  EXPECT_NE(w.find("carol is offline. Your voice message will be delivered when user comes online."), std::string::npos)
      << w;
  alice.Send(Build(TVoiceMessageRequest{"ghost", voice}));
  w = alice.ReadUntil("notification", 30s);
  EXPECT_NE(w.find("No such user:ghost"), std::string::npos) << w;
  {
    MessengerClient carol(Port());
    // Login returns the texts received during login, and the stored voice message is among them.
    // carol's connection closes at the end of this block.
    const auto voices = WithRoot(carol.Login("carol", "secret"), "voicemessage");
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(AttrOf(voices[0], "offline"), "True");
    EXPECT_EQ(AttrOf(voices[0], "username"), "alice");
    EXPECT_EQ(DecodeBase64(GetXMLChildValue(voices[0], "voicedata")), audio);
  }

  // Fields that are missing or do not convert end the sender's connection with one ERR line.
  auto text = [](const char* fontSize, bool withBody) {
    TWireElement t("text");
    t.Attr("fontname", "Arial").Attr("fontsize", fontSize).Attr("fontcolor", "0").Attr("fontstyle", "");
    if (withBody) t.Child("body", "x");
    return t;
  };
  // Each request is broken in exactly one way, and the first item names that way for the failure
  // message.
  const std::pair<const char*, std::string> malformed[] = {
      {"fontsize not a number", TWireElement("message").Attr("username", "bob").Child(text("ten", true)).Wire()},
      {"no text element", TWireElement("message").Attr("username", "bob").Wire()},
      {"no body element", TWireElement("message").Attr("username", "bob").Child(text("10", false)).Wire()},
      {"justonline not a Boolean", TWireElement("announcement")
                                       .Attr("receivers", "bob")
                                       .Attr("justonline", "maybe")
                                       .Attr("subject", "s")
                                       .Child(text("10", true))
                                       .Wire()},
      {"voice message without receiver", TWireElement("voicemessage").Child("voicedata", "QUJD").Wire()},
  };
  // n gives each case a fresh user, mallory0 to mallory4, because each broken request ends its
  // sender's connection.
  int n = 0;
  for (const auto& [what, request] : malformed) {
    // Counting ERR lines first lets the wait below require exactly one new line per case.
    const size_t errors = CountLog("] ERR ");
    auto sender = vyktest::RegisterAndLogin(Port(), "mallory" + std::to_string(n++));
    sender.Send(request);
    EXPECT_TRUE(sender.WaitClosed()) << what;
    // The log line can appear after the close is seen, so the count is polled for up to 5 seconds.
    EXPECT_TRUE(vyktest::WaitUntil([&] { return CountLog("] ERR ") == errors + 1; }, 5s)) << what;
  }
  EXPECT_TRUE(WithRoot(bob.Drain(), "message").empty()) << "nothing of the malformed requests was passed on";

  // Rows opens the database in a child process, which needs the server stopped.
  StopServer();
  // Archived: the two messages to existing users, online or not; nothing stored for later.
  const auto archive = Rows(
      "SELECT U.\"usrUserName\" S, C.\"usrUserName\" R, A.\"msaFontName\", A.\"msaFontSize\", A.\"msaFontColor\", "
      "A.\"msaFontStyle\", A.\"msaBody\" FROM \"MessagesArchive\" A JOIN \"Users\" U ON U.\"usrID\" = A.\"msaUserID\" "
      "JOIN \"Users\" C ON C.\"usrID\" = A.\"msaContactID\" ORDER BY A.\"msaID\"",
      {"S", "R", "msaFontName", "msaFontSize", "msaFontColor", "msaFontStyle", "msaBody"});
  // Only two rows are expected: the messages to bob and Carol. The one to the unknown "nobody",
  // the empty bodies and the broken requests left none.
  EXPECT_EQ(archive, (std::vector<std::string>{"alice|bob|Courier New|12|255|BU|" + body,
                                               "alice|carol|Arial|10|0||are you there?"}));
  EXPECT_EQ(Rows("SELECT COUNT(*) N FROM \"MessagesOffline\"", {"N"}), std::vector<std::string>{"0"});
  // carol's stored voice message was delivered at her login and removed. The one to "ghost" was
  // never stored.
  EXPECT_EQ(Rows("SELECT COUNT(*) N FROM \"VoiceMessagesOffline\"", {"N"}), std::vector<std::string>{"0"})
      << "delivered at login and removed";
}

// Offline messages on, message archive and offline voice messages off.
TEST_F(MessagesRouting, OfflineMessagesWaitForTheNextLoginInOrder) {
  // Settings are written before StartServer, so the server reads them at startup.
  folder_.Settings["OfflineMessaging/Messages"] = "true";
  folder_.Settings["OfflineMessaging/VoiceMessages"] = "false";
  folder_.Settings["MessageArchiving/Messages"] = "false";
  folder_.WriteConfiguration();
  StartServer();
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  RegisterOnly("bob");

  const char* bodies[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    // Each message has its own font so that every stored row can be told apart. For example, i=0
    // gives size 9, color 0 and no style, while i=2 gives size 11, color 200 and style "I".
    alice.Send(Build(TMessageRequest{"bob", {"Tahoma", 9 + i, 100 * i, i ? "I" : "", bodies[i]}}));
    // Waiting for each warning before the next send keeps the three stored in send order.
    const std::string w = alice.ReadUntil("notification");
    EXPECT_NE(w.find("bob is offline. Your message will be delivered when user comes online."), std::string::npos) << w;
  }
  // Offline voice messages off: the warning comes without a lookup, so for any name.
  for (const char* name : {"bob", "ghost"}) {
    alice.Send(Build(TVoiceMessageRequest{name, EncodeBase64("abc")}));
    const std::string w = alice.ReadUntil("notification");
    EXPECT_NE(w.find(std::string(name) + " is offline. Please send this voice message again when user comes online."),
              std::string::npos)
        << w;
  }

  {
    MessengerClient bob(Port());
    const auto login = bob.Login("bob", "secret");
    const auto messages = WithRoot(login, "message");
    // ASSERT stops the test before messages[i] could index past the end.
    ASSERT_EQ(messages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(AttrOf(messages[i], "offline"), "True");
      EXPECT_EQ(AttrOf(messages[i], "username"), "alice");
      const FontText f = FontOf(messages[i]);
      EXPECT_EQ(f.body, bodies[i]);
      EXPECT_EQ(f.fontName, "Tahoma");
      EXPECT_EQ(f.fontSize, std::to_string(9 + i));
      EXPECT_EQ(f.fontColor, std::to_string(100 * i));
      EXPECT_EQ(f.fontStyle, i ? "I" : "");
    }
    // Compares the last text of the login with "status", so every stored message arrived before
    // the presence text.
    EXPECT_EQ(RootOf(login.back()), "status") << "stored messages come before the presence broadcast";
    EXPECT_TRUE(WithRoot(login, "voicemessage").empty());

    // Online now: the next message goes straight through, not stored.
    alice.Send(Build(TMessageRequest{"bob", {"Tahoma", 9, 0, "", "four"}}));
    EXPECT_EQ(FontOf(bob.ReadUntil("message")).body, "four");
  }
  // Delivered once: the next login finds nothing.
  ASSERT_TRUE(server_->WaitForLog("INFO Logout. User Name:bob"));
  MessengerClient again(Port());
  EXPECT_TRUE(WithRoot(again.Login("bob", "secret"), "message").empty());

  StopServer();
  // Archiving is off, so four messages left no archive rows. The three stored ones were removed at
  // delivery.
  EXPECT_EQ(Rows("SELECT COUNT(*) N FROM \"MessagesArchive\"", {"N"}), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT COUNT(*) N FROM \"MessagesOffline\"", {"N"}), std::vector<std::string>{"0"});
}

// ExpandReceivers against a database: departments in any letter case, duplicates once,
// blanks around entries ignored.
TEST_F(MessagesRouting, ExpandReceiversWithDepartments) {
  // The server is never started in this test; Query works on the folder's database directly.
  const auto result = Query([] {
    ExecuteSQL("INSERT INTO \"Departments\"(\"depName\") VALUES('Sales')");
    auto sales = OpenDataSet("SELECT \"depID\" FROM \"Departments\" WHERE \"depName\" = 'Sales'");
    const int32_t salesId = sales->FieldByName("depID").AsInteger();
    FreeDataSet(sales);
    auto other = OpenDataSet("SELECT \"depID\" FROM \"Departments\" WHERE \"depName\" = '_Default'");
    const int32_t defaultId = other->FieldByName("depID").AsInteger();
    FreeDataSet(other);
    // sam and Sue are in Sales, bob and carol in _Default. The capital in "Sue" shows that
    // spelling is kept while sorting ignores case ("sam" before "Sue").
    for (const auto& [name, dept] : std::vector<std::pair<std::string, int32_t>>{
             {"sam", salesId}, {"Sue", salesId}, {"bob", defaultId}, {"carol", defaultId}}) {
      ExecuteSQL(SQLInsertUser, {{"usrEnabled", "T"},
                                 {"usrDepartmentID", dept},
                                 {"usrLDAPAuthentication", "F"},
                                 {"usrUserName", name},
                                 {"usrPassword", "secret"},
                                 {"usrFirstName", ""},
                                 {"usrLastName", ""},
                                 {"usrEMail", ""},
                                 {"usrBusinessTitle", ""},
                                 {"usrCreationDate", SQLTimestamp(Now())}});
    }
    std::vector<std::string> out;
    // In the four texts, "sales*" and "SALES *" expand to the department in any letter case, with
    // or without a blank before the star, and "bob, BOB" counts once. "Nowhere*" and a bare "*"
    // add nothing, while the unknown plain name "ghost" is kept, so plain names are not checked
    // against Users here.
    for (const char* text : {"sales*; bob, BOB ,carol", "SALES *", "Nowhere*;*; ghost", "bob, sam "}) {
      std::vector<std::string> list;
      ExpandReceivers(text, list);
      out.push_back(ReceiversText(list));
    }
    return out;
  });
  EXPECT_EQ(result, (std::vector<std::string>{"bob,carol,sam,Sue", "sam,Sue", "ghost", "bob,sam"}));
}

// Announcements to a department and a list; justonline; the archive row; offline rows.
TEST_F(MessagesRouting, AnnouncementsReachEachReceiverOnce) {
  // Sales is created with registration allowed before the server starts, so RegisterOnly can place
  // sam and sue in it.
  ASSERT_TRUE(vyktest::RunInChild([&] {
    ConnectDatabase(folder_.Path());
    ExecuteSQL("INSERT INTO \"Departments\"(\"depName\", \"depAllowRegister\") VALUES('Sales', 'T')");
    DisconnectDatabase();
  }));
  StartServer();
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  auto bob = vyktest::RegisterAndLogin(Port(), "bob");
  RegisterOnly("sam", "Sales");
  RegisterOnly("sue", "Sales");
  RegisterOnly("carol");
  RegisterOnly("dave");
  MessengerClient sam(Port());
  sam.Login("sam", "secret");
  // sue, carol and dave are offline.

  alice.Send(Build(TAnnouncementRequest{
      "Sales*; bob, BOB ,carol;dave;ghost", false, "Quarterly", {"Verdana", 11, 32768, "B", "Figures are in."}}));
  // Whatever alice receives, such as warnings, is discarded unchecked.
  alice.Drain();
  for (MessengerClient* c : {&bob, &sam}) {
    const auto got = WithRoot((*c).Drain(), "announcement");
    // bob is listed twice but must get exactly one copy.
    ASSERT_EQ(got.size(), 1u) << "each online receiver once";
    EXPECT_EQ(AttrOf(got[0], "username"), "alice");
    EXPECT_EQ(AttrOf(got[0], "subject"), "Quarterly");
    EXPECT_EQ(AttrOf(got[0], "offline"), "False");
    const FontText f = FontOf(got[0]);
    EXPECT_EQ(f.fontName, "Verdana");
    EXPECT_EQ(f.fontSize, "11");
    EXPECT_EQ(f.fontColor, "32768");
    EXPECT_EQ(f.fontStyle, "B");
    EXPECT_EQ(f.body, "Figures are in.");
  }
  EXPECT_TRUE(WithRoot(alice.Drain(), "announcement").empty()) << "the sender is not a receiver here";

  // For online users only: offline receivers get nothing later.
  alice.Send(Build(TAnnouncementRequest{"sales *;carol", true, "Now only", {"Verdana", 11, 0, "", "Online now?"}}));
  alice.Drain();
  EXPECT_EQ(WithRoot(sam.Drain(), "announcement").size(), 1u);
  // A list whose last entry is followed by a blank still reaches that receiver.
  alice.Send(Build(TAnnouncementRequest{"sam, bob ", false, "Last entry", {"Verdana", 11, 0, "", "Both of you"}}));
  alice.Drain();
  EXPECT_EQ(WithRoot(sam.Drain(), "announcement").size(), 1u);
  EXPECT_EQ(WithRoot(bob.Drain(), "announcement").size(), 1u);

  for (const char* name : {"sue", "carol"}) {
    MessengerClient c(Port());
    const auto got = WithRoot(c.Login(name, "secret"), "announcement");
    // Each gets only "Quarterly", because the second announcement was for online users and the
    // third did not name them.
    ASSERT_EQ(got.size(), 1u) << name << ": only the first announcement was stored";
    EXPECT_EQ(AttrOf(got[0], "offline"), "True");
    EXPECT_EQ(AttrOf(got[0], "subject"), "Quarterly");
    EXPECT_EQ(AttrOf(got[0], "username"), "alice");
    EXPECT_EQ(FontOf(got[0]).body, "Figures are in.");
    EXPECT_EQ(FontOf(got[0]).fontColor, "32768");
  }

  StopServer();
  // Each announcement leaves one row. anaReceivers holds the expanded, de-duplicated, sorted list
  // in ReceiversText form, including "ghost", and justonline is stored as "F" or "T".
  EXPECT_EQ(Rows("SELECT \"anaJustOnline\", \"anaReceivers\", \"anaSubject\" FROM \"AnnouncementsArchive\" "
                 "ORDER BY \"anaID\"",
                 {"anaJustOnline", "anaReceivers", "anaSubject"}),
            (std::vector<std::string>{"F|bob,carol,dave,ghost,sam,sue|Quarterly", "T|carol,sam,sue|Now only",
                                      "F|bob,sam|Last entry"}));
  // dave has not logged in since: his copy waits; sue's and carol's went at their logins.
  EXPECT_EQ(Rows("SELECT U.\"usrUserName\" FROM \"AnnouncementsOffline\" A JOIN \"Users\" U ON U.\"usrID\" = "
                 "A.\"anoContactID\"",
                 {"usrUserName"}),
            std::vector<std::string>{"dave"});
}
