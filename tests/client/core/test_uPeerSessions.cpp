// Peer sessions between two client cores through the real server: offers, accepts and rejects
// relayed by the messenger, file transfers directly over the receiver's peer
// listener or through the gateway (plain and TLS), and what the receiver does with hostile or
// broken input.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "client/core/uContactLists.h"
#include "client/core/uXML.h"
#include "messenger_client.h"
#include "peer_clients.h"
#include "qt_core_environment.h"
#include "peer_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::RunUntil;
using peertest::TPeerClient;

namespace {

auto* const gServer = peertest::AddPeerServer();

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

std::string RandomBytes(size_t n) {
  std::string s(n, '\0');
  std::mt19937_64 gen(n);
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Threads of this process now.
size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The peer ended the connection: a read finds its end (or a reset) before anything else.
bool EndedByPeer(const platform::TcpConnectionPtr& c, int waitMs = 20000) {
  try {
    char byte;
    c->ReadSome(&byte, 1, waitMs);  // a byte or the time-out: not ended
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

// Every name in a folder (hidden ones too).
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A sender and a receiver, logged in, each with its own folders below one temporary folder.
class PeerFileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> next{0};
    const int n = ++next;
    root_ = fs::temp_directory_path() / ("vyk-peers-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::create_directories(root_ / "send");
    const std::string certs = std::string(VYK_CLIENT_RUN_DIR) + "/cert";
    const int port = gServer->folder->Port("messenger");
    sender_ = std::make_unique<TPeerClient>(port, "sender" + std::to_string(n), (root_ / "s-recv").string() + "/", certs);
    receiver_ =
        std::make_unique<TPeerClient>(port, "receiver" + std::to_string(n), (root_ / "recv").string() + "/", certs);
    receiver_->Hub->StartListener(0, "127.0.0.1");
  }
  void TearDown() override {
    sender_.reset();
    receiver_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Where the receiver stores the sender's files (DefaultFolder + the sender's name).
  fs::path Target() const { return root_ / "recv" / sender_->User; }

  // The sender offers Path; returns its window once the receiver's window has appeared.
  TFileSendModel* Offer(const fs::path& path) {
    sender_->Files->OpenFileSendWindow(receiver_->User, path.string());
    EXPECT_EQ(sender_->Sends.size(), 1u);
    TFileSendModel* s = sender_->Sends.back().get();
    s->OnChanged = [this, s] { sendStatuses_.push_back(s->StatusText); };
    s->Shown();
    TFileReceiveModel* r = receiver_->WaitReceive();
    EXPECT_NE(r, nullptr);
    if (r) {
      r->OnChanged = [this, r] {
        if (recvProgress_.empty() || recvProgress_.back() != r->ProgressPos) recvProgress_.push_back(r->ProgressPos);
      };
      r->Shown();
    }
    return s;
  }
  TFileReceiveModel* Receive() { return receiver_->Receives.empty() ? nullptr : receiver_->Receives.back().get(); }

  bool BothEnded(TFileSendModel* s) {
    return RunUntil([&] { return s->Ended && Receive() && Receive()->Ended; });
  }

  fs::path root_;
  std::unique_ptr<TPeerClient> sender_, receiver_;
  std::vector<std::string> sendStatuses_;
  std::vector<int64_t> recvProgress_;
};

// ---- Transfers by route and size ----

// Refused: the direct connect reaches a peer listener that answers "ERR" (another client holds
// the announced port), so the handshake fails and the sender falls back to the gateway.
enum class TRoute { Direct, Gateway, SecureGateway, Refused };

std::string TransferName(const ::testing::TestParamInfo<std::tuple<TRoute, size_t>>& info) {
  static const char* const route[] = {"Direct", "Gateway", "SecureGateway", "Refused"};
  return std::string(route[static_cast<int>(std::get<0>(info.param))]) + "_" +
         std::to_string(std::get<1>(info.param)) + "bytes";
}

class Transfer : public PeerFileTransfer, public ::testing::WithParamInterface<std::tuple<TRoute, size_t>> {};

TEST_P(Transfer, ArrivesIntactWithProgress) {
  const auto [route, size] = GetParam();
  if (route == TRoute::Refused) {
    sender_->Hub->StartListener(0, "127.0.0.1");
    receiver_->Hub->SetAnnouncedPort(sender_->Hub->AnnouncedPort());
  } else if (route != TRoute::Direct) {
    // Nothing listens where the receiver says it does: the direct connect fails at once.
    receiver_->Hub->StopListener();
    receiver_->Hub->SetAnnouncedPort(static_cast<uint16_t>(vyktest::FreePort()));
    sender_->Gateway.PreferSecureGateway = route == TRoute::SecureGateway;
  }
  const std::string data = RandomBytes(size);
  const fs::path file = root_ / "send" / "data.bin";
  WriteBytes(file, data);

  TFileSendModel* s = Offer(file);
  TFileReceiveModel* r = Receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->FileName, "data.bin");
  EXPECT_EQ(r->FileSize, static_cast<int64_t>(size));
  r->Save();
  ASSERT_TRUE(BothEnded(s)) << s->StatusText << " / " << r->StatusText;

  EXPECT_EQ(s->FinalState, psCompleted);
  EXPECT_EQ(s->StatusText, "Completed");
  EXPECT_EQ(r->FinalState, psCompleted);
  EXPECT_EQ(r->StatusText, "Completed");
  EXPECT_EQ(Names(Target()), std::vector<std::string>{"data.bin"});
  EXPECT_TRUE(Slurp(Target() / "data.bin") == data) << "content differs";

  // Progress: the total, then counts that only grow up to it.
  EXPECT_EQ(s->ProgressMax, static_cast<int64_t>(size));
  EXPECT_EQ(s->ProgressPos, static_cast<int64_t>(size));
  EXPECT_EQ(r->ProgressMax, static_cast<int64_t>(size));
  EXPECT_EQ(r->ProgressPos, static_cast<int64_t>(size));
  EXPECT_TRUE(std::is_sorted(recvProgress_.begin(), recvProgress_.end()));
  if (size > 1024 * 1024) EXPECT_GT(recvProgress_.size(), 3u);

  const bool triedGateway = std::count(sendStatuses_.begin(), sendStatuses_.end(),
                                       "Direct connection failed. Trying gateway.") > 0;
  EXPECT_EQ(triedGateway, route != TRoute::Direct);
  // The acceptance was used up by the transfer.
  EXPECT_EQ(receiver_->Registry.Count(TPeerKind::File), 0u);
}

INSTANTIATE_TEST_SUITE_P(RoutesAndSizes, Transfer,
                         ::testing::Combine(::testing::Values(TRoute::Direct, TRoute::Gateway, TRoute::SecureGateway),
                                            ::testing::Values(size_t{0}, size_t{1}, size_t{50} << 20)),
                         TransferName);
INSTANTIATE_TEST_SUITE_P(FailedHandshake, Transfer,
                         ::testing::Combine(::testing::Values(TRoute::Refused), ::testing::Values(size_t{1} << 20)),
                         TransferName);

// ---- Answers to the offer ----

TEST_F(PeerFileTransfer, ClosingTheOfferRejectsIt) {
  const fs::path file = root_ / "send" / "no.txt";
  WriteBytes(file, "unwanted");
  TFileSendModel* s = Offer(file);
  ASSERT_TRUE(Receive());
  // The title-bar close before Save answers the offer as Cancel does.
  receiver_->Receives.clear();
  ASSERT_TRUE(RunUntil([&] { return s->Ended; }, 20s));
  EXPECT_EQ(s->StatusText, "Rejected");
  EXPECT_TRUE(s->StatusRed);
  EXPECT_EQ(s->CloseCaption, "Close");
  EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(PeerFileTransfer, OfferedNameIsReducedToItsBaseName) {
  // A backslash is an ordinary character of a file name here, so this file offers itself as
  // "..\..\evil.txt".
  const fs::path file = root_ / "send" / "..\\..\\evil.txt";
  WriteBytes(file, "payload");
  TFileSendModel* s = Offer(file);
  TFileReceiveModel* r = Receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->FileName, "evil.txt");
  r->Save();
  ASSERT_TRUE(BothEnded(s));
  EXPECT_EQ(r->FinalState, psCompleted);
  EXPECT_EQ(Names(Target()), std::vector<std::string>{"evil.txt"});
  EXPECT_EQ(Slurp(Target() / "evil.txt"), "payload");
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"recv", "send"}));
}

