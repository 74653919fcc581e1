#include "uScreenShot.h"

#include "client/core/uFileTransferHelper.h"
#include "client/core/uXML.h"
#include "common/uFields.h"

namespace {

// How long the sender waits for the receiver to close after the picture.
constexpr int ScreenShotLingerMs = 30000;

std::string LengthHeader(size_t n) {
  const uint32_t be = static_cast<uint32_t>(n);
  return {static_cast<char>(be >> 24), static_cast<char>(be >> 16), static_cast<char>(be >> 8), static_cast<char>(be)};
}

}  // namespace

std::string TScreenShotSendThread::FirstElement() const {
  return BuildScreenShotRequest(SessionID, LowerText(OwnUserName()));
}

void TScreenShotSendThread::RunStream(const platform::TcpConnectionPtr& conn) {
  if (static_cast<int64_t>(Stream.size()) > MaxScreenShotSize) return;
  conn->Write(LengthHeader(Stream.size()) + Stream);
  State = psCompleted;
  // Closing at once could cut off what a gateway still holds on its way; the receiver closes
  // once it has the whole picture.
  char rest[64];
  try {
    while (conn->ReadSome(rest, sizeof rest, ScreenShotLingerMs) > 0) {
    }
  } catch (const platform::NetError&) {
  }
}

void TScreenShotSendThread::PostFinal() { FormHandle.PostEvent(new TScreenShotSendResult(State.load(), UserName)); }

void TScreenShotReceiveThread::RunStream(const platform::TcpConnectionPtr& conn) {
  Session->Stream = std::make_shared<std::string>();
  conn->WriteLine("OK");
  unsigned char header[4];
  if (!conn->ReadExact(header, sizeof header, platform::kWaitForever)) return;
  const std::optional<int64_t> n = StreamLength(header);
  if (!n || *n > MaxScreenShotSize) return;
  std::string& picture = *Session->Stream;
  picture.resize(static_cast<size_t>(*n));
  size_t got = 0;
  while (got < picture.size()) got += conn->ReadSome(picture.data() + got, picture.size() - got, platform::kWaitForever);
  State = psCompleted;
}

void TScreenShotReceiveThread::PostFinal() { FormHandle.PostEvent(new TScreenShotReceived(State.load(), Session)); }
