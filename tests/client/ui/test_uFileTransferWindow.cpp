// The file-send and file-receive windows of two client cores during and after a transfer
// through the real server's gateway (throttled, so that the transfer can be seen under way),
// a Save that comes after the sender's offer has ended, or some minutes late while it still
// waits, and a transfer that runs past the wait of a Save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "client/core/uXML.h"
#include "client/ui/uFileTransferWindow.h"
#include "common/uHelper.h"
#include "server_fixture.h"
#include "tests/client/core/peer_clients.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::RunUntil;
using peertest::TPeerClient;

namespace {

class FileTransferWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new vyktest::TempProgramFolder;
    // 1024 KB/s per gateway connection: an 8 MiB file takes about eight seconds.
    folder_->Settings["Servers/Gateway/Bandwidth"] = "1024";
    folder_->WriteConfiguration();
    server_ = new vyktest::ServerProcess(*folder_);
    server_->Start();
    ASSERT_TRUE(server_->WaitForLog("INFO Gateway Server started.")) << folder_->TodayLog();
    ASSERT_TRUE(server_->WaitForLog("INFO Messenger Server started.")) << folder_->TodayLog();
  }
  static void TearDownTestSuite() {
    if (server_) server_->Stop();
    delete server_;
    delete folder_;
  }

  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vyk-ftwin-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "send");
    const std::string certs = std::string(VYK_CLIENT_RUN_DIR) + "/cert";
    const int port = folder_->Port("messenger");
    sender_ = std::make_unique<TPeerClient>(port, "anna", (root_ / "a").string() + "/", certs);
    receiver_ = std::make_unique<TPeerClient>(port, "bruno", (root_ / "b").string() + "/", certs);
    for (TPeerClient* c : {sender_.get(), receiver_.get()}) {
      ConnectFileWindows(*c->Files, [](const std::string& user) { return user == "anna" ? "Anna Berg (anna)" : "Bruno Keller (bruno)"; });
    }
    // The sender reaches the receiver only through the gateway.
    receiver_->Hub->SetAnnouncedPort(static_cast<uint16_t>(vyktest::FreePort()));
    sender_->Gateway.PreferSecureGateway = false;
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    sender_.reset();
    receiver_.reset();
    fs::remove_all(root_);
  }

  template <class T>
  static T* Window() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
  }

  // Temporary files left anywhere below Folder.
  static std::vector<std::string> PartFiles(const fs::path& folder) {
    std::vector<std::string> parts;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".part") parts.push_back(it->path().string());
    return parts;
  }

  static vyktest::TempProgramFolder* folder_;
  static vyktest::ServerProcess* server_;
  fs::path root_;
  std::unique_ptr<TPeerClient> sender_, receiver_;
};
vyktest::TempProgramFolder* FileTransferWindows::folder_ = nullptr;
vyktest::ServerProcess* FileTransferWindows::server_ = nullptr;

TEST_F(FileTransferWindows, DuringAndAfterATransfer) {
  const fs::path file = root_ / "send" / "Quarterly report.pdf";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, 'r');
    for (int i = 0; i < 8; ++i) out << block;
  }
  sender_->Files->OpenFileSendWindow("bruno", file.string());
  TfrmFileSend* send = nullptr;
  TfrmFileReceive* receive = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (send = Window<TfrmFileSend>()) && (receive = Window<TfrmFileReceive>()); }, 20s));
  EXPECT_EQ(send->windowTitle(), "Bruno Keller (bruno) - File Transfer");
  EXPECT_EQ(receive->windowTitle(), "Anna Berg (anna) - File Transfer");
  EXPECT_EQ(receive->edtFileName->text(), "Quarterly report.pdf");
  EXPECT_EQ(receive->lblFileSize->text(), "8.00 MB");
  EXPECT_EQ(receive->edtFileLocation->text().toStdString(), (root_ / "b" / "anna").string());
  EXPECT_TRUE(receive->btnSave->isVisible());
  EXPECT_EQ(send->lblStatus->text(), "Waiting for response...");
  vyktest::SaveScreenshot(receive, "file_receive_offered");
  vyktest::SaveScreenshot(send, "file_send_waiting");

  receive->btnSave->click();
  EXPECT_FALSE(receive->btnSave->isVisible());
  // Under way: a quarter to three quarters through.
  ASSERT_TRUE(RunUntil([&] {
    const int v = receive->pbarTransfer->value(), max = receive->pbarTransfer->maximum();
    return max > 1 && v > max / 4 && v < max * 3 / 4;
  }, 60s)) << receive->lblStatus->text().toStdString();
  EXPECT_EQ(receive->lblStatus->text(), "Connected. Receiving File...");
  EXPECT_EQ(send->lblStatus->text(), "Connected. Sending File...");
  EXPECT_EQ(receive->btnClose->text(), "Cancel");
  vyktest::SaveScreenshot(receive, "file_receive_during");
  vyktest::SaveScreenshot(send, "file_send_during");

  ASSERT_TRUE(RunUntil([&] { return send->Model().Ended && receive->Model().Ended; }, 60s));
  EXPECT_EQ(send->lblStatus->text(), "Completed");
  EXPECT_EQ(receive->lblStatus->text(), "Completed");
  EXPECT_EQ(send->btnClose->text(), "Close");
  EXPECT_EQ(receive->pbarTransfer->value(), receive->pbarTransfer->maximum());
  EXPECT_EQ(fs::file_size(root_ / "b" / "anna" / "Quarterly report.pdf"), 8u << 20);
  vyktest::SaveScreenshot(receive, "file_receive_completed");
  vyktest::SaveScreenshot(send, "file_send_completed");
}

