// The server's settings, loaded from and saved to configuration.xml.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

inline constexpr const char* ServerVersion = "2.1";
inline constexpr const char* ProtocolVersion = "2.1";
inline constexpr const char* ConfigFileVersion = "2.1";
inline constexpr const char* WebRootFolder = "webroot";
inline constexpr const char* DefaultAdminPassword = "qorvu";

// A text setting that request threads read while the web administration replaces it:
// readers always get a whole value.
class TSafeText {
 public:
  TSafeText() = default;
  TSafeText(std::string v) : value_(std::move(v)) {}
  TSafeText(const char* v) : value_(v) {}
  TSafeText(const TSafeText& o) : value_(o.Get()) {}
  TSafeText& operator=(const TSafeText& o) {
    Set(o.Get());
    return *this;
  }
  TSafeText& operator=(std::string v) {
    Set(std::move(v));
    return *this;
  }
  TSafeText& operator=(const char* v) {
    Set(v);
    return *this;
  }
  std::string Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(std::string v) {
    std::lock_guard lock(mutex_);
    value_ = std::move(v);
  }
  operator std::string() const { return Get(); }
  bool operator==(const TSafeText& o) const { return Get() == o.Get(); }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

// Numbers and flags are atomics that copy like plain values.
template <typename T>
class TSafeValue {
 public:
  TSafeValue(T v = T{}) : value_(v) {}
  TSafeValue(const TSafeValue& o) : value_(o.value_.load()) {}
  TSafeValue& operator=(const TSafeValue& o) {
    value_.store(o.value_.load());
    return *this;
  }
  TSafeValue& operator=(T v) {
    value_.store(v);
    return *this;
  }
  operator T() const { return value_.load(); }
  T Get() const { return value_.load(); }
  bool operator==(const TSafeValue& o) const { return Get() == o.Get(); }

 private:
  std::atomic<T> value_;
};

struct TListenerSettings {
  TSafeValue<bool> Enabled{true};
  TSafeText IP{"0.0.0.0"};
  TSafeValue<int32_t> Port{0};
  TSafeValue<int32_t> Bandwidth{1024};  // KB/s per connection, 0 = no limit

  // The throttle of one connection in bits per second (0 = none).
  int64_t BitsPerSecond() const { return static_cast<int64_t>(Bandwidth.Get()) * 8192; }
  uint16_t BindPort() const { return static_cast<uint16_t>(Port.Get() & 0xFFFF); }
  bool operator==(const TListenerSettings&) const = default;
};

class TConfiguration {
 public:
  TConfiguration();

  TSafeText AdminUserName{"qorvu"};
  TSafeText AdminPassword{DefaultAdminPassword};
  TListenerSettings WebAdmin;  // always started; Enabled unused
  TListenerSettings SecureWebAdmin;
  TListenerSettings Messenger;
  TListenerSettings SecureMessenger;
  TListenerSettings Gateway;
  TListenerSettings SecureGateway;
  TSafeValue<bool> SecureWebAdminRequired{true};
  TSafeValue<bool> SecureMessengerRequired{true};
  TSafeValue<bool> SecureGatewayRequired{true};
  TSafeText WelcomeMessage{"Welcome to Varnolt Enterprise Messenger Network"};
  TSafeValue<bool> RegistrationEnabled{true};
  TSafeValue<int32_t> MinimumPasswordLength{4};
  TSafeText IPRestriction;  // kept in memory only
  TSafeValue<bool> OfflineMessages{false};
  TSafeValue<bool> OfflineAnnouncements{true};
  TSafeValue<bool> OfflineVoiceMessages{true};
  TSafeValue<bool> ArchiveMessages{true};
  TSafeValue<bool> ArchiveAnnouncements{true};
  TSafeValue<bool> ArchiveConferences{true};
  TSafeText ClientUpdateVersion;
  TSafeText ClientUpdateFileName;

  // Loads the file over the current values; a missing file or another root leaves them.
  // Raises on a file that does not parse or a value that does not convert, and then
  // changes nothing.
  void LoadFromFile(const std::string& fileName);
  // Writes every setting but IPRestriction, replacing the file.
  void SaveToFile(const std::string& fileName) const;

  bool operator==(const TConfiguration&) const = default;
};

// Created by LoadConfiguration; lives until the process ends.
extern std::unique_ptr<TConfiguration> Configuration;
