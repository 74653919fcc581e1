// Conference rooms: create, join, invite, post, leave and list; a session that ends leaves
// the rooms it joined.
//
// Every operation on the room list runs under Rooms.Lock, the outermost lock: queue appends
// (context lock) and the archive insert (database) happen inside it, never the other way
// round.
#include "server/messaging/uSrvRooms.h"

#include <strings.h>

#include <algorithm>
#include <stdexcept>

#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessages.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

bool TRoomMember::Live() const {
  const auto user = Session.lock();
  return user && user->LoggedIn && !user->Disconnected;
}

int TRoom::IndexOfMember(std::string_view UserName) const {
  for (int i = static_cast<int>(Members.size()) - 1; i >= 0; --i)
    if (SameRoomName(Members[i].UserName, UserName)) return i;
  return -1;
}

bool SameRoomName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

TRoom* FindRoom(const TRoomList& Rooms, std::string_view RoomName) {
  for (auto it = Rooms.rbegin(); it != Rooms.rend(); ++it)
    if (SameRoomName((*it)->Name, RoomName)) return it->get();
  return nullptr;
}

namespace {

// The "joinroom" record of a connected user; read under the context lock, since a login or
// a status change rewrites these fields.
std::string JoinRoomText(std::string_view roomName, std::string_view userName, const TIMUser& u) {
  return BuildJoinRoom(roomName, userName, u.Department, u.JobTitle, u.FirstName, u.LastName, u.EMail, u.Status);
}

// The rooms a session is in; under Rooms.Lock.
size_t RoomsOf(const TRoomList& rooms, const std::shared_ptr<TIMUser>& user) {
  size_t n = 0;
  for (const auto& room : rooms)
    for (const TRoomMember& member : room->Members)
      if (member.Session.lock() == user) {
        ++n;
        break;
      }
  return n;
}

// A session may be in a bounded number of rooms, so that one client cannot make the room
// list (and every "getrooms" answer) as large as it likes.
std::string TooManyRoomsText() {
  return "You are in " + std::to_string(MaxRoomsPerUser) + " rooms already; leave one before you join another.";
}

// SendToRoom's fan-out, for callers that already hold Rooms.Lock. From: the user whose join or
// leave it tells (a member who is sent too much of it misses it, unnoticed).
void SendToMembers(TdmSrvMessenger& m, const TRoom& room, const std::string& text, std::string_view from = {}) {
  for (auto it = room.Members.rbegin(); it != room.Members.rend(); ++it) m.SendToUser(it->UserName, text, from);
}

// Takes member `index` out of the room and tells the remaining members; removes the room
// from the list when nobody is left. Returns the "leaveroom" text. Under Rooms.Lock.
std::string RemoveMember(TdmSrvMessenger& m, TRoom& room, size_t index) {
  const std::string name = room.Members[index].UserName;
  const std::string text = BuildLeaveRoom(room.Name, name);
  room.Members.erase(room.Members.begin() + static_cast<std::ptrdiff_t>(index));
  SendToMembers(m, room, text, name);
  if (room.Members.empty()) {
    auto& rooms = m.Rooms.List;
    rooms.erase(std::find_if(rooms.begin(), rooms.end(), [&](const auto& r) { return r.get() == &room; }));
  }
  return text;
}

}  // namespace

void TdmSrvMessenger::SendToRoom(std::string_view RoomName, const std::string& Text) {
  std::lock_guard lock(Rooms.Lock);
  if (const TRoom* room = FindRoom(Rooms.List, RoomName)) SendToMembers(*this, *room, Text);
}

void TdmSrvMessenger::HandleCreateRoomRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const platform::xml::Element request = ARequest.Root();
  const std::string roomName = ReadText(request, "roomname");

  std::lock_guard lock(Rooms.Lock);
  if (FindRoom(Rooms.List, roomName)) {
    Queue(AContext, BuildNotification("warning", "There is already a channel with the name " + roomName +
                                                     " on this server."));
    return;
  }
  if (RoomsOf(Rooms.List, user) >= MaxRoomsPerUser) {
    Queue(AContext, BuildNotification("warning", TooManyRoomsText()));
    return;
  }
  auto room = std::make_unique<TRoom>();
  room->Name = roomName;
  room->Title = LimitText(ReadText(request, "roomtitle"), MaxRoomTitle);
  // Listed only when the flag is the exact word clients write; older clients that send
  // anything else have always made hidden rooms.
  room->Visible = ReadText(request, "roomvisible") == "True";
  room->Members.push_back({user->UserName, user});
  Rooms.List.push_back(std::move(room));

  std::string text;
  {
    TContextsLock contexts(*this);
    text = JoinRoomText(roomName, user->UserName, *user);
  }
  Queue(AContext, text);
}

