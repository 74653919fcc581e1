// The options store: defaults, save-then-load, damaged and foreign files, the stored password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "client/core/uOptionsXML.h"
#include "client/core/uSecurity.h"
#include "platform/xml/xml.h"
#include "server_fixture.h"

namespace fs = std::filesystem;
using TConfigFile = TOptionsXML::TConfigFile;
using vyktest::ReadFile;
using vyktest::WriteFile;

namespace {

// Fixture that gives each test its own temporary folder and points the security codec's data
// folder inside it, so configs and key files from one test never reach another.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so separate tests and parallel runs
    // get distinct folders; for example, process 4242 running DefaultsOfBothFiles uses
    // vykopt-4242-DefaultsOfBothFiles.
    dir_ = fs::temp_directory_path() / ("vykopt-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same process id and test name before the
    // data folder is made again.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    // The codec keeps its key in the client's data folder.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // With the library loaded, the password tests run with encryption on. ASSERT stops the test if
    // loading fails, since later steps rely on it.
    ASSERT_TRUE(LoadSecurityLibrary(VYK_CLIENT_RUN_DIR));
  }
  // Removes the whole folder, including any key file the codec created in it.
  void TearDown() override { fs::remove_all(dir_); }

  // Only builds a path inside the test folder; the file need not exist.
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  // Every test builds its options from these two folders. The first is the prefix of the default
  // sound files and the second is the default FileTransfer folder, as DefaultsOfBothFiles checks.
  TOptionsXML Fresh() const { return TOptionsXML("/opt/vykcli/", "/home/u/My Varnolt Files/"); }

  fs::path dir_;
};

// XML declaration put in front of handwritten files; the not-XML and empty-file cases go without
// it.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Checks every option path of both files against its default text, then the sound entries one
// event at a time, then that loading files that do not exist leaves the values as they were.
TEST_F(OptionsTest, DefaultsOfBothFiles) {
  const TOptionsXML o = Fresh();
  const std::map<std::string, std::string> expected = {
      {"MainWindow/Left", "500"}, {"MainWindow/Top", "100"}, {"MainWindow/Height", "450"},
      {"MainWindow/Width", "275"}, {"Network/ServerAddress", ""}, {"Network/ServerPort", "4992"},
      {"Network/LocalPort", "13897"}, {"Network/KeepConnectionAlive", "true"},
      {"Network/PreferSecureConnection", "true"}, {"Network/Gateway/UseGateway", "true"},
      {"Network/Gateway/PreferSecureConnection", "true"}, {"Login/UserName", ""}, {"Login/Password", ""},
      {"Login/RememberUnP", "false"}, {"Login/AutoLogin", "false"}, {"Other/LaunchStartup", "true"},
      {"Other/StartMinimized", "false"}, {"Other/KeepOnTop", "false"},
      {"General/Theme", "Office2003Theme"}, {"General/SortContactsBy", "0"}, {"General/ViewContactsBy", "3"},
      {"General/ExpandedNodes", ""}, {"Status/AskMessage", "true"}, {"Status/SetAutoAway", "true"},
      {"Status/SetAutoAwayMin", "10"},
      {"Status/CustomStatus", "BUSY,Do not disturb;BUSY,In a call;AWAY,Out to lunch;AWAY,Be right back;"},
      {"Message/AutoPopUp", "true"}, {"Message/KeepOnTop", "false"}, {"Message/EnterSends", "true"},
      {"Message/ViewAsModernStyle", "false"}, {"Message/ViewToolbar", "false"},
      {"Message/ViewDisplayPictures", "false"}, {"Message/ViewTimestamps", "true"}, {"Message/Font/Name", "Arial"},
      {"Message/Font/Style", ""}, {"Message/Font/Size", "10"}, {"Message/Font/Color", "0"},
      {"Message/Height", "400"}, {"Message/Width", "400"},
      {"FileTransfer/DefaultFolder", "/home/u/My Varnolt Files/"}, {"FileTransfer/CreateSubFolder", "true"},
      {"FileTransfer/AutoAccept", "false"}, {"FileTransfer/OpenFolder", "true"},
      {"FileTransfer/CloseWindow", "false"}, {"RemoteDesktop/ShowMouse", "true"},
      {"RemoteDesktop/ColorQuality", "24bit"}, {"RemoteDesktop/ImageQuality", "80"},
      {"RemoteDesktop/AutoRefresh", "5"}, {"Archive/Message", "true"}, {"Archive/Announcement", "true"},
      {"Archive/Conference", "true"}, {"Archive/Screenshot", "true"},
  };
  // Counts the paths checked, so the final comparison also catches a default in the map that
  // neither file lists.
  size_t checked = 0;
  for (auto file : {TConfigFile::Shared, TConfigFile::User})
    for (const std::string& path : TOptionsXML::OptionPaths(file)) {
      // Sounds paths are checked per event below. rfind from position 0 only tests whether the
      // path starts with the prefix.
      if (path.rfind("Sounds/", 0) == 0) continue;
      // ASSERT stops at a path the map lacks, because at() would throw on it.
      ASSERT_TRUE(expected.count(path)) << path;
      EXPECT_EQ(o.OptionText(path), expected.at(path)) << path;
      ++checked;
    }
  EXPECT_EQ(checked, expected.size());
  // Each pair holds the event name used in the path and the stem of its wav file under the Sounds
  // folder; for example, FileTransfer gives /opt/vykcli/Sounds/file.wav.
  const char* events[][2] = {{"Connected", "connected"},         {"Disconnected", "disconnected"},
                             {"Reminder", "reminderalert"},      {"Message", "message"},
                             {"Announcement", "announcement"},   {"FileTransfer", "file"},
                             {"Screenshot", "screenshot"},       {"RemoteDesktop", "remotedesktop"},
                             {"VoiceMessage", "voicemessage"},   {"VoiceChat", "voicechat"}};
  for (auto& ev : events) {
    EXPECT_EQ(o.OptionText(std::string("Sounds/") + ev[0] + "/Enabled"), "true");
    EXPECT_EQ(o.OptionText(std::string("Sounds/") + ev[0] + "/File"),
              std::string("/opt/vykcli/Sounds/") + ev[1] + ".wav");
  }
  // A missing file changes nothing.
  TOptionsXML m = Fresh();
  // Loading a file that does not exist neither throws nor changes any value.
  m.LoadSharedConfig(File("none.config"));
  m.LoadUserConfig(File("none.config"));
  EXPECT_EQ(m.Network.ServerPort, 4992);
  EXPECT_EQ(m.General.ViewContactsBy, 3);
}