TEST_F(FileTransferWindows, RejectedAndRefusedOffers) {
  const fs::path file = root_ / "send" / "..\\secret.txt";
  std::ofstream(file) << "x";
  // A name with a separator in it is shown and stored as its base name.
  sender_->Files->OpenFileSendWindow("bruno", file.string());
  TfrmFileSend* send = nullptr;
  TfrmFileReceive* receive = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (send = Window<TfrmFileSend>()) && (receive = Window<TfrmFileReceive>()); }, 20s));
  EXPECT_EQ(receive->edtFileName->text(), "secret.txt");
  QPointer<TfrmFileReceive> gone = receive;
  receive->btnClose->click();
  ASSERT_TRUE(RunUntil([&] { return gone.isNull() && send->Model().Ended; }, 20s));
  EXPECT_EQ(send->lblStatus->text(), "Rejected");
  EXPECT_EQ(send->btnClose->text(), "Close");
  vyktest::SaveScreenshot(send, "file_send_rejected");
}

TEST_F(FileTransferWindows, AReversedNameIsShownAndStoredAsItReads) {
  // "invoice", RIGHT-TO-LEFT OVERRIDE, "gpj.exe": shown as it stands, it reads "invoiceexe.jpg".
  const fs::path file = root_ / "send" / "invoice\xe2\x80\xaegpj.exe";
  std::ofstream(file) << "MZ";
  sender_->Files->OpenFileSendWindow("bruno", file.string());
  TfrmFileSend* send = nullptr;
  TfrmFileReceive* receive = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (send = Window<TfrmFileSend>()) && (receive = Window<TfrmFileReceive>()); }, 20s));
  EXPECT_EQ(receive->edtFileName->text(), "invoicegpj.exe");
  vyktest::SaveScreenshot(receive, "file_receive_reversed_name");
  receive->btnSave->click();
  ASSERT_TRUE(RunUntil([&] { return send->Model().Ended && receive->Model().Ended; }, 60s));
  EXPECT_EQ(receive->lblStatus->text(), "Completed");
  EXPECT_TRUE(fs::exists(root_ / "b" / "anna" / "invoicegpj.exe"));
}

TEST_F(FileTransferWindows, AnOfferNobodyAnswers) {
  const fs::path file = root_ / "send" / "notes.txt";
  std::ofstream(file) << "x";
  sender_->Files->OfferAnswerTimeoutMs = 1000;
  // Nobody is logged in as "carla": the server drops the offer.
  sender_->Files->OpenFileSendWindow("carla", file.string());
  TfrmFileSend* send = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (send = Window<TfrmFileSend>()) && send->Model().Ended; }, 30s));
  EXPECT_EQ(send->lblStatus->text(), "No answer came from carla.");
  EXPECT_EQ(send->btnClose->text(), "Close");
  vyktest::SaveScreenshot(send, "file_send_no_answer");
}

// The sender's offer has ended ("No answer came") when the receiver clicks Save: no sender
// will come, so the receive window gives up after its wait and leaves nothing behind; a
// connection that names the session later is refused like any unknown one.
TEST_F(FileTransferWindows, ASaveAfterTheOfferEndedGivesUp) {
  const fs::path file = root_ / "send" / "notes.txt";
  std::ofstream(file) << "late";
  sender_->Files->OfferAnswerTimeoutMs = 1000;
  receiver_->Files->AcceptWaitTimeoutMs = 3000;
  sender_->Files->OpenFileSendWindow("bruno", file.string());
  TfrmFileSend* send = nullptr;
  TfrmFileReceive* receive = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (send = Window<TfrmFileSend>()) && (receive = Window<TfrmFileReceive>()); }, 20s));
  ASSERT_TRUE(RunUntil([&] { return send->Model().Ended; }, 30s));
  EXPECT_EQ(send->lblStatus->text().toStdString(), "No answer came from bruno.");

  receive->btnSave->click();
  EXPECT_EQ(receive->lblStatus->text().toStdString(), "Waiting for connection...");
  EXPECT_EQ(receiver_->Registry.Count(TPeerKind::File), 1u);
  vyktest::SaveScreenshot(receive, "file_receive_waiting_after_offer_ended");
  ASSERT_TRUE(RunUntil([&] { return receive->Model().Ended; }, 60s)) << receive->lblStatus->text().toStdString();
  EXPECT_EQ(receive->lblStatus->text().toStdString(), "Connection cannot be established.");
  EXPECT_TRUE(receive->lblStatus->styleSheet().contains("#c00000"));
  EXPECT_EQ(receive->btnClose->text().toStdString(), "Close");
  EXPECT_EQ(receive->focusWidget(), receive->btnClose);
  EXPECT_FALSE(receive->btnSave->isVisible());
  vyktest::SaveScreenshot(receive, "file_receive_gave_up");
  EXPECT_EQ(receiver_->Registry.Count(TPeerKind::File), 0u);
  EXPECT_EQ(TPeerThread::Running(), 0);
  EXPECT_EQ(PartFiles(root_ / "b"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(root_ / "b" / "anna" / "notes.txt"));

  // A sender that comes now, straight to the listener with the first element, is refused.
  receiver_->Hub->StartListener(0, "127.0.0.1");
  platform::ConnectOptions to;
  to.host = "127.0.0.1";
  to.port = receiver_->Hub->AnnouncedPort();
  to.connectTimeoutMs = 5000;
  auto late = platform::TcpConnect(to);
  late->Write(Build(TFile{receive->Receive().SessionID, "anna", "notes.txt", "4"}));
  EXPECT_EQ(late->ReadLine(10000), std::optional<std::string>("ERR"));
  EXPECT_EQ(receive->lblStatus->text().toStdString(), "Connection cannot be established.");
}

