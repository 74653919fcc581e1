// The client's log lines ("vykcli" category of Qt's logging, on stderr unless a handler is
// installed): what the client drops or ends without telling the user in a window.
#pragma once

#include <QLoggingCategory>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcClient)

void ClientLogWarning(const std::string& text);
void ClientLogInfo(const std::string& text);