TEST_F(OptionsTest, WriteOrderOfTheFiles) {
  TOptionsXML o = Fresh();
  o.SaveSharedConfig(File("Shared.config"));
  // Reading back through the XML library tests structure and order only, not whitespace.
  const auto doc = platform::xml::Document::ParseFile(File("Shared.config"));
  EXPECT_EQ(doc.Root().Name(), "options");
  EXPECT_EQ(doc.Root().Attribute("version"), "2.1");
  std::vector<std::string> names;
  // Walks only two levels, so Gateway appears as one entry although its own options sit a level
  // deeper.
  for (auto g : doc.Root().Children())
    for (auto e : g.Children()) names.push_back(g.Name() + "/" + e.Name());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "MainWindow/Left", "MainWindow/Top", "MainWindow/Height", "MainWindow/Width",
                       "Network/ServerAddress", "Network/ServerPort", "Network/LocalPort",
                       "Network/KeepConnectionAlive", "Network/PreferSecureConnection", "Network/Gateway",
                       "Login/UserName", "Login/Password", "Login/RememberUnP", "Login/AutoLogin",
                       "Other/LaunchStartup", "Other/StartMinimized", "Other/KeepOnTop"}));
  o.SaveUserConfig(File("User.config"));
  const auto user = platform::xml::Document::ParseFile(File("User.config"));
  std::vector<std::string> groups;
  for (auto g : user.Root().Children()) groups.push_back(g.Name());
  EXPECT_EQ(groups, (std::vector<std::string>{"General", "Status", "Message", "FileTransfer", "RemoteDesktop",
                                              "Archive", "Sounds"}));
  std::vector<std::string> message;
  for (auto e : user.Root().Child("Message").Children()) message.push_back(e.Name());
  EXPECT_EQ(message, (std::vector<std::string>{"AutoPopUp", "KeepOnTop", "EnterSends", "ViewAsModernStyle",
                                               "ViewToolbar", "ViewDisplayPictures", "ViewTimestamps", "Font",
                                               "Height", "Width"}));
  // No temporary file stays behind.
  size_t files = 0;
  // Counts regular files only, so the data directory is not counted; two means just the two saved
  // configs exist.
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

