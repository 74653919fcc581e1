/*
 * Keeps the client's table from server message root names to handlers and runs it. Register wraps
 * each action, ReadFields turns field and XML errors into a logged drop, and Dispatch parses one
 * message and calls the entry for its root. The constructor installs only the pong handler.
 * PopupOf maps a notification's type to a pop-up, and RegisterDirectoryLists installs the three
 * list handlers.
 */
#include "uDispatch.h"

#include "uClientLog.h"
#include "uClientSession.h"
#include "uConstants.h"
#include "uContactLists.h"

void TServerDispatcher::Register(const std::string& name, std::function<void()> act) {
  // The message is ignored; the lambda only adapts a no-argument action to the table's signature.
  table_[name] = [act = std::move(act)](const TXMLMessage&) { act(); };
}

bool TServerDispatcher::ReadFields(const std::string& name, const std::function<void()>& read) {
  // Only these three exception kinds are caught; any other exception from the reader passes on to
  // the caller.
  try {
    read();
    return true;
  } catch (const EMalformedField& e) {
    ClientLogWarning("Server message '" + name + "' dropped: " + e.what());
  } catch (const EConvertError& e) {
    ClientLogWarning("Server message '" + name + "' dropped: " + e.what());
  } catch (const platform::xml::XmlError& e) {
    ClientLogWarning("Server message '" + name + "' dropped: " + e.what());
  }
  return false;
}

void TServerDispatcher::Dispatch(const std::string& message) {
  std::optional<TXMLMessage> m;
  try {
    m.emplace(message);
  } catch (const platform::xml::XmlError& e) {
    ClientLogWarning(std::string("Server message dropped, not XML: ") + e.what());
    return;
  }
  // The map lookup compares the root name exactly; a name with no entry is skipped without a log
  // line.
  const auto it = table_.find(m->RootName());
  if (it == table_.end()) return;  // a kind nobody handles
  it->second(*m);
}

TServerDispatcher::TServerDispatcher() {
  Register(std::string(TPong::Root), [] { ClientSession().PongReceived(); });
}

std::optional<TPopupNotice> PopupOf(const TNotification& m) {
  if (m.Type == "information") return TPopupNotice{pkInformation, msgInformation, m.Message};
  if (m.Type == "warning") return TPopupNotice{pkWarning, msgWarning, m.Message};
  return std::nullopt;
}

void RegisterDirectoryLists(TServerDispatcher& d, std::function<void()> contactListReplaced) {
  d.On<TDepartmentList>([](TDepartmentList& m) { ReplaceList(m); });
  d.On<TGroupList>([](TGroupList& m) { ReplaceList(m); });
  d.On<TContactList>([shown = std::move(contactListReplaced)](TContactList& m) {
    ReplaceList(m);
    if (shown) shown();
  });
}
