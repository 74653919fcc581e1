// The remote desktop windows where the other side fails them: a request to a contact who is
// offline (through the real server) ends with a time-out that says no answer came; an Accept
// that comes after the request ended gives up waiting for the viewer; a sharing window whose
// acceptance could not be sent says so; and a viewer keeps the cursor of a hostile sharer,
// written from the wire texts, on the screen the sharer announced.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <climits>

#include "client/core/uXML.h"
#include "client/media/uJpegTile.h"
#include "client/ui/uRDSWindows.h"
#include "server_fixture.h"
#include "tests/client/core/peer_clients.h"
#include "ui_test_support.h"

using namespace std::chrono_literals;
using peertest::RunUntil;
using peertest::TPeerClient;

namespace {

template <class T>
T* Window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
  return nullptr;
}

// A hub of its own, without a server; SendOK says whether the messenger connection takes
// what is sent.
struct TLoneHub {
  explicit TLoneHub(bool sendOk) {
    TPeerEnvironment env;
    env.SendRequest = [sendOk](std::string_view) { return sendOk; };
    env.ServerInfo = [] { return TServerInfo{}; };
    env.MessengerHost = [] { return std::string("127.0.0.1"); };
    env.LocalIP = [] { return std::string("127.0.0.1"); };
    env.OwnUserName = [] { return std::string("viewer"); };
    env.DirectConnectTimeout = 5000;
    Hub = std::make_unique<TPeerHub>(env, Registry);
    Feature = std::make_unique<TRDSFeature>(*Hub, nullptr);
  }
  TSessionRegistry Registry;
  std::unique_ptr<TPeerHub> Hub;
  std::unique_ptr<TRDSFeature> Feature;
};

TEST(RDSWindows, RequestToAnOfflineContactEndsSayingNoAnswerCame) {
  vyktest::TempProgramFolder folder;
  vyktest::ServerProcess server(folder);
  server.Start();
  ASSERT_TRUE(server.WaitForLog("INFO Messenger Server started.")) << folder.TodayLog();
  const int port = folder.Port("messenger");
  vyktest::MessengerClient(port).Register("offline", "secret");  // never logs in
  TPeerClient viewer(port, "asker", "/tmp/", std::string(VYK_CLIENT_RUN_DIR) + "/cert");
  RegisterRDS(*viewer.Dispatcher, *viewer.Hub);
  RDSFeature()->AnswerTimeoutMs = 1000;

  OpenRDSRequestWindow("offline");
  TfrmRDSRequest* request = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (request = Window<TfrmRDSRequest>()) != nullptr; }, 20s));
  EXPECT_EQ(request->lblStatus->text().toStdString(), "Request sent to offline. Waiting for reply...");
  EXPECT_TRUE(RunUntil([&] { return request->btnClose->text() == "Close"; }, 60s))
      << request->lblStatus->text().toStdString();
  EXPECT_EQ(request->lblStatus->text().toStdString(), "No answer came from offline.");
  vyktest::SaveScreenshot(request, "rds_request_no_answer");
  // An answer after the time-out finds no request.
  EXPECT_FALSE(RDSFeature()->FindRDSRequestWindow(request->SessionID, "offline"));
  CloseRDSWindows();
  server.Stop();
}

