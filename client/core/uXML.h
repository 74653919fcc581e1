// The client's requests are built with Build(T{...}) of their definitions in common/uProtocol.h
// (common/uProtocolPeer.h: BuildSession<T> and BuildAccept<T> for the peer-session shapes);
// "ping", "getdepartmentlist", "getrooms" and "CANCELSEARCH" carry no fields. Each returns the
// complete wire text (CR LF line ends, one closing NUL).
#pragma once

#include <string>
#include <string_view>

#include "common/uHelper.h"
#include "common/uProtocol.h"

// ---- Screenshots ----
// The two names the screenshot exchange still calls.

std::string BuildScreenShotRequest(std::string_view sessionId, std::string_view userName);
std::string BuildAcceptScreenShotRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                         std::string_view port);