TEST_F(PeerFileTransfer, UnsafeNameIsRefusedWhenOffered) {
  const fs::path file = root_ / "send" / "tab\there.txt";
  WriteBytes(file, "payload");
  TFileSendModel* s = Offer(file);
  TFileReceiveModel* r = Receive();
  ASSERT_TRUE(r);
  ASSERT_TRUE(RunUntil([&] { return s->Ended && r->Ended; }, 20s)) << r->FileName << "/" << r->StatusText << "/" << s->StatusText;
  EXPECT_EQ(s->StatusText, "Rejected");
  EXPECT_EQ(r->StatusText, "Refused: the file name is not allowed.");
  EXPECT_FALSE(r->SaveVisible);
  EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(PeerFileTransfer, ExistingFileGetsANumberedNeighbour) {
  fs::create_directories(Target());
  WriteBytes(Target() / "same.txt", "old");
  const fs::path file = root_ / "send" / "same.txt";
  WriteBytes(file, "new");
  TFileSendModel* s = Offer(file);
  TFileReceiveModel* r = Receive();
  ASSERT_TRUE(r);
  r->Save();
  ASSERT_TRUE(BothEnded(s));
  EXPECT_EQ(s->StatusText, "Completed");
  EXPECT_EQ(r->FileName, "same (1).txt");
  EXPECT_EQ(Slurp(Target() / "same.txt"), "old");
  EXPECT_EQ(Slurp(Target() / "same (1).txt"), "new");
}

// The receiver takes only the size it accepted, so a file that changed after the offer is not
// sent, and the sender is told why.
TEST_F(PeerFileTransfer, AFileThatChangedAfterTheOfferIsNotSent) {
  const fs::path file = root_ / "send" / "log.txt";
  WriteBytes(file, "first line\n");
  TFileSendModel* s = Offer(file);
  ASSERT_TRUE(Receive());
  EXPECT_EQ(Receive()->FileSize, 11);
  std::ofstream(file, std::ios::app) << "second line\n";
  Receive()->Save();
  ASSERT_TRUE(BothEnded(s));
  EXPECT_EQ(s->StatusText, "The file changed after it was offered. Send it again.");
  EXPECT_EQ(Receive()->StatusText, "Cancelled");
  EXPECT_TRUE(Names(Target()).empty());
}

TEST_F(PeerFileTransfer, WithoutGatewayAFailedConnectEndsTheSession) {
  receiver_->Hub->StopListener();
  receiver_->Hub->SetAnnouncedPort(static_cast<uint16_t>(vyktest::FreePort()));
  sender_->Gateway.UseGateway = false;
  const fs::path file = root_ / "send" / "x.txt";
  WriteBytes(file, "x");
  TFileSendModel* s = Offer(file);
  ASSERT_TRUE(Receive());
  Receive()->Save();
  ASSERT_TRUE(RunUntil([&] { return s->Ended; }, 30s));
  EXPECT_EQ(s->FinalState, psNoConnection);
  EXPECT_EQ(s->StatusText, "Connection cannot be established.");
  // No "useGateway" came: the receiver still waits.
  RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(Receive()->StatusText, "Waiting for connection...");
}

TEST_F(PeerFileTransfer, BidiControlsAreTakenOutOfTheOfferedName) {
  // "invoice", RIGHT-TO-LEFT OVERRIDE, "gpj.exe": shown as it stands, it reads "invoiceexe.jpg".
  const fs::path file = root_ / "send" / "invoice\xe2\x80\xaegpj.exe";
  WriteBytes(file, "MZ");
  TFileSendModel* s = Offer(file);
  TFileReceiveModel* r = Receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->FileName, "invoicegpj.exe");
  r->Save();
  ASSERT_TRUE(BothEnded(s));
  EXPECT_EQ(r->FinalState, psCompleted);
  EXPECT_EQ(Names(Target()), std::vector<std::string>{"invoicegpj.exe"});
}