// Every option set to a value other than its default survives a save and a load, in both files.
TEST_F(OptionsTest, SaveThenLoadGivesEveryValueBack) {
  // RememberUnP is set before the loop and skipped in it, so the password is also written and read
  // back.
  TOptionsXML a = Fresh();
  a.Login.RememberUnP = true;
  std::map<std::string, std::string> set;
  int n = 1;
  for (auto file : {TConfigFile::Shared, TConfigFile::User})
    for (const std::string& path : TOptionsXML::OptionPaths(file)) {
      if (path == "Login/RememberUnP") continue;
      // OptionText returns an optional; dereferencing it relies on every listed path having text.
      const std::string old = *a.OptionText(path);
      std::string v;
      // Picks a value that differs from each default. Booleans are flipped, options that accept
      // "7" take the next number (3, 4, …), and the rest take text with markup characters and
      // quotes to test escaping. The shared counter keeps every value distinct.
      if (old == "true" || old == "false") v = old == "true" ? "false" : "true";
      else if (a.SetOptionText(path, "7") && a.OptionText(path) == "7") v = std::to_string(++n);
      else v = "Wert \xC3\xA4 <&> \"" + std::to_string(++n) + "\"";
      // Every chosen value must be accepted, or the round trip below would not be tested for that
      // path.
      ASSERT_TRUE(a.SetOptionText(path, v)) << path;
      set[path] = v;
    }
  a.SaveSharedConfig(File("Shared.config"));
  a.SaveUserConfig(File("User.config"));
  TOptionsXML b = Fresh();
  b.LoadSharedConfig(File("Shared.config"));
  b.LoadUserConfig(File("User.config"));
  for (const auto& [path, v] : set) EXPECT_EQ(b.OptionText(path), v) << path;
  // Saving again writes the same files.
  b.SaveUserConfig(File("User2.config"));
  // Byte-equal output shows that loading kept every value and that writing the user file is
  // repeatable. The shared file is not compared this way because its password differs on each
  // save.
  EXPECT_EQ(ReadFile(File("User.config")), ReadFile(File("User2.config")));
}

// A damaged or foreign user file must reset the user options to their defaults, neither keeping
// earlier values nor taking part of its content.
TEST_F(OptionsTest, DamagedOrForeignFilesLeaveTheDefaults) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not XML", "this is no xml <options>"},
      {"truncated", kHeader + "<options version=\"2.1\"><General><Theme>X</Theme>"},
      {"foreign root", kHeader + "<settings><General><Theme>X</Theme><ViewContactsBy>1</ViewContactsBy>"
                                 "</General></settings>"},
      {"doctype", kHeader + "<!DOCTYPE options [<!ENTITY e \"X\">]><options><General><Theme>&e;</Theme>"
                            "</General></options>"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(File("User.config"), c.text);
    TOptionsXML o = Fresh();
    // A theme that is not the default is set first, so the check shows that the load resets values
    // rather than just skipping the file.
    o.General.Theme = "earlier user's theme";
    // The test accepts either a quiet return or an XmlError, as long as the defaults hold
    // afterwards.
    try {
      o.LoadUserConfig(File("User.config"));
    } catch (const platform::xml::XmlError&) {
      // LoadOptions swallows this; the object must still hold the defaults.
    }
    EXPECT_EQ(o.General.Theme, "Office2003Theme");
    EXPECT_EQ(o.General.ViewContactsBy, 3);
  }
}

