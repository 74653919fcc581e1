// Greeting, registration, login, presence, password and the department list.
#pragma once

#include "common/uProtocolCore.h"

// The greeting "VarnoltEnterpriseMessenger": the configured listener flags and ports,
// whether or not the listeners run right now.
struct TServerInfo {
  // The greeting's root name; the reader identifies this message by its root element.
  static constexpr std::string_view Root = "VarnoltEnterpriseMessenger";
  std::string Version;
  std::string ProtocolVersion;
  bool SecureMessengerEnabled = false;
  int32_t SecureMessengerPort = 0;
  bool SecureMessengerRequired = false;
  bool GatewayEnabled = false;
  int32_t GatewayPort = 0;
  bool SecureGatewayEnabled = false;
  int32_t SecureGatewayPort = 0;
  bool SecureGatewayRequired = false;
  // One field list serves both directions: S is the struct, possibly const, and V is the visitor.
  // Renaming a wire name here changes the builder and the reader together.
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("version", s.Version);
    v.Text("protocolVersion", s.ProtocolVersion);
    // Every flag and port is sent whatever its value, including false and 0.
    v.Boolean("secureMessengerEnabled", s.SecureMessengerEnabled);
    v.Integer("secureMessengerPort", s.SecureMessengerPort);
    v.Boolean("secureMessengerRequired", s.SecureMessengerRequired);
    v.Boolean("gatewayEnabled", s.GatewayEnabled);
    v.Integer("gatewayPort", s.GatewayPort);
    v.Boolean("secureGatewayEnabled", s.SecureGatewayEnabled);
    v.Integer("secureGatewayPort", s.SecureGatewayPort);
    v.Boolean("secureGatewayRequired", s.SecureGatewayRequired);
  }
  // The defaulted == compares every field in the order they are declared.
  bool operator==(const TServerInfo&) const = default;
};

using TPing = TBare<"ping">;
using TPong = TBare<"pong">;
using TGetDepartmentListRequest = TBare<"getdepartmentlist">;

// Carries the password as one of the plain fields in the message text.
struct TRegisterRequest {
  static constexpr std::string_view Root = "register";
  std::string Department, UserName, Password, FirstName, LastName, JobTitle, EMail;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("department", s.Department);
    v.Text("username", s.UserName);
    v.Text("password", s.Password);
    v.Text("firstname", s.FirstName);
    v.Text("lastname", s.LastName);
    v.Text("jobtitle", s.JobTitle);
    v.Text("email", s.EMail);
  }
  bool operator==(const TRegisterRequest&) const = default;
};

using TRegisterOk = TUserNameOnly<"registerok">;

// "loginfailed" and "registerfailed".
template <TRootName R>
struct TRefusal {
  // The root comes from the template argument, so the two refusals share one field list and differ
  // only in their root name.
  static constexpr std::string_view Root = R.View();
  std::string Reason;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("reason", s.Reason);
  }
  bool operator==(const TRefusal&) const = default;
};
using TRegisterFailed = TRefusal<"registerfailed">;
using TLoginFailed = TRefusal<"loginfailed">;

// Unlike the other structs in this file, every field here is marked kRequired.
struct TLoginRequest {
  static constexpr std::string_view Root = "login";
  std::string UserName, Password, Status, Message;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName, kRequired);
    v.Text("password", s.Password, kRequired);
    v.Text("status", s.Status, kRequired);
    v.Text("message", s.Message, kRequired);
  }
  bool operator==(const TLoginRequest&) const = default;
};

struct TLoginOk {
  static constexpr std::string_view Root = "loginok";
  std::string UserName, Department, FirstName, LastName, EMail, JobTitle;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Text("department", s.Department);
    v.Text("firstname", s.FirstName);
    v.Text("lastname", s.LastName);
    v.Text("email", s.EMail);
    v.Text("jobtitle", s.JobTitle);
  }
  bool operator==(const TLoginOk&) const = default;
};

// The requester's new presence word and status message.
struct TStatusRequest {
  // Shares the root "status" with TStatus; the request has no username field, while the server
  // notice names the user whose presence changed.
  static constexpr std::string_view Root = "status";
  std::string Status, Message;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("status", s.Status);
    v.Text("message", s.Message);
  }
  bool operator==(const TStatusRequest&) const = default;
};

// A user's presence changed (an empty message in the notice sent at disconnect).
struct TStatus {
  // The same root as TStatusRequest, so the reader relies on the message's direction to tell the
  // two apart.
  static constexpr std::string_view Root = "status";
  std::string UserName, Status, Message;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Text("status", s.Status);
    v.Text("message", s.Message);
  }
  bool operator==(const TStatus&) const = default;
};

struct TChangePasswordRequest {
  static constexpr std::string_view Root = "changepassword";
  std::string OldPassword, NewPassword;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("oldpassword", s.OldPassword);
    v.Text("newpassword", s.NewPassword);
  }
  bool operator==(const TChangePasswordRequest&) const = default;
};

// Type is "information" or "warning".
struct TNotification {
  // The type word is carried as free text and is not checked by these fields.
  static constexpr std::string_view Root = "notification";
  std::string Type, Message;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("type", s.Type);
    v.Text("message", s.Message);
  }
  bool operator==(const TNotification&) const = default;
};

// Has no Root because it appears only as a repeated child inside TDepartmentList.
struct TDepartmentItem {
  std::string Name, Description;
  bool AllowRegister = false;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("name", s.Name);
    v.Text("description", s.Description);
    // A boolean field, so it goes through Boolean instead of Text.
    v.Boolean("allowregister", s.AllowRegister);
  }
  bool operator==(const TDepartmentItem&) const = default;
};

// Every department, one "department" child each.
struct TDepartmentList {
  static constexpr std::string_view Root = "departmentlist";
  std::vector<TDepartmentItem> Departments;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    // Each "department" child is built and read through TDepartmentItem::Fields; an empty vector
    // gives a list with no children.
    v.List("department", s.Departments);
  }
  bool operator==(const TDepartmentList&) const = default;
};
