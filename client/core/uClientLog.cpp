/*
 * Sends warning and info lines to the "vykcli" category, unquoted so the text appears as given.
 */
#include "uClientLog.h"

Q_LOGGING_CATEGORY(lcClient, "vykcli")

void ClientLogWarning(const std::string& text) { qCWarning(lcClient).noquote() << QString::fromStdString(text); }
void ClientLogInfo(const std::string& text) { qCInfo(lcClient).noquote() << QString::fromStdString(text); }