// An offer that no answer ever reaches ends after the time-out and says so; an accept that
// comes later starts nothing.
TEST_F(PeerFileTransfer, AnOfferNobodyAnswersEnds) {
  const fs::path file = root_ / "send" / "x.txt";
  WriteBytes(file, "x");
  sender_->Files->OfferAnswerTimeoutMs = 1000;
  // To one whose user does not answer in time.
  TFileSendModel* s = Offer(file);
  ASSERT_TRUE(Receive());
  // To a user who is not logged in: the server drops the offer.
  sender_->Files->OpenFileSendWindow("nobody", file.string());
  TFileSendModel* offline = sender_->Sends.back().get();
  offline->Shown();
  for (TFileSendModel* m : {offline, s}) {
    ASSERT_TRUE(RunUntil([&] { return m->Ended; }, 30s)) << m->StatusText;
    EXPECT_EQ(m->StatusText, "No answer came from " + m->UserName + ".");
    EXPECT_TRUE(m->StatusRed);
    EXPECT_EQ(m->CloseCaption, "Close");
  }
  Receive()->Save();
  // An offer the other way follows the accept through the server: once it is there, the
  // accept has been handled.
  receiver_->Files->OpenFileSendWindow(sender_->User, file.string());
  receiver_->Sends.back()->Shown();
  ASSERT_TRUE(sender_->WaitReceive());
  EXPECT_EQ(TPeerThread::Running(), 0);
  EXPECT_EQ(s->StatusText, "No answer came from " + s->UserName + ".");
}

