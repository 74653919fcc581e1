// Dispatch of the server's messages in the client. The connection thread hands every message
// it reads after the login to the main thread, which runs TServerDispatcher::Dispatch on it.
// The dispatcher looks the message's root name up (case-sensitively) in one table and runs the
// reader and the action registered for it; a name nobody registered is ignored.
//
// Each feature registers the kinds it handles and receives the message's struct whole (see
// docs/LAYOUT.md): the main window its own (presence, contact lists, chat), the room list the
// rooms, the peer hub the peer offers, and so on. A later registration of a kind replaces the
// earlier one.
//
// Failures: a message that is not XML, or a field that is missing where it is required or does
// not convert, drops that one message with a log line; the session goes on. An exception raised
// by an action (an operation of the main window) leaves Dispatch, and the connection thread
// ends the session with result code crSessionEnded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/uHelper.h"
#include "common/uProtocol.h"

// Kinds of pop-up notice for ShowPopup.
inline constexpr int pkInformation = 0;
inline constexpr int pkWarning = 1;

// The pop-up a "notification" asks for: its kind and caption. None for a type the client does
// not show (types are compared case-sensitively).
struct TPopupNotice {
  int Kind = pkInformation;
  std::string Title, Text;
};
std::optional<TPopupNotice> PopupOf(const TNotification& notification);

// What the connection thread hands the main window besides the messages it dispatches. It runs
// on the main thread while the connection thread waits; an exception thrown here ends the
// session (result code crSessionEnded).
class IMainWindowEvents {
 public:
  virtual ~IMainWindowEvents() = default;
  // The "loginok" answer, before WM_MAIN_LOGGED_IN is sent: the session's user becomes this one.
  virtual void SetCurrentUser(const TLoginOk& user) = 0;
};

class TServerDispatcher {
 public:
  // Registers "pong", which refreshes the session's keep-alive clock; every other kind is
  // registered by the feature that handles it.
  TServerDispatcher();

  // Registers Read and Act for one root name, replacing what was registered for it. Read takes
  // the fields out of the message (EMalformedField or an XML error there drops the message);
  // Act does the work.
  template <class T>
  void Register(const std::string& name, std::function<T(const TXMLMessage&)> read, std::function<void(T&)> act) {
    table_[name] = [name, read = std::move(read), act = std::move(act)](const TXMLMessage& m) {
      std::optional<T> fields;
      if (!ReadFields(name, [&] { fields.emplace(read(m)); })) return;
      act(*fields);
    };
  }
  // A kind whose fields need no reading.
  void Register(const std::string& name, std::function<void()> act);
  // A message defined in common/uProtocol.h, read with its one reader.
  template <class T>
  void On(std::function<void(T&)> act) {
    Register<T>(std::string(T::Root), [](const TXMLMessage& m) { return Read<T>(m); }, std::move(act));
  }
  void Unregister(const std::string& name) { table_.erase(name); }
  bool IsRegistered(const std::string& name) const { return table_.count(name) != 0; }

  // Runs the message's registration (Message as read, with or without XMLDeclaration in front).
  void Dispatch(const std::string& message);

 private:
  // Runs Read; false (with a log line) when it raised a field or XML error.
  static bool ReadFields(const std::string& name, const std::function<void()>& read);

  std::map<std::string, std::function<void(const TXMLMessage&)>> table_;
};

// The three directory lists: each replaces what an earlier list of its kind left; after a
// contact list, ContactListReplaced runs (the main window rebuilds its tree).
void RegisterDirectoryLists(TServerDispatcher& dispatcher, std::function<void()> contactListReplaced);
