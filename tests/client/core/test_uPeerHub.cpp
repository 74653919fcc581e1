// The peer hub and the file transfers over it, without a server: what the windows send,
// which window an answer reaches, how the peer listener answers first elements, and what it
// lets a hostile peer hold.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/core/uFileTransfer.h"
#include "client/core/uContactLists.h"
#include "client/core/uXML.h"
#include "peer_clients.h"
#include "qt_core_environment.h"
#include "server_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::RunUntil;

namespace {

class PeerHub : public ::testing::Test {
 protected:
  PeerHub() {
    TPeerEnvironment env;
    env.SendRequest = [this](std::string_view text) {
      sent_.emplace_back(text);
      return true;
    };
    env.ServerInfo = [] { return TServerInfo{}; };
    env.MessengerHost = [] { return std::string("127.0.0.1"); };
    env.LocalIP = [] { return std::string("10.1.2.3"); };
    env.OwnUserName = [] { return std::string("Me"); };
    env.DirectConnectTimeout = 2000;
    hub_ = std::make_unique<TPeerHub>(env, registry_);
    hub_->GatewayOptions = [] { return TPeerGatewayOptions{false, true}; };
    files_ = std::make_unique<TFileTransfers>(*hub_);
    options_.DefaultFolder = "/nonexistent/";
    files_->FileOptions = [this] { return options_; };
    files_->IsContact = [](const std::string& u) { return SameUserName(u, "friend"); };
    files_->ShowFileSendWindow = [this](std::unique_ptr<TFileSendModel> m) { sends_.push_back(std::move(m)); };
    files_->ShowFileReceiveWindow = [this](std::unique_ptr<TFileReceiveModel> m) {
      receives_.push_back(std::move(m));
    };
  }
  ~PeerHub() override {
    sends_.clear();
    receives_.clear();
    TPeerThread::WaitAllEnded(10000);
  }
  static void Settle() { RunUntil([] { return false; }, 100ms); }
  std::vector<std::string> Roots() const { return vyktest::Roots(sent_); }