// ---- Cancel while the peer holds still ----

// The test plays the sender: directly, it names the session, sends the header and 10 bytes and
// then nothing; through the gateway, it pairs with the receiver and then sends nothing.
enum class THeldRoute { Direct, Gateway };

class CancelWhilePeerHoldsStill : public PeerFileTransfer, public ::testing::WithParamInterface<THeldRoute> {};

TEST_P(CancelWhilePeerHoldsStill, LeavesNoThreadConnectionOrPartFile) {
  const std::string id = "246813579";
  const std::string mallory = "mallory" + receiver_->User.substr(8);
  auto hostile = vyktest::RegisterAndLogin(gServer->folder->Port("messenger"), mallory);
  const fs::path target = root_ / "recv" / mallory;
  const size_t threadsBefore = Threads();
  // The offer as the server would relay it, accepted by the user.
  receiver_->Files->ShowFileOffer(TFile{id, mallory, "report.pdf", "1000000"});
  TFileReceiveModel* r = Receive();
  ASSERT_TRUE(r);
  r->Shown();
  r->Save();

  platform::TcpConnectionPtr conn;
  if (GetParam() == THeldRoute::Direct) {
    conn = platform::TcpConnect({"127.0.0.1", receiver_->Hub->AnnouncedPort(), 5000});
    conn->Write(Build(TFile{id, mallory, "report.pdf", "1000000"}));
    ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
    conn->Write(std::string("\x00\x0f\x42\x40", 4) + "0123456789");
    ASSERT_TRUE(RunUntil([&] { return r->ProgressPos == 10; }, 20s));
    EXPECT_EQ(Names(target), std::vector<std::string>{".vyk-" + id + ".part"});
  } else {
    conn = platform::TcpConnect({"127.0.0.1", static_cast<uint16_t>(gServer->folder->Port("gateway")), 5000});
    conn->Write(Build(TCreateGatewayRequest{id}));
    ASSERT_EQ(conn->ReadMessage(10000), std::optional<std::string>("WAIT"));
    hostile.Send(Build(TUseGateway{receiver_->User, false, id, "file"}));
    // The receiver's main thread handles the "useGateway" meanwhile.
    std::optional<std::string> paired;
    ASSERT_TRUE(RunUntil([&] { return (paired = conn->ReadMessage(0)).has_value(); }, 20s));
    ASSERT_EQ(paired, std::optional<std::string>("OK"));
    ASSERT_TRUE(RunUntil([&] { return r->StatusText == "Direct connection failed. Trying gateway."; }, 20s));
  }
  EXPECT_EQ(TPeerThread::Running(), 1);

  r->CloseClicked();
  EXPECT_TRUE(EndedByPeer(conn)) << "the receiver kept the connection open";
  EXPECT_TRUE(RunUntil([&] { return TPeerThread::Running() == 0; }, 20s));
  EXPECT_TRUE(RunUntil([&] { return receiver_->Hub->ListenerConnections() == 0; }, 20s));
  EXPECT_TRUE(RunUntil([&] { return Threads() <= threadsBefore; }, 20s)) << Threads() << " > " << threadsBefore;
  EXPECT_TRUE(Names(target).empty()) << Names(target).front();
}

