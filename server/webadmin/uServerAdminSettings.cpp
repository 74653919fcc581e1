// Settings, configuration.xml and the listeners by interface key.
#include <mutex>
#include <stdexcept>

#include "server/base/uConfiguration.h"
#include "server/base/uHelper.h"
#include "server/base/uListeners.h"
#include "server/gateway/uSrvGateway.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/webadmin/uLocalizeWebAdmin.h"
#include "server/webadmin/uServerAdmin.h"
#include "server/webadmin/uServerAdminShared.h"
#include "server/webadmin/uSrvWebAdmin.h"

using namespace serveradmin;

namespace {

// Changes of Configuration and the save that follows them happen under this lock.
std::mutex gConfigurationLock;

// The change is saved from a copy first and made to Configuration only once the file holds
// it, so a save that fails (and raises) leaves both as they were.
template <typename Change>
void ChangeAndSave(Change change) {
  // The lock is held across the copy, the save and the live change, so two concurrent changes
  // cannot both start from the same old state and lose one another's values.
  std::lock_guard lock(gConfigurationLock);
  TConfiguration next(*Configuration);
  // The change runs twice, first on the copy and then on the live Configuration, so it must set
  // the same values each time and do nothing beyond setting fields.
  change(next);
  // If SaveToFile raises, the exception leaves before the live change, and the lock_guard releases
  // the lock while unwinding.
  next.SaveToFile(ProgramFolder + "configuration.xml");
  change(*Configuration);
}

// Maps the six listener keys to their settings in the given configuration. Any other key,
// including an empty one or another case such as "WebAdmin", gives nullptr, which callers use as
// the test for a valid key.
TListenerSettings* SettingsOf(TConfiguration& c, const std::string& key) {
  if (key == "webadmin") return &c.WebAdmin;
  if (key == "webadmin_ssl") return &c.SecureWebAdmin;
  if (key == "messenger") return &c.Messenger;
  if (key == "messenger_ssl") return &c.SecureMessenger;
  if (key == "gateway") return &c.Gateway;
  if (key == "gateway_ssl") return &c.SecureGateway;
  return nullptr;
}

TListenerSettings* SettingsOf(const std::string& key) { return SettingsOf(*Configuration, key); }

// The plain and "_ssl" keys of one service share a module, and the comparison selects its secure
// side. A module pointer that is null counts as stopped, and so does an unknown key.
bool ListenerActive(const std::string& key) {
  if (key == "webadmin" || key == "webadmin_ssl")
    return dmSrvWebAdmin && dmSrvWebAdmin->Active(key == "webadmin_ssl");
  if (key == "messenger" || key == "messenger_ssl")
    return dmSrvMessenger && dmSrvMessenger->Active(key == "messenger_ssl");
  if (key == "gateway" || key == "gateway_ssl") return dmSrvGateway && dmSrvGateway->Active(key == "gateway_ssl");
  return false;
}

// Only the three plain keys have a required-secure flag. The "_ssl" keys and unknown keys give
// nullptr, so the setter changes nothing for them and the getter reports false.
TSafeValue<bool>* SecureFlagOf(TConfiguration& c, const std::string& key) {
  if (key == "webadmin") return &c.SecureWebAdminRequired;
  if (key == "messenger") return &c.SecureMessengerRequired;
  if (key == "gateway") return &c.SecureGatewayRequired;
  return nullptr;
}

// An unknown kind gives nullptr, which the setter skips and the getter reads as false.
TSafeValue<bool>* OfflineFlagOf(TConfiguration& c, const std::string& kind) {
  if (kind == "message") return &c.OfflineMessages;
  if (kind == "announcement") return &c.OfflineAnnouncements;
  if (kind == "voicemessage") return &c.OfflineVoiceMessages;
  return nullptr;
}

// Same pattern as OfflineFlagOf: "conference" exists here but not there, and "voicemessage" exists
// there but not here.
TSafeValue<bool>* ArchiveFlagOf(TConfiguration& c, const std::string& kind) {
  if (kind == "message") return &c.ArchiveMessages;
  if (kind == "announcement") return &c.ArchiveAnnouncements;
  if (kind == "conference") return &c.ArchiveConferences;
  return nullptr;
}

// Leading and trailing blanks and control characters removed.
std::string TrimControl(std::string_view text) {
  // Every byte at or below space counts as blank, so tab, CR, LF and NUL are trimmed. Bytes above
  // 0x7F, such as UTF-8 sequences, are kept because of the unsigned cast. For example, "\t Hi
  // \r\n" gives "Hi", and an all-blank text gives "".
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace

// ---- Settings and listeners ----

std::string GetServerDisplayName(const std::string& AKey) {
  // Any key other than these six falls through to "Unknown".
  if (AKey == "webadmin") return "Web Administration";
  if (AKey == "webadmin_ssl") return "Web Administration (Secure)";
  if (AKey == "messenger") return "Messenger";
  if (AKey == "messenger_ssl") return "Messenger (Secure)";
  if (AKey == "gateway") return "Gateway";
  if (AKey == "gateway_ssl") return "Gateway (Secure)";
  return "Unknown";
}

bool SetServerConfiguration(const std::string& AKey, bool AEnabled, const std::string& AIP, int32_t APort,
                            int32_t ABandwidth) {
  // Everything is validated before the lock is taken. The key must be one of the six, the port
  // must be from 1 to 65535, and the bandwidth must not be negative, though zero passes. Port 0 or
  // 70000 returns false and touches neither the file nor Configuration.
  if (!SettingsOf(AKey) || APort < 1 || APort > 65535 || ABandwidth < 0) return false;
  // A failed save raises out of this function rather than returning false. False only means the
  // input was refused.
  ChangeAndSave([&](TConfiguration& c) {
    TListenerSettings* s = SettingsOf(c, AKey);
    if (AKey != "webadmin") s->Enabled = AEnabled;  // the plain web listener always runs
    s->IP = AIP;
    s->Port = APort;
    s->Bandwidth = ABandwidth;
  });
  // Only stored settings change here; nothing in this function restarts a listener that is already
  // running.
  return true;
}

bool GetServerConfiguration(const std::string& AKey, bool& AEnabled, std::string& AIP, int32_t& APort,
                            int32_t& ABandwidth) {
  const TListenerSettings* s = SettingsOf(AKey);
  if (!s) return false;
  // "webadmin" always reports enabled, whatever flag is stored, which matches the setter never
  // writing that flag.
  AEnabled = AKey == "webadmin" ? true : s->Enabled.Get();
  AIP = s->IP.Get();
  APort = s->Port.Get();
  ABandwidth = s->Bandwidth.Get();
  return true;
}

bool GetServerInformation(const std::string& AKey, TServerInfoRecord& AInfo) {
  // The record is filled locally first, so AInfo is left untouched when the key is unknown.
  TServerInfoRecord info;
  if (!GetServerConfiguration(AKey, info.Enabled, info.IP, info.Port, info.Bandwidth)) return false;
  info.Name = GetServerDisplayName(AKey);
  // Started is the live state, while Enabled is the stored setting, so the two can differ.
  info.Started = ListenerActive(AKey);
  AInfo = std::move(info);
  return true;
}

bool ServerStart(const std::string& AKey) { return StartInterface(AKey); }

bool ServerStop(const std::string& AKey) {
  // The plain web listener and unknown keys are refused before StopInterface is called.
  if (AKey == "webadmin" || !SettingsOf(AKey)) return false;
  StopInterface(AKey);
  // Success is judged by whether the listener is still running afterwards, not by any result from
  // StopInterface.
  return !ListenerActive(AKey);
}

void SetWelcomeMessage(const std::string& AText) {
  ChangeAndSave([&](TConfiguration& c) { c.WelcomeMessage = TrimControl(AText); });
}
std::string GetWelcomeMessage() { return Configuration->WelcomeMessage.Get(); }

void SetRegistrationEnabled(bool AEnabled) {
  ChangeAndSave([&](TConfiguration& c) { c.RegistrationEnabled = AEnabled; });
}
bool GetRegistrationEnabled() { return Configuration->RegistrationEnabled.Get(); }

void SetMinimumPasswordLength(int32_t ALength) {
  ChangeAndSave([&](TConfiguration& c) { c.MinimumPasswordLength = ALength; });
}
int32_t GetMinimumPasswordLength() { return Configuration->MinimumPasswordLength.Get(); }

void SetSecureRequired(const std::string& AKey, bool ARequired) {
  ChangeAndSave([&](TConfiguration& c) {
    // An unknown key changes no flag, yet configuration.xml is still written.
    if (auto* flag = SecureFlagOf(c, AKey)) *flag = ARequired;
  });
}
bool GetSecureRequired(const std::string& AKey) {
  const auto* flag = SecureFlagOf(*Configuration, AKey);
  return flag && flag->Get();
}

void SetIPRestriction(const std::string& AText) { Configuration->IPRestriction = AText; }
std::string GetIPRestriction() { return Configuration->IPRestriction.Get(); }

void SetOfflineMessaging(const std::string& AKind, bool AEnabled) {
  ChangeAndSave([&](TConfiguration& c) {
    if (auto* flag = OfflineFlagOf(c, AKind)) *flag = AEnabled;
  });
}
bool GetOfflineMessaging(const std::string& AKind) {
  const auto* flag = OfflineFlagOf(*Configuration, AKind);
  return flag && flag->Get();
}

void SetMessageArchiving(const std::string& AKind, bool AEnabled) {
  ChangeAndSave([&](TConfiguration& c) {
    if (auto* flag = ArchiveFlagOf(c, AKind)) *flag = AEnabled;
  });
}
bool GetMessageArchiving(const std::string& AKind) {
  const auto* flag = ArchiveFlagOf(*Configuration, AKind);
  return flag && flag->Get();
}

bool SetServerSettings(const TServerSettingsRecord& ASettings, std::string& AError) {
  // All checks come before any change, so a refusal leaves every setting as it was and puts the
  // localized text in AError.
  if (ASettings.MinimumPasswordLength < 0 || ASettings.MinimumPasswordLength > MaxMinimumPasswordLength)
    return Fail(AError, STR_MINIMUM_PASSWORD_LENGTH);
  // Requiring the secure web administration is refused while its HTTPS listener is stopped.
  // Otherwise every plain request would be redirected to a port where nothing listens.
  if (ASettings.SecureWebAdminRequired && !ListenerActive("webadmin_ssl"))
    return Fail(AError, STR_HTTPS_LISTENER_STOPPED);
  // All twelve fields go through one ChangeAndSave, so the file and Configuration get all of them
  // or none.
  ChangeAndSave([&](TConfiguration& c) {
    c.WelcomeMessage = TrimControl(ASettings.WelcomeMessage);
    c.RegistrationEnabled = ASettings.RegistrationEnabled;
    c.MinimumPasswordLength = ASettings.MinimumPasswordLength;
    c.SecureWebAdminRequired = ASettings.SecureWebAdminRequired;
    c.SecureMessengerRequired = ASettings.SecureMessengerRequired;
    c.SecureGatewayRequired = ASettings.SecureGatewayRequired;
    c.OfflineMessages = ASettings.OfflineMessages;
    c.OfflineAnnouncements = ASettings.OfflineAnnouncements;
    c.OfflineVoiceMessages = ASettings.OfflineVoiceMessages;
    c.ArchiveMessages = ASettings.ArchiveMessages;
    c.ArchiveAnnouncements = ASettings.ArchiveAnnouncements;
    c.ArchiveConferences = ASettings.ArchiveConferences;
  });
  AError.clear();
  return true;
}

int GetLocalIPCount() { return static_cast<int>(LocalIPList.size()); }

std::string GetLocalIP(int AIndex) {
  // An index outside 0 to count−1 raises std::out_of_range. With three addresses, index 3 raises.
  // Use GetLocalIPCount for the bound.
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= LocalIPList.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(AIndex) + ")");
  return LocalIPList[static_cast<size_t>(AIndex)];
}

bool ChangeAdminPassword(const std::string& AOldPassword, const std::string& ANewPassword, std::string& AError) {
  // The old password is checked first, so a wrong old password is reported even when the new one
  // is empty.
  if (AOldPassword != Configuration->AdminPassword.Get()) return Fail(AError, STR_INVALID_PASSWORD);
  if (ANewPassword.empty()) return Fail(AError, STR_EMPTY_NEW_PASSWORD);
  ChangeAndSave([&](TConfiguration& c) { c.AdminPassword = ANewPassword; });
  AError.clear();
  return true;
}
