/*
 * Wraps the screenshot session request and its acceptance, passing their fields to the shared
 * BuildSession and BuildAccept templates.
 */
#include "client/core/uXML.h"

std::string BuildScreenShotRequest(std::string_view sessionId, std::string_view userName) {
  return BuildSession<TScreenshot>(sessionId, userName);
}

std::string BuildAcceptScreenShotRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                         std::string_view port) {
  return BuildAccept<TAcceptScreenshot>(sessionId, userName, ip, port);
}