TEST_F(OptionsTest, OneUnreadableOptionDoesNotStopTheRest) {
  // According to the checks below, "x" and 99999999999 leave their options unchanged, "0" and
  // "FALSE" read as false, and "True" and "1" read as true.
  WriteFile(File("Shared.config"), kHeader + R"(<options version="2.1">
  <MainWindow><Left>12</Left><Top>x</Top><Width>300</Width></MainWindow>
  <Network><ServerAddress>chat.example</ServerAddress><LocalPort>99999999999</LocalPort>
    <KeepConnectionAlive>0</KeepConnectionAlive><PreferSecureConnection>FALSE</PreferSecureConnection>
    <Gateway><UseGateway>maybe</UseGateway><PreferSecureConnection>2</PreferSecureConnection></Gateway></Network>
  <Login><UserName>Ann</UserName><RememberUnP>True</RememberUnP><AutoLogin>1</AutoLogin></Login>
  <Other><KeepOnTop>true</KeepOnTop></Other>
</options>)");
  TOptionsXML o = Fresh();
  o.LoadSharedConfig(File("Shared.config"));
  EXPECT_EQ(o.MainWindow.Left, 12);
  EXPECT_EQ(o.MainWindow.Top, 100);  // not a number: kept
  EXPECT_EQ(o.MainWindow.Width, 300);
  EXPECT_EQ(o.MainWindow.Height, 450);  // missing: kept
  EXPECT_EQ(o.Network.ServerAddress, "chat.example");
  EXPECT_EQ(o.Network.ServerPort, 4992);
  EXPECT_EQ(o.Network.LocalPort, 13897);  // out of range
  EXPECT_FALSE(o.Network.KeepConnectionAlive);
  EXPECT_FALSE(o.Network.PreferSecureConnection);
  // "maybe" and "2" are neither a true nor a false spelling, so both Gateway options keep their
  // default of true.
  EXPECT_TRUE(o.Network.Gateway.UseGateway);
  EXPECT_TRUE(o.Network.Gateway.PreferSecureConnection);
  EXPECT_EQ(o.Login.UserName, "Ann");
  EXPECT_TRUE(o.Login.RememberUnP);
  EXPECT_TRUE(o.Login.AutoLogin);
  EXPECT_TRUE(o.Other.KeepOnTop);
  // Booleans written by hand as "True" or "1" are written back as "true".
  o.SaveSharedConfig(File("Shared2.config"));
  const auto doc = platform::xml::Document::ParseFile(File("Shared2.config"));
  // Path follows nested children by slash-separated names.
  EXPECT_EQ(doc.Root().Path("Login/AutoLogin").Text(), "true");
  EXPECT_EQ(doc.Root().Path("Network/KeepConnectionAlive").Text(), "false");

  // An empty ColorQuality keeps its value; what follows it is still read.
  WriteFile(File("User.config"), kHeader + "<options><RemoteDesktop><ShowMouse>false</ShowMouse><ColorQuality/>"
                                           "<ImageQuality>55</ImageQuality></RemoteDesktop>"
                                           "<General><SortContactsBy>300</SortContactsBy><ExpandedNodes/></General>"
                                           "</options>");
  // SortContactsBy 300 does not fit its byte, so the default 0 stays; an empty ExpandedNodes reads
  // as empty text.
  o.LoadUserConfig(File("User.config"));
  EXPECT_FALSE(o.RemoteDesktop.ShowMouse);
  EXPECT_EQ(o.RemoteDesktop.ColorQuality, "24bit");
  EXPECT_EQ(o.RemoteDesktop.ImageQuality, 55);
  EXPECT_EQ(o.General.SortContactsBy, 0);  // does not fit its byte
  EXPECT_EQ(o.General.ExpandedNodes, "");
}

// Each user-file load starts from the defaults. Values from an earlier user's file do not carry
// over, and loading a file that does not exist also brings back the defaults, as the
// Archive/Message check shows.
TEST_F(OptionsTest, EachUserStartsFromTheDefaults) {
  TOptionsXML o = Fresh();
  WriteFile(File("first.config"), kHeader + "<options><General><ViewContactsBy>0</ViewContactsBy></General>"
                                            "<Message><Font><Name>Courier</Name></Font></Message></options>");
  WriteFile(File("second.config"), kHeader + "<options><Archive><Message>false</Message></Archive></options>");
  o.LoadUserConfig(File("first.config"));
  EXPECT_EQ(o.General.ViewContactsBy, 0);
  EXPECT_EQ(o.Message.Font.Name, "Courier");
  o.LoadUserConfig(File("second.config"));
  EXPECT_EQ(o.General.ViewContactsBy, 3);
  EXPECT_EQ(o.Message.Font.Name, "Arial");
  EXPECT_FALSE(o.Archive.Message);
  o.LoadUserConfig(File("third-user-has-none.config"));
  EXPECT_TRUE(o.Archive.Message);
}

