// The client's requests are built with Build(T{...}) of their definitions in common/uProtocol.h
// (common/uProtocolPeer.h: BuildSession<T> and BuildAccept<T> for the peer-session shapes);
// "ping", "getdepartmentlist", "getrooms" and "CANCELSEARCH" carry no fields. Each returns the
// complete wire text (CR LF line ends, one closing NUL).
#pragma once

#include <string>
#include <string_view>

#include "common/uHelper.h"
#include "common/uProtocol.h"
