// Conference rooms: named chat rooms kept in the server's memory only. The messenger holds one
// TRoomDirectory; the handlers are in uSrvRooms.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/uHelper.h"

// One member: the user name as he joined, and the session that joined, so that the end of
// that session (and only that one) takes him out of the room.
struct TRoomMember {
  std::string UserName;
  std::weak_ptr<TIMUser> Session;

  // The joining session is still connected and logged in.
  bool Live() const;
};

class TRoom {
 public:
  std::string Name;   // as sent at creation; rooms are found by it ignoring letter case
  std::string Title;
  bool Visible = false;  // only visible rooms are listed by "getrooms"
  std::vector<TRoomMember> Members;  // in joining order, the creator first

  // Position of the member of that name (letter case ignored), searching from the last;
  // -1 when he is not a member.
  int IndexOfMember(std::string_view UserName) const;
};

// The room list, newest room at the end.
using TRoomList = std::vector<std::unique_ptr<TRoom>>;

// Titles are kept to this many characters, and one session is in at most this many rooms at once.
inline constexpr size_t MaxRoomTitle = 250;
inline constexpr size_t MaxRoomsPerUser = 50;

// Every room of the server and the lock over them.
struct TRoomDirectory {
  // Guards List and every member list. Outermost: taken before the context lock and the
  // database, never while holding them.
  std::mutex Lock;
  TRoomList List;
};

// Room names compare without regard to letter case.
bool SameRoomName(std::string_view a, std::string_view b);
// The newest room of that name, or null.
TRoom* FindRoom(const TRoomList& Rooms, std::string_view RoomName);

// Room messages that are archived keep at most this many characters of the room's name (the
// width of the archive's column).
inline constexpr size_t MaxArchivedRoomName = 250;