INSTANTIATE_TEST_SUITE_P(Routes, CancelWhilePeerHoldsStill, ::testing::Values(THeldRoute::Direct, THeldRoute::Gateway),
                         [](const auto& info) { return info.param == THeldRoute::Direct ? "Direct" : "Gateway"; });

// ---- A peer that breaks the stream ----

// The test itself plays the sender on the receiver's peer listener: first element, "OK", then
// Header and Body, then it closes.
struct TBrokenStream {
  const char* name;
  std::string header;
  size_t bodyBytes;
};

class BrokenStream : public PeerFileTransfer, public ::testing::WithParamInterface<TBrokenStream> {};

TEST_P(BrokenStream, LeavesNoFileBehind) {
  const TBrokenStream& p = GetParam();
  const std::string id = "123456789";
  // The offer as the server would relay it, accepted by the user.
  receiver_->Files->ShowFileOffer(TFile{id, sender_->User, "report.pdf", "1000000"});
  TFileReceiveModel* r = Receive();
  ASSERT_TRUE(r);
  r->Shown();
  r->Save();

  auto conn = platform::TcpConnect({"127.0.0.1", receiver_->Hub->AnnouncedPort(), 5000});
  conn->Write(Build(TFile{id, sender_->User, "report.pdf", "1000000"}));
  ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));

  // The acceptance is used up: a second connection for the same session is turned away.
  auto again = platform::TcpConnect({"127.0.0.1", receiver_->Hub->AnnouncedPort(), 5000});
  again->Write(Build(TFile{id, sender_->User, "report.pdf", "1000000"}));
  EXPECT_EQ(again->ReadLine(10000), std::optional<std::string>("ERR"));

  conn->Write(p.header);
  try {
    conn->Write(RandomBytes(p.bodyBytes));
  } catch (const platform::NetError&) {
    // the receiver refused the stream and closed
  }
  ASSERT_TRUE(RunUntil([&] { return r->ProgressPos >= static_cast<int64_t>(p.bodyBytes) || r->Ended; }, 20s));
  conn->Close();
  ASSERT_TRUE(RunUntil([&] { return r->Ended; }, 20s));
  EXPECT_EQ(r->FinalState, psConnected);
  EXPECT_EQ(r->StatusText, "Cancelled");
  EXPECT_TRUE(Names(Target()).empty()) << Names(Target()).front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenStream,
    ::testing::Values(TBrokenStream{"CutInTheMiddle", std::string("\x00\x0f\x42\x40", 4), 300000},
                      TBrokenStream{"NegativeLength", std::string("\xff\xff\xff\xff", 4), 0},
                      TBrokenStream{"OversizedLength", std::string("\x80\x00\x00\x00", 4), 0},
                      // The offer said 1,000,000 bytes; nothing else is taken.
                      // whole streams of another length than the 1,000,000 bytes offered
                      TBrokenStream{"LongerThanOffered", std::string("\x00\x1e\x84\x80", 4), 2000000},
                      TBrokenStream{"ShorterThanOffered", std::string("\x00\x00\x03\xe8", 4), 1000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
