/*
 * Checks that TConfiguration survives a trip through its XML file: SaveToFile writes the settings
 * and LoadFromFile reads them back. A missing file, certain empty elements or a foreign root leave
 * defaults in place, while values that cannot be converted throw and change nothing. Each test
 * gets its own folder, named after the process id and the test, which SetUp creates and TearDown
 * removes. Saved writes a configuration and returns the raw text, which the edit tests change with
 * Replace before writing and loading it again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "server_fixture.h"
#include "server/base/uConfiguration.h"
#include "platform/xml/xml.h"

namespace {

class ConfigurationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vykcfg-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "configuration.xml").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Saved(const TConfiguration& c) {
    c.SaveToFile(file_);
    return vyktest::ReadFile(file_);
  }

  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(ConfigurationFile, MissingFileKeepsDefaults) {
  TConfiguration c;
  c.LoadFromFile(file_);
  EXPECT_EQ(c, TConfiguration());
  // The six listeners take consecutive default ports 4990 to 4995 in this order, all on 0.0.0.0.
  const TListenerSettings* listeners[] = {&c.WebAdmin, &c.SecureWebAdmin, &c.Messenger,
                                          &c.SecureMessenger, &c.Gateway, &c.SecureGateway};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(listeners[i]->Port.Get(), 4990 + i);
    EXPECT_EQ(listeners[i]->IP.Get(), "0.0.0.0");
  }
  EXPECT_EQ(c.AdminPassword.Get(), "qorvu");
  EXPECT_FALSE(c.OfflineMessages);
}

TEST_F(ConfigurationFile, SavedFileLoadsBackEqual) {
  TConfiguration c;
  c.AdminUserName = "admin";
  c.AdminPassword = "p\xC3\xA4ss'<&>";
  c.Messenger.Port = 6000;
  c.Messenger.Enabled = false;
  c.Gateway.IP = "127.0.0.1";
  c.SecureGateway.Bandwidth = 0;
  c.WelcomeMessage = "Hello\r\nthere — ünïcode";
  c.RegistrationEnabled = false;
  c.MinimumPasswordLength = 9;
  c.OfflineMessages = true;
  c.ArchiveConferences = false;
  c.SecureMessengerRequired = false;
  c.ClientUpdateVersion = "2.2";
  c.ClientUpdateFileName = "client.zip";
  c.IPRestriction = "10.0.0.0/8";
  c.SaveToFile(file_);

  TConfiguration back;
  back.LoadFromFile(file_);
  // IPRestriction is not written to the file. It is copied over by hand so that operator== can
  // compare everything else.
  EXPECT_EQ(back.IPRestriction.Get(), "") << "kept in memory only";
  back.IPRestriction = c.IPRestriction.Get();
  EXPECT_EQ(back, c);
}

TEST_F(ConfigurationFile, DefaultFileLayout) {
  const std::string text = Saved(TConfiguration());
  const auto doc = platform::xml::Document::Parse(text);
  const auto root = doc.Root();
  EXPECT_EQ(root.Name(), "configuration");
  EXPECT_EQ(root.Attribute("version"), "2.1");
  EXPECT_EQ(root.Path("Admin/Password").Text(), "cW9ydnU=");
  EXPECT_EQ(root.Path("OfflineMessaging/Messages").Text(), "false");
  EXPECT_TRUE(root.Path("Servers/WebAdmin/IP"));
  EXPECT_FALSE(root.Path("Servers/WebAdmin/Enabled")) << "the plain web listener always starts";
  EXPECT_EQ(root.Path("Servers/SecureGateway/Port").Text(), "4995");
  // The root's child elements must appear in exactly this order.
  std::vector<std::string> order;
  for (auto e : root.Children()) order.push_back(e.Name());
  EXPECT_EQ(order, (std::vector<std::string>{"Admin", "Servers", "Login", "OfflineMessaging", "MessageArchiving",
                                             "Security", "ClientUpdate"}));
}

// Only the first occurrence is replaced. ASSERT_NE in a void helper returns from the helper alone,
// so a missing pattern fails the test while the caller carries on with unchanged text.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t p = text.find(from);
  ASSERT_NE(p, std::string::npos) << from;
  text.replace(p, from.size(), to);
}

TEST_F(ConfigurationFile, EmptyValuesWithDefaults) {
  std::string text = Saved(TConfiguration());
  // An empty password falls back to its default, but an empty user name or welcome message is kept
  // empty, so the fallback differs from setting to setting.
  Replace(text, "<Password>cW9ydnU=</Password>", "<Password/>");
  Replace(text, "<UserName>qorvu</UserName>", "<UserName></UserName>");
  Replace(text, "<WelcomeMessage>Welcome to Varnolt Enterprise Messenger Network</WelcomeMessage>",
          "<WelcomeMessage/>");
  vyktest::WriteFile(file_, text);
  TConfiguration c;
  c.LoadFromFile(file_);
  EXPECT_EQ(c.AdminPassword.Get(), "qorvu");
  EXPECT_EQ(c.AdminUserName.Get(), "");
  EXPECT_EQ(c.WelcomeMessage.Get(), "");
}

TEST_F(ConfigurationFile, BooleansIgnoreCase) {
  std::string text = Saved(TConfiguration());
  // Case does not matter for booleans, yet only the true/false words convert: "yes" is refused in
  // the next test.
  Replace(text, "<Messages>false</Messages>", "<Messages>TRUE</Messages>");
  vyktest::WriteFile(file_, text);
  TConfiguration c;
  c.LoadFromFile(file_);
  EXPECT_TRUE(c.OfflineMessages);
}

TEST_F(ConfigurationFile, UnconvertibleValuesRaiseAndChangeNothing) {
  // Each case gives one value the loader cannot convert: a non-number, an empty port, a number too
  // large, trailing letters, a word that is not a boolean, and an empty IP.
  const std::pair<std::string, std::string> cases[] = {
      {"<Port>4992</Port>", "<Port>abc</Port>"},
      {"<Port>4992</Port>", "<Port></Port>"},
      {"<Port>4992</Port>", "<Port>99999999999</Port>"},
      {"<MinimumPasswordLength>4</MinimumPasswordLength>", "<MinimumPasswordLength>4x</MinimumPasswordLength>"},
      {"<RegistrationEnabled>true</RegistrationEnabled>", "<RegistrationEnabled>yes</RegistrationEnabled>"},
      {"<IP>0.0.0.0</IP>", "<IP/>"},
  };
  for (const auto& [from, to] : cases) {
    std::string text = Saved(TConfiguration());
    Replace(text, from, to);
    // Put a recognisable value first, so that a partial load would show.
    Replace(text, "<UserName>qorvu</UserName>", "<UserName>changed</UserName>");
    vyktest::WriteFile(file_, text);
    TConfiguration c;
    // c is a fresh default in every round, so a value kept from an earlier case cannot hide a
    // partial load.
    EXPECT_ANY_THROW(c.LoadFromFile(file_)) << to;
    EXPECT_EQ(c.AdminUserName.Get(), "qorvu") << to;
  }
}

TEST_F(ConfigurationFile, OtherRootIsIgnoredAndGarbageRaises) {
  // A well-formed file whose root is not configuration is skipped without error, while a truncated
  // document throws.
  vyktest::WriteFile(file_, "<?xml version=\"1.0\"?><settings><Admin><UserName>x</UserName></Admin></settings>");
  TConfiguration c;
  c.LoadFromFile(file_);
  EXPECT_EQ(c.AdminUserName.Get(), "qorvu");
  vyktest::WriteFile(file_, "<configuration><Admin>");
  EXPECT_ANY_THROW(c.LoadFromFile(file_));
}

TEST(ListenerSettings, BandwidthAndPort) {
  TListenerSettings s;
  s.Bandwidth = 1024;
  // 1024 × 1024 × 8 = 8388608, so Bandwidth is scaled by 1024 and then by 8 bits a byte. 0 stays
  // 0.
  EXPECT_EQ(s.BitsPerSecond(), 8388608);
  s.Bandwidth = 0;
  EXPECT_EQ(s.BitsPerSecond(), 0);
  // 65536 + 4992 binds 4992: the value is wrapped into the 16-bit port range.
  s.Port = 65536 + 4992;
  EXPECT_EQ(s.BindPort(), 4992);
}

}  // namespace
