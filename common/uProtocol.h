// Every wire message of the messenger protocol, defined once for both programs: root name,
// fields as a struct, one builder and one reader (see uProtocolCore.h).
//
// Naming: a client request is T<Kind>Request, a server message T<Kind>; where a request and a
// server message share root and fields (removecontact, deletereminder, deletegroup,
// renamegroup, setgroup, useGateway and the peer-session kinds) there is one struct without
// the suffix.
//
//   std::string text = Build(TLoginRequest{"bob", "secret", "AVAILABLE", "I am available"});
//   TLoginOk ok = Read<TLoginOk>(received);   // raises EMalformedField on a broken field
#pragma once

#include "common/uProtocolAccount.h"
#include "common/uProtocolContacts.h"
#include "common/uProtocolCore.h"
#include "common/uProtocolMessages.h"
#include "common/uProtocolPeer.h"
#include "common/uProtocolRooms.h"
