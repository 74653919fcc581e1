// Reminders and conference rooms.
#pragma once

#include "common/uProtocolCore.h"

// ---- Reminders ----

struct TAddReminderRequest {
  // Shares the root "addreminder" with TAddReminder. The request has no id, and the direction
  // decides which struct is read.
  static constexpr std::string_view Root = "addreminder";
  TDateTime DateTime = 0;
  std::string Text;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    // Stamp writes the time through DateTimeToStampText and reads it back through ReadStamp.
    v.Stamp("datetime", s.DateTime);
    v.Text("text", s.Text);
  }
  bool operator==(const TAddReminderRequest&) const = default;
};

// A stored reminder with its key.
struct TAddReminder {
  static constexpr std::string_view Root = "addreminder";
  // The key of the stored reminder, which TDeleteReminder sends back.
  int32_t ID = 0;
  TDateTime DateTime = 0;
  std::string Text;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Integer("id", s.ID);
    v.Stamp("datetime", s.DateTime);
    v.Text("text", s.Text);
  }
  bool operator==(const TAddReminder&) const = default;
};

// Both directions.
struct TDeleteReminder {
  // The id is the only field, so the same shape serves both directions.
  static constexpr std::string_view Root = "deletereminder";
  int32_t ID = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Integer("id", s.ID);
  }
  bool operator==(const TDeleteReminder&) const = default;
};

// A reminder that fell due.
struct TReminder {
  static constexpr std::string_view Root = "reminder";
  // The time the reminder was set for, written by Stamp like the other reminder times.
  TDateTime DateTime = 0;
  std::string Text;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Stamp("datetime", s.DateTime);
    v.Text("text", s.Text);
  }
  bool operator==(const TReminder&) const = default;
};

// ---- Conference rooms ----

using TGetRoomsRequest = TBare<"getrooms">;

struct TCreateRoomRequest {
  // Only the name, title and visibility travel. The room's members are not part of this request.
  static constexpr std::string_view Root = "createroom";
  std::string RoomName, RoomTitle;
  bool RoomVisible = false;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("roomname", s.RoomName);
    v.Text("roomtitle", s.RoomTitle);
    // Written as a boolean attribute. A reader takes a missing one as false, its default.
    v.Boolean("roomvisible", s.RoomVisible);
  }
  bool operator==(const TCreateRoomRequest&) const = default;
};

// "joinroom" and "leaveroom" as requests.
template <TRootName R>
struct TRoomNameOnly {
  // One shape shared by several roots, with the name given as a TRootName argument.
  static constexpr std::string_view Root = R.View();
  std::string RoomName;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("roomname", s.RoomName);
  }
  bool operator==(const TRoomNameOnly&) const = default;
};
using TJoinRoomRequest = TRoomNameOnly<"joinroom">;
using TLeaveRoomRequest = TRoomNameOnly<"leaveroom">;

struct TInviteToRoomRequest {
  static constexpr std::string_view Root = "invitetoroom";
  std::string RoomName, Receivers;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    // kRequired makes the reader throw EMalformedField when either attribute is missing, unlike
    // the optional fields elsewhere in this file.
    v.Text("roomname", s.RoomName, kRequired);
    v.Text("receivers", s.Receivers, kRequired);
  }
  bool operator==(const TInviteToRoomRequest&) const = default;
};

// The body travels as an attribute, not as a child element.
struct TRoomMessageRequest {
  static constexpr std::string_view Root = "roommessage";
  std::string RoomName, Body;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("roomname", s.RoomName);
    // Body is optional, so a missing "body" reads as an empty message.
    v.Text("body", s.Body);
  }
  bool operator==(const TRoomMessageRequest&) const = default;
};

// A member of a room with his record and presence word.
struct TJoinRoom {
  static constexpr std::string_view Root = "joinroom";
  // The room comes first, followed by the member's record in this attribute order.
  std::string RoomName, UserName, Department, JobTitle, FirstName, LastName, EMail, Status;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("roomname", s.RoomName);
    v.Text("username", s.UserName);
    v.Text("department", s.Department);
    v.Text("jobtitle", s.JobTitle);
    v.Text("firstname", s.FirstName);
    v.Text("lastname", s.LastName);
    v.Text("email", s.EMail);
    v.Text("status", s.Status);
  }
  bool operator==(const TJoinRoom&) const = default;
};

// "leaveroom" (the member who left) and "invitetoroom" (the inviting user).
template <TRootName R>
struct TRoomUser {
  // Serves two roots, whose meaning of UserName is given in the comment above.
  static constexpr std::string_view Root = R.View();
  std::string RoomName, UserName;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("roomname", s.RoomName);
    v.Text("username", s.UserName);
  }
  bool operator==(const TRoomUser&) const = default;
};
using TLeaveRoom = TRoomUser<"leaveroom">;
using TInviteToRoom = TRoomUser<"invitetoroom">;

struct TRoomMessage {
  static constexpr std::string_view Root = "roommessage";
  // Adds the sender's UserName to the fields of TRoomMessageRequest.
  std::string RoomName, UserName, Body;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("roomname", s.RoomName);
    v.Text("username", s.UserName);
    v.Text("body", s.Body);
  }
  bool operator==(const TRoomMessage&) const = default;
};

struct TRoomItem {
  // Has no Root because it only appears as a "room" child of TRooms.
  std::string Name, Title;
  // The member count, read through Integer.
  int32_t Users = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("name", s.Name);
    v.Text("title", s.Title);
    v.Integer("users", s.Users);
  }
  bool operator==(const TRoomItem&) const = default;
};

// The visible rooms, newest first, with their member counts.
struct TRooms {
  static constexpr std::string_view Root = "rooms";
  std::vector<TRoomItem> Rooms;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    // Reading clears Rooms and then collects the "room" children in document order, so the
    // newest-first order is kept.
    v.List("room", s.Rooms);
  }
  bool operator==(const TRooms&) const = default;
};
