/*
 * Loads and saves the server's settings as an XML document whose root element is "configuration".
 * A Reader looks up slash-separated element paths under that root and turns their text into
 * strings, integers or booleans, raising EConvertError on text that does not convert. LoadFromFile
 * fills a copy of the current settings and assigns it back only once every value has converted.
 * SaveToFile builds the same element layout from the current values and writes it through a
 * temporary file that is then renamed over the target.
 */
#include "server/base/uConfiguration.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <strings.h>

#include "common/uHelper.h"
#include "platform/xml/xml.h"

std::unique_ptr<TConfiguration> Configuration;

using platform::xml::Document;
using platform::xml::Element;

// Consecutive default ports 4990 to 4995; the TListenerSettings default Port is 0.
TConfiguration::TConfiguration() {
  WebAdmin.Port = 4990;
  SecureWebAdmin.Port = 4991;
  Messenger.Port = 4992;
  SecureMessenger.Port = 4993;
  Gateway.Port = 4994;
  SecureGateway.Port = 4995;
}

namespace {

// Each lookup starts from the root, so a missing element and an element with empty text both read
// as "".
struct Reader {
  Element root;

  std::string Text(const char* path) const {
    Element e = root.Path(path);
    return e ? e.Text() : std::string();
  }

  std::string Required(const char* path) const {
    const std::string t = Text(path);
    // A missing element and an empty one fail alike, so every setting read through here must be
    // present in the file.
    if (t.empty()) throw EConvertError(std::string("'' is not a valid value for ") + path);
    return t;
  }

  // The whole text must be a base-10 number that fits int32_t: "12ab" and "12 " fail because pos
  // stops short of the end, and "3000000000" fails the range check. stoll also skips leading
  // whitespace, so " 12" reads as 12.
  int32_t Integer(const char* path) const {
    const std::string t = Required(path);
    size_t pos = 0;
    long long v = 0;
    try {
      v = std::stoll(t, &pos, 10);
    } catch (...) {
      // stoll throws on text with no digits and on values beyond long long; pos = 0 turns both
      // into the conversion error below.
      pos = 0;
    }
    if (pos != t.size() || v < INT32_MIN || v > INT32_MAX)
      throw EConvertError("'" + t + "' is not a valid integer value for " + path);
    return static_cast<int32_t>(v);
  }

  // Only "true" and "false" in any letter case are accepted; "1" or "yes" raises.
  bool Boolean(const char* path) const {
    const std::string t = Required(path);
    if (strcasecmp(t.c_str(), "true") == 0) return true;
    if (strcasecmp(t.c_str(), "false") == 0) return false;
    throw EConvertError("'" + t + "' is not a valid boolean value for " + path);
  }

  // With hasEnabled false, Enabled keeps its earlier value; IP, Port and Bandwidth are always
  // required.
  void Listener(const std::string& name, TListenerSettings& s, bool hasEnabled) const {
    const std::string base = "Servers/" + name + "/";
    if (hasEnabled) s.Enabled = Boolean((base + "Enabled").c_str());
    s.IP = Required((base + "IP").c_str());
    s.Port = Integer((base + "Port").c_str());
    s.Bandwidth = Integer((base + "Bandwidth").c_str());
  }
};

const char* BoolText(bool b) { return b ? "true" : "false"; }

// Writes the same child names that Reader::Listener reads back, and leaves out Enabled under the
// same condition.
void WriteListener(Element servers, const char* name, const TListenerSettings& s, bool hasEnabled) {
  Element e = servers.AddChild(name);
  if (hasEnabled) e.AddTextChild("Enabled", BoolText(s.Enabled));
  e.AddTextChild("IP", s.IP.Get());
  e.AddTextChild("Port", std::to_string(s.Port.Get()));
  e.AddTextChild("Bandwidth", std::to_string(s.Bandwidth.Get()));
}

}  // namespace