void TdmSrvMessenger::HandleJoinRoomRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const std::string roomName = Read<TJoinRoomRequest>(ARequest).RoomName;

  std::lock_guard lock(Rooms.Lock);
  TRoom* room = FindRoom(Rooms.List, roomName);
  if (!room) {
    Queue(AContext, BuildNotification("information", "No such room:" + roomName));
    return;
  }
  if (const int index = room->IndexOfMember(user->UserName); index >= 0) {
    if (room->Members[index].Live()) return;  // already in the room
  }
  if (RoomsOf(Rooms.List, user) >= MaxRoomsPerUser) {
    Queue(AContext, BuildNotification("warning", TooManyRoomsText()));
    return;
  }
  if (const int index = room->IndexOfMember(user->UserName); index >= 0) {
    // Left behind by a session of this user that has ended and whose disconnect has not
    // been handled yet: that membership goes first, so the join below is a real one. The
    // room keeps existing, since the requester joins it right away.
    const std::string text = BuildLeaveRoom(room->Name, room->Members[index].UserName);
    room->Members.erase(room->Members.begin() + index);
    SendToMembers(*this, *room, text, user->UserName);
  }
  room->Members.push_back({user->UserName, user});

  std::string own;
  {
    TContextsLock contexts(*this);
    own = JoinRoomText(room->Name, user->UserName, *user);
  }
  SendToMembers(*this, *room, own, user->UserName);

  // The joiner learns of every other member present, newest first.
  for (auto it = room->Members.rbegin() + 1; it != room->Members.rend(); ++it) {
    std::string text;
    {
      TContextsLock contexts(*this);
      const auto member = UserOf(FindContextByUserName(it->UserName));
      if (!member) continue;
      text = JoinRoomText(room->Name, it->UserName, *member);
    }
    Queue(AContext, text);
  }
}

void TdmSrvMessenger::HandleLeaveRoomRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const std::string roomName = Read<TLeaveRoomRequest>(ARequest).RoomName;

  std::lock_guard lock(Rooms.Lock);
  for (auto it = Rooms.List.rbegin(); it != Rooms.List.rend(); ++it) {
    TRoom& room = **it;
    if (!SameRoomName(room.Name, roomName)) continue;
    const int index = room.IndexOfMember(user->UserName);
    if (index < 0) continue;
    Queue(AContext, RemoveMember(*this, room, static_cast<size_t>(index)));
    return;
  }
}

void TdmSrvMessenger::LeaveRooms(const TIdContext& AContext) {
  const auto user = UserOf(AContext);
  if (!user) return;
  try {
    std::lock_guard lock(Rooms.Lock);
    // From the newest room; RemoveMember may drop the room itself, so walk by index.
    for (size_t r = Rooms.List.size(); r-- > 0;) {
      TRoom& room = *Rooms.List[r];
      for (size_t i = room.Members.size(); i-- > 0;) {
        if (room.Members[i].Session.lock() != user) continue;
        const bool last = room.Members.size() == 1;
        RemoveMember(*this, room, i);
        if (last) break;  // the room is gone
      }
    }
  } catch (...) {
    // Runs while the connection ends: nobody to report to.
  }
}

void TdmSrvMessenger::HandleRoomMessageRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const TRoomMessageRequest request = Read<TRoomMessageRequest>(ARequest);
  const std::string& roomName = request.RoomName;
  const std::string& body = request.Body;

  std::lock_guard lock(Rooms.Lock);
  // Only a member's post to a room that exists is archived and delivered.
  const TRoom* room = FindRoom(Rooms.List, roomName);
  if (!room || room->IndexOfMember(user->UserName) < 0) return;
  if (Configuration->ArchiveConferences) {
    PostSQL(SQLInsertConferenceArchive, {{"cfaDate", SQLTimestamp(Now())},
                                            {"cfaUserID", user->UserID},
                                            {"cfaRoomName", LimitText(roomName, MaxArchivedRoomName)},
                                            {"cfaText", body}});
  }
  // Each member's copy counts toward what the poster may have waiting for that member.
  const std::string text = BuildRoomMessage(roomName, user->UserName, body);
  for (auto it = room->Members.rbegin(); it != room->Members.rend(); ++it) DeliverMessage(AContext, it->UserName, text);
}

void TdmSrvMessenger::HandleGetRoomsRequest(const TIdContext& AContext, const TXMLMessage&) {
  TRooms list;
  {
    std::lock_guard lock(Rooms.Lock);
    for (auto it = Rooms.List.rbegin(); it != Rooms.List.rend(); ++it) {
      const TRoom& room = **it;
      if (!room.Visible) continue;
      list.Rooms.push_back({room.Name, room.Title, static_cast<int32_t>(room.Members.size())});
    }
  }
  Queue(AContext, Build(list));
}

void TdmSrvMessenger::HandleInviteToRoomRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const TInviteToRoomRequest request = Read<TInviteToRoomRequest>(ARequest);

  std::vector<std::string> names;  // sorted, each user once
  ExpandReceivers(request.Receivers, names);
  const std::string text = BuildInviteToRoom(request.RoomName, user->UserName);
  for (const std::string& name : names) SendToUser(name, text, user->UserName);  // those not online are skipped
}