// A receiver back from a short break still gets the file: the sender's offer outlasts the
// minute a remote-desktop request waits. Time runs twenty times faster here: the Save comes
// two (shortened) minutes after the offer.
TEST_F(FileTransferWindows, ASaveSomeMinutesLateStillGetsTheFile) {
  constexpr int kScale = 20;
  const fs::path file = root_ / "send" / "minutes.txt";
  std::ofstream(file) << "after the break";
  sender_->Files->OfferAnswerTimeoutMs /= kScale;
  sender_->Files->OpenFileSendWindow("bruno", file.string());
  TfrmFileSend* send = nullptr;
  TfrmFileReceive* receive = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (send = Window<TfrmFileSend>()) && (receive = Window<TfrmFileReceive>()); }, 20s));
  bool clicked = false;
  QTimer::singleShot(std::chrono::milliseconds(std::chrono::minutes(2)) / kScale, receive, [&] {
    clicked = true;
    receive->btnSave->click();
  });
  ASSERT_TRUE(RunUntil([&] { return clicked; }, 60s));
  ASSERT_TRUE(RunUntil([&] { return send->Model().Ended && receive->Model().Ended; }, 60s))
      << send->lblStatus->text().toStdString() << " / " << receive->lblStatus->text().toStdString();
  EXPECT_EQ(send->lblStatus->text().toStdString(), "Completed");
  EXPECT_EQ(receive->lblStatus->text().toStdString(), "Completed");
  vyktest::SaveScreenshot(receive, "file_receive_late_save_completed");
  std::string got;
  std::getline(std::ifstream(root_ / "b" / "anna" / "minutes.txt"), got);
  EXPECT_EQ(got, "after the break");
}

// A sender that connected in time is not cut off by the wait, however long its transfer takes.
// The test is that sender, written from the wire texts: it offers through anna's connection
// (her client has no window for it), then connects straight to bruno's peer listener and holds
// half the file back until well past the wait.
TEST_F(FileTransferWindows, ATransferUnderWayOutlastsTheWait) {
  receiver_->Hub->StartListener(0, "127.0.0.1");
  receiver_->Files->AcceptWaitTimeoutMs = 2000;
  const std::string id = NewSessionId();
  ASSERT_TRUE(sender_->Hub->Env().SendRequest(Build(TFile{id, "bruno", "held.txt", "10"})));
  TfrmFileReceive* receive = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (receive = Window<TfrmFileReceive>()) != nullptr; }, 20s));
  receive->btnSave->click();
  bool waitOver = false;
  QTimer::singleShot(2 * receiver_->Files->AcceptWaitTimeoutMs, receive, [&] { waitOver = true; });

  platform::ConnectOptions to;
  to.host = "127.0.0.1";
  to.port = receiver_->Hub->AnnouncedPort();
  to.connectTimeoutMs = 5000;
  auto conn = platform::TcpConnect(to);
  conn->Write(Build(TFile{id, "anna", "held.txt", "10"}));
  ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
  conn->Write(std::string("\0\0\0\x0a" "01234", 9));
  ASSERT_TRUE(RunUntil([&] { return waitOver; }, 60s));
  EXPECT_EQ(receive->lblStatus->text().toStdString(), "Connected. Receiving File...");
  EXPECT_FALSE(receive->Model().Ended);
  vyktest::SaveScreenshot(receive, "file_receive_under_way_past_the_wait");
  conn->Write(std::string("56789"));
  EXPECT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
  conn->Close();
  ASSERT_TRUE(RunUntil([&] { return receive->Model().Ended; }, 30s));
  EXPECT_EQ(receive->lblStatus->text().toStdString(), "Completed");
  std::string got;
  std::getline(std::ifstream(root_ / "b" / "anna" / "held.txt"), got);
  EXPECT_EQ(got, "0123456789");
}

}  // namespace
