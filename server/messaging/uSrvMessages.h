// Receiver lists of messages, announcements, contact requests and room invitations.
// The handlers of message, announcement and voicemessage are members of TdmSrvMessenger
// (uSrvMessenger.h) and live in uSrvMessages.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/uProtocol.h"
#include "server/base/uDataAccess.h"

// The entries of a receivers text: split at "," and ";", each trimmed of blanks, empty
// entries left out ("bob, alice;" gives "bob" and "alice"). No database access.
std::vector<std::string> SplitReceivers(std::string_view Receivers);

// Adds Name to a receiver list kept sorted without regard to letter case, unless the list
// already holds it in any letter case. Returns whether it was added.
bool AddReceiver(std::vector<std::string>& List, std::string Name);

// Fills a receiver list (see AddReceiver) from a receivers text: every entry of
// SplitReceivers; an entry ending in "*" stands for every user of the department so named
// (any letter case, blanks before the "*" ignored) and adds their user names. Names are added
// as written; whether a user of that name exists is for the caller to find out. Runs one
// query per department entry; raises when the database does.
void ExpandReceivers(std::string_view Receivers, std::vector<std::string>& List);

// A receiver list as one comma-separated text, as the announcement archive keeps it: a name
// with a blank, a control character, a comma or a double quote is written in double quotes,
// its double quotes doubled.
std::string ReceiversText(const std::vector<std::string>& List);

// Rows of the offline store, for delivery at the receiver's next login: the statements, for
// the database writer to commit.
TSQLStatement OfflineMessageRow(TDateTime Date, int32_t SenderID, int32_t ReceiverID, const TFontText& Text);
TSQLStatement OfflineAnnouncementRow(TDateTime Date, int32_t SenderID, int32_t ReceiverID, const std::string& Subject,
                                     const TFontText& Text);
TSQLStatement OfflineVoiceMessageRow(TDateTime Date, int32_t SenderID, int32_t ReceiverID,
                                     const std::string& VoiceData);

// Waits until every offline message and voice message row posted for the user has committed:
// a login calls it once its session can be found, before it reads the store.
void AwaitOfflineRows(int32_t ReceiverID);