  TSessionRegistry registry_;
  TFileTransferOptions options_;
  std::unique_ptr<TPeerHub> hub_;
  std::unique_ptr<TFileTransfers> files_;
  std::vector<std::string> sent_;
  std::vector<std::unique_ptr<TFileSendModel>> sends_;
  std::vector<std::unique_ptr<TFileReceiveModel>> receives_;
};

TEST_F(PeerHub, OfferAcceptAndRejectTexts) {
  files_->ShowFileOffer(TFile{"111111111", "Anna", "a.txt", "10"});
  TFileReceiveModel& r = *receives_.back();
  EXPECT_EQ(r.FileLocation, "/nonexistent/Anna");
  r.Shown();
  Settle();
  EXPECT_TRUE(sent_.empty()) << "nothing is answered before the user decides";
  r.Save();
  ASSERT_EQ(Roots(), std::vector<std::string>{"acceptfile"});
  EXPECT_EQ(vyktest::AttrOf(sent_[0], "ip"), "10.1.2.3");
  EXPECT_EQ(vyktest::AttrOf(sent_[0], "port"), std::to_string(hub_->AnnouncedPort()));
  EXPECT_TRUE(registry_.FindFileSession("111111111", "anna"));
  EXPECT_EQ(r.StatusText, "Waiting for connection...");
  // Closing an accepted window sends nothing more and drops the acceptance.
  receives_.clear();
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(registry_.Count(TPeerKind::File), 0u);

  // Closing an offer that was never answered rejects it, once.
  files_->ShowFileOffer(TFile{"222222222", "Anna", "b.txt", "10"});
  receives_.back()->CloseClicked();
  receives_.clear();
  EXPECT_EQ(Roots(), (std::vector<std::string>{"acceptfile", "rejectfile"}));
}

TEST_F(PeerHub, SaveAsTakesTheChosenFolderAndName) {
  files_->ShowFileOffer(TFile{"121212121", "Anna", "a.txt", "1"});
  TFileReceiveModel& r = *receives_.back();
  r.SaveAs("/other/place/new name.txt");
  EXPECT_EQ(r.FileName, "new name.txt");
  EXPECT_EQ(r.FileLocation, "/other/place/");
  EXPECT_EQ(Roots(), std::vector<std::string>{"acceptfile"});
}

TEST_F(PeerHub, FilesOfTwoGiBAreNotOffered) {
  const fs::path file = fs::temp_directory_path() / ("vyk-hub-big-" + std::to_string(::getpid()));
  std::ofstream(file).close();
  fs::resize_file(file, 2147483648u);  // sparse: takes no room
  files_->OpenFileSendWindow("bob", file.string());
  files_->OpenFileSendWindow("bob", (file.string() + ".missing"));
  for (auto& s : sends_) s->Shown();
  Settle();
  EXPECT_EQ(sends_[0]->StatusText, "The file is too large to send (2 GB or more).");
  EXPECT_EQ(sends_[1]->StatusText, "The file cannot be read.");
  for (auto& s : sends_) {
    EXPECT_TRUE(s->StatusRed);
    EXPECT_EQ(s->CloseCaption, "Close");
  }
  EXPECT_TRUE(sent_.empty());
  fs::remove(file);
}

TEST_F(PeerHub, OffersThatCannotBeTakenAreRejectedAtOnce) {
  // The session id names the temporary file: anything but nine digits is refused too.
  const struct {
    const char* id;
    const char* name;
    const char* size;
  } offers[] = {{"333333333", "..", "10"},     {"333333333", "ok.txt", "2147483648"},
                {"333333333", "ok.txt", "-5"}, {"333333333", "ok.txt", "ten"},
                {"../../x", "ok.txt", "10"},   {"12345", "ok.txt", "10"},
                {"0123456789", "ok.txt", "10"}, {"", "ok.txt", "10"}};
  for (const auto& o : offers) {
    files_->ShowFileOffer(TFile{o.id, "Anna", o.name, o.size});
    receives_.back()->Shown();
    Settle();
    EXPECT_FALSE(receives_.back()->Refusal.empty()) << o.id << " " << o.name << " " << o.size;
    EXPECT_FALSE(receives_.back()->SaveVisible);
    receives_.back()->Save();  // no longer possible
  }
  EXPECT_EQ(Roots(), std::vector<std::string>(std::size(offers), "rejectfile"));
  EXPECT_EQ(registry_.Count(TPeerKind::File), 0u);
}

// /proc reports no free space at all, which stands in for a full disk.
TEST_F(PeerHub, AnOfferLargerThanTheFreeSpaceIsRefused) {
  options_.DefaultFolder = "/proc/vyk-full/";
  files_->ShowFileOffer(TFile{"313131313", "Anna", "big.iso", "10"});
  files_->ShowFileOffer(TFile{"323232323", "Anna", "empty.txt", "0"});
  for (auto& r : receives_) r->Shown();
  Settle();
  EXPECT_EQ(receives_[0]->StatusText, "Refused: there is not enough free disk space for the file.");
  EXPECT_TRUE(receives_[1]->Refusal.empty());
  EXPECT_EQ(Roots(), std::vector<std::string>{"rejectfile"});

  // Save As into a full folder keeps the offer open for another choice.
  options_.DefaultFolder = "/nonexistent/";
  files_->ShowFileOffer(TFile{"343434343", "Anna", "a.txt", "10"});
  TFileReceiveModel& r = *receives_.back();
  r.SaveAs("/proc/a.txt");
  EXPECT_EQ(r.StatusText, "There is not enough free disk space in that folder.");
  EXPECT_TRUE(r.SaveVisible);
  EXPECT_EQ(r.CloseTag, 0);
  r.SaveAs("/other/place/a.txt");
  EXPECT_EQ(Roots(), (std::vector<std::string>{"rejectfile", "acceptfile"}));
}

TEST_F(PeerHub, AutoAcceptOnlyForContacts) {
  options_.AutoAccept = true;
  files_->ShowFileOffer(TFile{"444444444", "stranger", "a.txt", "1"});
  files_->ShowFileOffer(TFile{"555555555", "Friend", "a.txt", "1"});
  for (auto& r : receives_) r->Shown();
  Settle();
  ASSERT_EQ(Roots(), std::vector<std::string>{"acceptfile"});
  EXPECT_EQ(vyktest::AttrOf(sent_[0], "sessionid"), "555555555");
  EXPECT_EQ(receives_[0]->StatusText, "Idle");
}

TEST_F(PeerHub, EachAnswerReachesOnlyItsOwnWindow) {
  const fs::path file = fs::temp_directory_path() / ("vyk-hub-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file) << "x";
  files_->OpenFileSendWindow("bob", file.string());
  files_->OpenFileSendWindow("bob", file.string());
  for (auto& s : sends_) s->Shown();
  Settle();
  ASSERT_EQ(Roots(), (std::vector<std::string>{"file", "file"}));
  const std::string first = vyktest::AttrOf(sent_[0], "sessionid");
  EXPECT_TRUE(IsValidSessionId(first));
  EXPECT_NE(first, vyktest::AttrOf(sent_[1], "sessionid"));

  files_->HandleFileRejected(TRejectFile{sends_[1]->SessionID, "BOB"});
  files_->HandleFileRejected(TRejectFile{"999999999", "bob"});
  // Nothing listens there and the gateway is off: the connector gives up.
  files_->HandleFileAccepted(TAcceptFile{first, "bob", "127.0.0.1", std::to_string(vyktest::FreePort())});
  ASSERT_TRUE(RunUntil([&] { return sends_[0]->Ended; }, 20s));
  EXPECT_EQ(sends_[0]->StatusText, "Connection cannot be established.");
  EXPECT_EQ(sends_[1]->StatusText, "Rejected");
  // A late accept starts nothing more.
  files_->HandleFileAccepted(TAcceptFile{first, "bob", "127.0.0.1", "1"});
  Settle();
  EXPECT_EQ(TPeerThread::Running(), 0);
  fs::remove(file);
}

TEST_F(PeerHub, ListenerAnswersFirstElements) {
  hub_->StartListener(0, "127.0.0.1");
  files_->ShowFileOffer(TFile{"123123123", "Anna", "a.txt", "0"});
  receives_.back()->Save();
  auto ask = [&](const std::string& element) {
    auto c = platform::TcpConnect({"127.0.0.1", hub_->AnnouncedPort(), 5000});
    c->Write(element);
    auto line = c->ReadLine(10000);
    c->Close();
    return line.value_or("(none)");
  };
  EXPECT_EQ(ask(Build(TRDS{"123123123", "anna"})), "ERR");
  EXPECT_EQ(ask(Build(TWebcam{"123123123", "anna"})), "ERR");
  EXPECT_EQ(ask(Build(TFile{"123123124", "anna", "a.txt", "0"})), "ERR");
  EXPECT_EQ(ask(Build(TFile{"123123123", "bob", "a.txt", "0"})), "ERR");
  // The user name's letter case does not matter.
  EXPECT_EQ(ask(Build(TFile{"123123123", "ANNA", "a.txt", "0"})), "OK");
}

// ---- The listener against a hostile peer ----

platform::TcpConnectionPtr ConnectFrom(const std::string& local, uint16_t port) {
  platform::ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = port;
  o.localAddress = local;
  o.connectTimeoutMs = 5000;
  return platform::TcpConnect(o);
}

// The listener ended the connection: a read finds its end (or a reset) before anything else.
bool EndedByListener(const platform::TcpConnectionPtr& c, int waitMs = 10000) {
  try {
    char byte;
    c->ReadSome(&byte, 1, waitMs);  // a byte or the time-out: not ended
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

// Writes a first element and returns the line that answers it, "(end)" when the listener
// closes the connection instead.
std::string Answer(const platform::TcpConnectionPtr& c, const std::string& element) {
  try {
    c->Write(element);
    return c->ReadLine(10000).value_or("(none)");
  } catch (const std::exception&) {
    return "(end)";
  }
}

class PeerListener : public PeerHub {
 protected:
  // Listens on 127.0.0.1, with one accepted session (123123123 from anna) to name.
  void Start() {
    hub_->StartListener(0, "127.0.0.1");
    port_ = hub_->AnnouncedPort();
    files_->ShowFileOffer(TFile{"123123123", "Anna", "a.txt", "0"});
    receives_.back()->Save();
  }
  static std::string Right() { return Build(TFile{"123123123", "anna", "a.txt", "0"}); }
  static std::string Wrong(int n = 0) { return Build(TFile{std::to_string(900000000 + n), "anna", "a.txt", "0"}); }
  uint16_t port_ = 0;
};

TEST_F(PeerListener, ASecondWrongFirstElementIsNeverRead) {
  Start();
  auto c = ConnectFrom("127.0.0.2", port_);
  ASSERT_EQ(Answer(c, Wrong(1)), "ERR");
  // The next guess on the same connection gets no answer: the connection is gone.
  EXPECT_EQ(Answer(c, Wrong(2)), "(end)");
  EXPECT_TRUE(registry_.FindFileSession("123123123", "anna"));
}

TEST_F(PeerListener, ConnectionsThatNameNoSessionAreBounded) {
  hub_->Limits.PerAddress = 3;
  hub_->Limits.InAll = 5;
  Start();
  // Three silent ones from one address are held; a fourth from there is closed at once.
  std::vector<platform::TcpConnectionPtr> held;
  for (int i = 0; i < 3; ++i) held.push_back(ConnectFrom("127.0.0.2", port_));
  EXPECT_TRUE(EndedByListener(ConnectFrom("127.0.0.2", port_)));
  // Two more from another address fill the bound in all: a third address is turned away too,
  // even with the right first element.
  for (int i = 0; i < 2; ++i) held.push_back(ConnectFrom("127.0.0.3", port_));
  EXPECT_EQ(Answer(ConnectFrom("127.0.0.4", port_), Right()), "(end)");
  for (const auto& c : held) EXPECT_TRUE(c->Connected());
  // Once one of them goes, the session is served; serving it holds no place of the bound.
  held.front()->Close();
  ASSERT_TRUE(RunUntil([&] { return Answer(ConnectFrom("127.0.0.4", port_), Right()) == "OK"; }, 20s));
  auto more = ConnectFrom("127.0.0.4", port_);
  EXPECT_EQ(Answer(more, Wrong()), "ERR");
}

TEST_F(PeerListener, AConnectionThatDoesNotNameASessionInTimeIsClosed) {
  hub_->Limits.FirstElementTimeoutMs = 500;
  Start();
  auto silent = ConnectFrom("127.0.0.2", port_);
  // One that trickles its element a byte at a time never finishes it in time.
  auto trickle = ConnectFrom("127.0.0.3", port_);
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    const std::string element = Right();
    for (size_t i = 0; i < element.size() && !stop; ++i) {
      try {
        trickle->Write(element.substr(i, 1));
      } catch (const std::exception&) {
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_TRUE(EndedByListener(silent));
  EXPECT_TRUE(EndedByListener(trickle));
  stop = true;
  dribble.join();
  EXPECT_TRUE(RunUntil([&] { return hub_->ListenerConnections() == 0; }, 10s));
  EXPECT_TRUE(registry_.FindFileSession("123123123", "anna"));
}

TEST_F(PeerListener, AnAddressThatKeepsGuessingIsTurnedAway) {
  hub_->Limits.FreeGuesses = 3;
  hub_->Limits.GuessWaitMs = 60000;
  Start();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Answer(ConnectFrom("127.0.0.5", port_), Wrong(i)), "ERR") << i;
  // Past its free guesses the address is not read at all, not even its right guess.
  EXPECT_EQ(Answer(ConnectFrom("127.0.0.5", port_), Right()), "(end)");
  EXPECT_TRUE(registry_.FindFileSession("123123123", "anna"));
  // Other addresses are served as before.
  EXPECT_EQ(Answer(ConnectFrom("127.0.0.6", port_), Right()), "OK");
}

}  // namespace