TEST_F(OptionsTest, PasswordIsStoredEncryptedAndReadBack) {
  // The password holds markup characters and non-ASCII bytes, so both escaping and encryption are
  // tested.
  const std::string password = "s3cret <&> p\xC3\xA4ss";
  TOptionsXML o = Fresh();
  o.Login.UserName = "ann";
  o.Login.Password = password;
  o.Login.RememberUnP = true;
  o.SaveSharedConfig(File("Shared.config"));
  const std::string text = ReadFile(File("Shared.config"));
  // Searching the raw text for the plain prefix shows the password is not stored in readable form.
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  const auto doc = platform::xml::Document::ParseFile(File("Shared.config"));
  const std::string stored = doc.Root().Path("Login/Password").Text();
  EXPECT_FALSE(stored.empty());
  // Two saves of one password differ (a fresh nonce each time).
  o.SaveSharedConfig(File("Again.config"));
  // Each save gives a different stored text, so two saved files cannot be compared byte for byte.
  EXPECT_NE(platform::xml::Document::ParseFile(File("Again.config")).Root().Path("Login/Password").Text(), stored);

  TOptionsXML back = Fresh();
  back.LoadSharedConfig(File("Shared.config"));
  EXPECT_EQ(back.Login.Password, password);
  EXPECT_EQ(back.Login.UserName, "ann");

  // The key file is the user's alone.
  struct stat st {};
  // The codec keeps its key file under the XDG_DATA_HOME folder set in SetUp.
  ASSERT_EQ(::stat((dir_ / "data/Varnolt Enterprise Client/security.key").c_str(), &st), 0);
  // 077 masks the group and other permission bits; all of them must be zero.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // Not remembered: the user name stays, the password is not kept.
  o.Login.RememberUnP = false;
  o.SaveSharedConfig(File("Forget.config"));
  TOptionsXML forgot = Fresh();
  forgot.LoadSharedConfig(File("Forget.config"));
  EXPECT_EQ(forgot.Login.UserName, "ann");
  EXPECT_EQ(forgot.Login.Password, "");

  // Another machine's key (or a changed one): the password reads as empty, nothing else changes.
  fs::remove(dir_ / "data/Varnolt Enterprise Client/security.key");
  TOptionsXML other = Fresh();
  other.LoadSharedConfig(File("Shared.config"));
  EXPECT_EQ(other.Login.Password, "");
  EXPECT_EQ(other.Login.UserName, "ann");
  EXPECT_TRUE(other.Login.RememberUnP);
  // A password from an older client, in clear, is not taken either.
  WriteFile(File("Old.config"), kHeader + "<options><Login><Password>plain</Password></Login></options>");
  // Loading onto an object that already holds values still leaves the password empty when the
  // stored text is not in encrypted form.
  other.LoadSharedConfig(File("Old.config"));
  EXPECT_EQ(other.Login.Password, "");
}

// With the codec unloaded, a remembered password is left out of the shared file rather than
// written in clear.
TEST_F(OptionsTest, WithoutTheLibraryNoPasswordIsWritten) {
  UnloadSecurityLibrary();
  TOptionsXML o = Fresh();
  o.Login.Password = "s3cret";
  o.Login.RememberUnP = true;
  o.SaveSharedConfig(File("Shared.config"));
  EXPECT_EQ(ReadFile(File("Shared.config")).find("s3cret"), std::string::npos);
  // Loading from the test folder fails because it holds no library. SetUp loads the library again
  // for the next test.
  EXPECT_FALSE(LoadSecurityLibrary(dir_.string()));  // no library there
}

TEST_F(OptionsTest, UnwritableFolderRaisesAndKeepsTheOldFile) {
  TOptionsXML o = Fresh();
  o.SaveUserConfig(File("User.config"));
  const std::string before = ReadFile(File("User.config"));
  // The parent folder does not exist, so the save throws runtime_error.
  EXPECT_THROW(o.SaveUserConfig(File("missing/User.config")), std::runtime_error);
  if (::geteuid() != 0) {  // root writes anywhere
    // Without write permission on the folder, no file can be created or renamed there, so the save
    // must throw and leave the old file byte-equal.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    o.General.Theme = "changed";
    EXPECT_THROW(o.SaveUserConfig(File("User.config")), std::runtime_error);
    // Write permission is restored before the old file is read and before TearDown's remove_all,
    // which could otherwise fail on this folder.
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(ReadFile(File("User.config")), before);
  }
}

}  // namespace