// The viewer's request has ended ("No answer came") when the sharer clicks Accept: no viewer
// will come, so the sharing window gives up after its wait, and a viewer that comes later with
// the session's first element is refused like any unknown one.
TEST(RDSWindows, AcceptAfterTheRequestEndedGivesUp) {
  vyktest::TempProgramFolder folder;
  vyktest::ServerProcess server(folder);
  server.Start();
  ASSERT_TRUE(server.WaitForLog("INFO Messenger Server started.")) << folder.TodayLog();
  const int port = folder.Port("messenger");
  const std::string certs = std::string(VYK_CLIENT_RUN_DIR) + "/cert";
  TPeerClient viewer(port, "viewer", "/tmp/", certs);
  TPeerClient sharer(port, "sharer", "/tmp/", certs);
  sharer.Hub->StartListener(0, "127.0.0.1");
  RegisterRDS(*viewer.Dispatcher, *viewer.Hub);
  RDSFeature()->AnswerTimeoutMs = 1000;
  // The sharer's windows are the program's own, over a feature of its client.
  TRDSFeature sharing(*sharer.Hub, nullptr);
  sharing.AcceptWaitTimeoutMs = 3000;
  sharing.ShowRDSOffer = [&](const std::string& sessionId, const std::string& userName) {
    auto* w = new TfrmRDSCapture(sharing, sessionId, userName);
    w->setWindowTitle(QString::fromStdString(userName + " - Remote Desktop Sharing"));
    w->lblStatus->setText(QString::fromStdString("User " + userName + " wants to view your desktop.\r\n\r\nDo you allow?"));
    w->show();
  };
  sharing.RegisterWith(*sharer.Dispatcher);

  OpenRDSRequestWindow("sharer");
  TfrmRDSRequest* request = nullptr;
  TfrmRDSCapture* capture = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (request = Window<TfrmRDSRequest>()) && (capture = Window<TfrmRDSCapture>()); }, 20s));
  ASSERT_TRUE(RunUntil([&] { return request->btnClose->text() == "Close"; }, 30s));
  EXPECT_EQ(request->lblStatus->text().toStdString(), "No answer came from sharer.");

  capture->btnOK->click();
  EXPECT_EQ(capture->lblStatus->text().toStdString(), "Sharing accepted. Waiting for connection.");
  EXPECT_EQ(sharer.Registry.Count(TPeerKind::RDS), 1u);
  vyktest::SaveScreenshot(capture, "rds_capture_waiting_after_request_ended");
  ASSERT_TRUE(RunUntil([&] { return capture->btnCancel->text() == "Close"; }, 60s))
      << capture->lblStatus->text().toStdString();
  EXPECT_EQ(capture->lblStatus->text().toStdString(), "Connection cannot be established.");
  EXPECT_TRUE(capture->lblStatus->styleSheet().contains("#c00000"));
  vyktest::SaveScreenshot(capture, "rds_capture_gave_up");
  EXPECT_EQ(sharer.Registry.Count(TPeerKind::RDS), 0u);
  EXPECT_EQ(TPeerThread::Running(), 0);

  platform::ConnectOptions to;
  to.host = "127.0.0.1";
  to.port = sharer.Hub->AnnouncedPort();
  to.connectTimeoutMs = 5000;
  auto late = platform::TcpConnect(to);
  late->Write(Build(TRDS{capture->SessionID, "viewer"}));
  EXPECT_EQ(late->ReadLine(10000), std::optional<std::string>("ERR"));
  EXPECT_EQ(capture->lblStatus->text().toStdString(), "Connection cannot be established.");
  CloseRDSWindows();
  server.Stop();
}

TEST(RDSWindows, AcceptThatCannotBeSentSaysSo) {
  TLoneHub offline(false);
  auto* w = new TfrmRDSCapture(*offline.Feature, "123456789", "viewer");
  w->lblStatus->setText("User viewer wants to view your desktop.\r\n\r\nDo you allow?");
  w->show();
  w->btnOK->click();
  EXPECT_EQ(w->lblStatus->text().toStdString(), "You are not connected. Please login first.");
  EXPECT_EQ(w->btnCancel->text().toStdString(), "Close");
  vyktest::SaveScreenshot(w, "rds_capture_accept_not_sent");
  delete w;
}

// A sharer that says the cursor is far off the screen, either way.
TEST(RDSWindows, HostileCursorStaysOnTheScreen) {
  TScreenImage picture;
  picture.Resize(64, 48);
  for (uint32_t& p : picture.Pixels) p = 0xff3060c0u;
  const std::string tile = EncodeJpegTile(picture, 80);
  const struct {
    int32_t x, y;
    QPoint want;
  } cases[] = {{INT32_MIN, INT32_MIN, {-1, -1}}, {INT32_MAX, INT32_MAX, {638, 478}}, {INT32_MIN, INT32_MAX, {-1, 478}},
               {100, 50, {99, 49}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    platform::TcpListener sharer;
    platform::ListenerEvents events;
    events.onExecute = [&](const platform::TcpConnectionPtr& conn) {
      if (!conn->ReadMessage(10000)) return;  // the first element
      conn->WriteLine("OK");
      char start[3];
      if (!conn->ReadExact(start, sizeof start, 10000)) return;
      conn->Write(RDSScreenSizePacket(640, 480) + RDSCursorPacket(c.x, c.y) +
                  RDSTileHeader(0, 0, static_cast<int32_t>(tile.size())) + tile);
      char rest[64];
      while (conn->ReadSome(rest, sizeof rest, 10000) > 0) {
      }
    };
    sharer.SetEvents(std::move(events));
    platform::ListenerOptions options;
    options.address = "127.0.0.1";
    sharer.Start(options);

    TLoneHub hub(true);
    auto* view = new TfrmRDSView(*hub.Feature, "123456789", "sharer", "127.0.0.1", sharer.Port());
    view->show();
    // The tile comes after the cursor: once it is drawn, the cursor has been placed.
    ASSERT_TRUE(vyktest::WaitFor([&] { return view->TilesDrawn == 1; })) << view->lblStatus->text().toStdString();
    EXPECT_EQ(view->imgRDS->imgCursor->pos(), c.want);
    EXPECT_TRUE(view->imgRDS->imgCursor->isVisible());
    if (c.x == INT32_MIN) vyktest::SaveScreenshot(view, "rds_view_hostile_cursor");
    if (c.x == 100) vyktest::SaveScreenshot(view, "rds_view_cursor");
    delete view;
    TPeerThread::WaitAllEnded(30000);
    sharer.Stop();
  }
}

}  // namespace
