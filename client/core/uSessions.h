// The accepting side's pending peer sessions: five lists, one per feature, each record naming
// a session the user (or, for screenshots, the program) has accepted and whose connector has
// not come yet. Records are looked up by session id (exact) and the offering peer's user name
// (letter case ignored), newest first.
//
// A record is consumed when its worker starts (Take...), so one acceptance lets exactly one
// connection in; the accepting window removes it as well when it closes. All routines may be
// called from any thread: one lock guards the five lists.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct TPeerSession {
  std::string SessionID;  // at most 255 characters kept
  std::string UserName;   // at most 255 characters kept
  // Screenshot records only: the received picture.
  std::shared_ptr<std::string> Stream;
};
using TPeerSessionPtr = std::shared_ptr<TPeerSession>;

enum class TPeerKind : uint8_t { File, Screenshot, RDS, Webcam, VoiceChat };
inline constexpr int PeerKindCount = 5;

// Records one list keeps: screenshots are accepted without asking, so a peer that offers and
// never connects would otherwise grow the list for as long as the program runs.
inline constexpr size_t MaxPendingSessions = 256;

class TSessionRegistry {
 public:
  // Adds a new record (fields cut to 255 characters) at the newest end and returns it; the
  // oldest record of that list goes when it holds MaxPendingSessions.
  TPeerSessionPtr Add(TPeerKind kind, std::string_view sessionId, std::string_view userName);
  // The newest matching record, or none.
  TPeerSessionPtr Find(TPeerKind kind, std::string_view sessionId, std::string_view userName) const;
  // Removes the newest matching record and returns it; none when nothing matches.
  TPeerSessionPtr Take(TPeerKind kind, std::string_view sessionId, std::string_view userName);
  // Removes the newest matching record; nothing when none matches.
  void Remove(TPeerKind kind, std::string_view sessionId, std::string_view userName) { Take(kind, sessionId, userName); }
  size_t Count(TPeerKind kind) const;
  void Clear();

  TPeerSessionPtr FindFileSession(std::string_view id, std::string_view user) const { return Find(TPeerKind::File, id, user); }
  void RemoveFileSession(std::string_view id, std::string_view user) { Remove(TPeerKind::File, id, user); }
  TPeerSessionPtr FindScreenshotSession(std::string_view id, std::string_view user) const {
    return Find(TPeerKind::Screenshot, id, user);
  }
  void RemoveScreenshotSession(std::string_view id, std::string_view user) { Remove(TPeerKind::Screenshot, id, user); }
  TPeerSessionPtr FindRDSSession(std::string_view id, std::string_view user) const { return Find(TPeerKind::RDS, id, user); }
  TPeerSessionPtr FindWebcamSession(std::string_view id, std::string_view user) const {
    return Find(TPeerKind::Webcam, id, user);
  }
  TPeerSessionPtr FindVoiceChatSession(std::string_view id, std::string_view user) const {
    return Find(TPeerKind::VoiceChat, id, user);
  }

 private:
  std::list<TPeerSessionPtr>::iterator Match(TPeerKind kind, std::string_view id, std::string_view user) const;

  mutable std::mutex mu_;
  mutable std::list<TPeerSessionPtr> lists_[PeerKindCount];  // newest at the end
};

// The client's registry, from program start to exit.
TSessionRegistry& Sessions();