void TConfiguration::LoadFromFile(const std::string& fileName) {
  std::error_code ec;
  // A failing existence check sets ec and yields false, so it is treated like a missing file and
  // leaves the settings as they are.
  if (!std::filesystem::exists(fileName, ec)) return;
  const Document doc = Document::ParseFile(fileName);
  const Element root = doc.Root();
  // A document with another root element is ignored without an error.
  if (!root || root.Name() != "configuration") return;

  // Read into a copy first, so that a value that does not convert changes nothing.
  TConfiguration next(*this);
  const Reader r{root};
  // UserName is read with Text, not Required, so a missing or empty element sets an empty user
  // name.
  next.AdminUserName = r.Text("Admin/UserName");
  const std::string password = r.Text("Admin/Password");
  // The file stores the password Base64-encoded, as SaveToFile writes it; an empty or missing
  // element restores the default password.
  next.AdminPassword = password.empty() ? std::string(DefaultAdminPassword) : DecodeBase64(password);
  r.Listener("WebAdmin", next.WebAdmin, false);
  r.Listener("SecureWebAdmin", next.SecureWebAdmin, true);
  r.Listener("Messenger", next.Messenger, true);
  r.Listener("SecureMessenger", next.SecureMessenger, true);
  r.Listener("Gateway", next.Gateway, true);
  r.Listener("SecureGateway", next.SecureGateway, true);
  next.WelcomeMessage = r.Text("Login/WelcomeMessage");
  // From here on every value is required: one missing or malformed setting raises before the final
  // assignment, so no setting changes.
  next.RegistrationEnabled = r.Boolean("Login/RegistrationEnabled");
  next.MinimumPasswordLength = r.Integer("Login/MinimumPasswordLength");
  next.OfflineMessages = r.Boolean("OfflineMessaging/Messages");
  next.OfflineAnnouncements = r.Boolean("OfflineMessaging/Announcements");
  next.OfflineVoiceMessages = r.Boolean("OfflineMessaging/VoiceMessages");
  next.ArchiveMessages = r.Boolean("MessageArchiving/Messages");
  next.ArchiveAnnouncements = r.Boolean("MessageArchiving/Announcements");
  next.ArchiveConferences = r.Boolean("MessageArchiving/Conferences");
  next.SecureWebAdminRequired = r.Boolean("Security/SecureWebAdminRequired");
  next.SecureMessengerRequired = r.Boolean("Security/SecureMessengerRequired");
  next.SecureGatewayRequired = r.Boolean("Security/SecureGatewayRequired");
  next.ClientUpdateVersion = r.Text("ClientUpdate/Version");
  next.ClientUpdateFileName = r.Text("ClientUpdate/UpdateFileName");
  *this = next;
}

void TConfiguration::SaveToFile(const std::string& fileName) const {
  Document doc;
  Element root = doc.CreateRoot("configuration");
  // The version attribute is written but LoadFromFile never checks it.
  root.SetAttribute("version", ConfigFileVersion);
  Element admin = root.AddChild("Admin");
  admin.AddTextChild("UserName", AdminUserName.Get());
  admin.AddTextChild("Password", EncodeBase64(AdminPassword.Get()));
  Element servers = root.AddChild("Servers");
  WriteListener(servers, "WebAdmin", WebAdmin, false);
  WriteListener(servers, "SecureWebAdmin", SecureWebAdmin, true);
  WriteListener(servers, "Messenger", Messenger, true);
  WriteListener(servers, "SecureMessenger", SecureMessenger, true);
  WriteListener(servers, "Gateway", Gateway, true);
  WriteListener(servers, "SecureGateway", SecureGateway, true);
  Element login = root.AddChild("Login");
  login.AddTextChild("WelcomeMessage", WelcomeMessage.Get());
  login.AddTextChild("RegistrationEnabled", BoolText(RegistrationEnabled));
  login.AddTextChild("MinimumPasswordLength", std::to_string(MinimumPasswordLength.Get()));
  Element offline = root.AddChild("OfflineMessaging");
  offline.AddTextChild("Messages", BoolText(OfflineMessages));
  offline.AddTextChild("Announcements", BoolText(OfflineAnnouncements));
  offline.AddTextChild("VoiceMessages", BoolText(OfflineVoiceMessages));
  Element archiving = root.AddChild("MessageArchiving");
  archiving.AddTextChild("Messages", BoolText(ArchiveMessages));
  archiving.AddTextChild("Announcements", BoolText(ArchiveAnnouncements));
  archiving.AddTextChild("Conferences", BoolText(ArchiveConferences));
  Element security = root.AddChild("Security");
  security.AddTextChild("SecureWebAdminRequired", BoolText(SecureWebAdminRequired));
  security.AddTextChild("SecureMessengerRequired", BoolText(SecureMessengerRequired));
  security.AddTextChild("SecureGatewayRequired", BoolText(SecureGatewayRequired));
  Element update = root.AddChild("ClientUpdate");
  update.AddTextChild("Version", ClientUpdateVersion.Get());
  update.AddTextChild("UpdateFileName", ClientUpdateFileName.Get());

  // Write beside and rename, so that a crash mid-write never leaves half a file.
  const std::string temp = fileName + ".tmp";
  // On failure the errno from rename is saved before remove runs, because remove may change errno.
  doc.SaveFile(temp);
  if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
    const int err = errno;
    std::remove(temp.c_str());
    throw std::runtime_error("Cannot write " + fileName + ": " + std::strerror(err));
  }
}
