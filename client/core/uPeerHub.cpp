#include "uPeerHub.h"

#include <sys/stat.h>

#include <filesystem>

#include "client/core/uClientLog.h"
#include "client/core/uContactLists.h"
#include "client/core/uFileTransfer.h"
#include "client/core/uFileTransferHelper.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"

namespace fs = std::filesystem;

namespace {

// The port of an accept; 0 (which fails the direct connect, so that the gateway may still
// serve) when it is not a port number.
uint16_t PortNumber(const std::string& text) {
  int32_t port = 0;
  try {
    port = TextToInteger(text);
  } catch (const EMalformedField&) {
  }
  return (port > 0 && port <= 65535) ? static_cast<uint16_t>(port) : 0;
}

}  // namespace

TFileTransferOptions ClientFileTransferOptions() {
  TFileTransferOptions o;
  if (!OptionsXML) return o;
  o.UseGateway = OptionsXML->Network.Gateway.UseGateway;
  o.PreferSecureGateway = OptionsXML->Network.Gateway.PreferSecureConnection;
  o.DefaultFolder = OptionsXML->FileTransfer.DefaultFolder;
  o.CreateSubFolder = OptionsXML->FileTransfer.CreateSubFolder;
  o.AutoAccept = OptionsXML->FileTransfer.AutoAccept;
  o.OpenFolder = OptionsXML->FileTransfer.OpenFolder;
  o.CloseWindow = OptionsXML->FileTransfer.CloseWindow;
  return o;
}

TPeerHub::TPeerHub(TPeerEnvironment env, TSessionRegistry& registry) : env_(std::move(env)), registry_(registry) {
  // Files: the receive window of that session, and the acceptance its Save made.
  auto file = [this](const std::string& sessionId, const std::string& userName) -> std::shared_ptr<TPeerListenerThread> {
    TFileTransferModel* w = FindFileTransferWindow(sessionId, userName);
    if (!w || w->Sender) return nullptr;
    auto* window = static_cast<TFileReceiveModel*>(w);
    if (!registry_.Take(TPeerKind::File, sessionId, userName)) return nullptr;
    auto t = std::make_shared<TFileReceiveThread>(env_);
    t->FormHandle = window->Handle();
    t->SessionID = window->SessionID;
    t->UserName = window->UserName;
    t->FileName = window->FileName;
    t->TargetFolder = window->FileLocation;
    t->FileSize = window->FileSize;
    return t;
  };
  RegisterFeature("file", "file", file);

  platform::ListenerEvents events;
  events.onExecute = [this](const platform::TcpConnectionPtr& c) { TCPServerExecute(c); };
  events.onException = [](const platform::TcpConnectionPtr&, const std::exception& e) {
    ClientLogInfo(std::string("Peer listener: ") + e.what());
  };
  TCPServer.SetEvents(std::move(events));
}

TPeerHub::~TPeerHub() { TCPServer.Stop(); }

void TPeerHub::StartListener(uint16_t port, const std::string& address) {
  platform::ListenerOptions o;
  o.address = address;
  o.port = port;
  TCPServer.Start(o);
  announcedPort_ = TCPServer.Port();
}

void TPeerHub::StopListener() { TCPServer.Stop(); }

void TPeerHub::RegisterFeature(const std::string& root, const std::string& content, TMatch match) {
  std::lock_guard lock(lookupMu_);
  byRoot_[root] = match;
  byContent_[content] = std::move(match);
}

std::shared_ptr<TPeerListenerThread> TPeerHub::Match(const std::map<std::string, TMatch>& table,
                                                     const std::string& key, const std::string& sessionId,
                                                     const std::string& userName) {
  const auto it = table.find(key);
  return it == table.end() ? nullptr : it->second(sessionId, userName);
}

void TPeerHub::TCPServerExecute(const platform::TcpConnectionPtr& AContext) {
  try {
    const std::optional<std::string> text = AContext->ReadMessage(PeerFirstElementTimeout);
    if (!text || text->empty()) return;
    const TXMLMessage element(std::string(XMLDeclaration) + *text);
    std::shared_ptr<TPeerListenerThread> worker;
    {
      std::lock_guard lock(lookupMu_);
      worker = Match(byRoot_, element.RootName(), element.Attribute("sessionid"), element.Attribute("username"));
    }
    if (!worker) {
      AContext->WriteLine("ERR");
      return;
    }
    worker->Gateway = false;
    worker->Context = AContext;
    worker->Start();
    // The worker closes the connection when it ends, which ends this connection's thread.
    worker->Wait();
  } catch (const platform::ConnectionClosed&) {
    AContext->Close();
  } catch (const std::exception& e) {
    // A broken first element (not XML, too long) gets no answer.
    ClientLogInfo(std::string("Peer connection refused: ") + e.what());
    AContext->Close();
  }
}

// ---- Server messages ----

void TPeerHub::RegisterWith(TServerDispatcher& d) {
  d.On<TFile>([this](TFile& m) { ShowFileOffer(m); });
  d.On<TAcceptFile>([this](TAcceptFile& m) { HandleFileAccepted(m); });
  d.On<TRejectFile>([this](TRejectFile& m) { HandleFileRejected(m); });
  d.On<TUseGateway>([this](TUseGateway& m) { StartGatewaySession(m); });

  // Kinds this client does not have yet: the offer is refused at once.
  d.On<TRDS>([this](TRDS& m) { env_.SendRequest(Build(TRejectRDS{m.SessionID, m.UserName})); });
  d.On<TWebcam>([this](TWebcam& m) { env_.SendRequest(Build(TRejectWebcam{m.SessionID, m.UserName})); });
  d.On<TVoiceChat>([this](TVoiceChat& m) { env_.SendRequest(Build(TRejectVoiceChat{m.SessionID, m.UserName})); });
  for (std::string_view ignored : {TAcceptRDS::Root, TRejectRDS::Root, TAcceptWebcam::Root, TRejectWebcam::Root,
                                   TAcceptVoiceChat::Root, TRejectVoiceChat::Root})
    d.Register(std::string(ignored), [] {});
}

void TPeerHub::ShowFileOffer(const TFile& m) {
  auto model = std::make_unique<TFileReceiveModel>(*this, m.SessionID, m.UserName, m.FileName, m.FileSize);
  if (ShowFileReceiveWindow) ShowFileReceiveWindow(std::move(model));
}

void TPeerHub::HandleFileAccepted(const TAcceptFile& m) {
  TFileSendModel* window = nullptr;
  {
    std::lock_guard lock(lookupMu_);
    TFileTransferModel* w = FindFileTransferWindow(m.SessionID, m.UserName);
    if (!w || !w->Sender) return;
    window = static_cast<TFileSendModel*>(w);
    window->RemoteIP = m.IP;
    window->RemotePort = PortNumber(m.Port);
  }
  window->Handle().Post(WM_PEER_ACCEPTED);
}

void TPeerHub::HandleFileRejected(const TRejectFile& m) {
  std::lock_guard lock(lookupMu_);
  TFileTransferModel* w = FindFileTransferWindow(m.SessionID, m.UserName);
  if (w && w->Sender) w->Handle().Post(WM_PEER_REJECTED);
}

void TPeerHub::StartGatewaySession(const TUseGateway& m) {
  std::shared_ptr<TPeerListenerThread> worker;
  {
    std::lock_guard lock(lookupMu_);
    worker = Match(byContent_, m.Content, m.SessionID, m.UserName);
  }
  if (!worker) return;
  worker->Gateway = true;
  worker->SecureGateway = m.Secure;
  worker->GatewayHost = env_.MessengerHost();
  worker->Start();
}

bool TPeerHub::SendAccept(const std::function<std::string(std::string_view, std::string_view, std::string_view,
                                                          std::string_view)>& build,
                          const std::string& sessionId, const std::string& userName) {
  return env_.SendRequest(build(sessionId, userName, env_.LocalIP(), std::to_string(announcedPort_)));
}

void TPeerHub::OpenFileSendWindow(const std::string& UserName, const std::string& Path) {
  if (Path.empty()) return;
  struct stat st{};
  std::string refusal;
  int64_t size = 0;
  if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    refusal = "The file cannot be read.";
  else if ((size = st.st_size) > MaxTransferFileSize)
    refusal = "The file is too large to send (2 GB or more).";
  auto model = std::make_unique<TFileSendModel>(*this, UserName, Path, size, refusal);
  if (ShowFileSendWindow) ShowFileSendWindow(std::move(model));
}

// ---- Window finders ----

TFileTransferModel* TPeerHub::FindFileTransferWindow(const std::string& SessionId, const std::string& UserName) {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if ((*it)->SessionID == SessionId && SameUserName((*it)->UserName, UserName)) return *it;
  return nullptr;
}

void TPeerHub::AddWindow(TFileTransferModel* w) {
  std::lock_guard lock(lookupMu_);
  windows_.push_back(w);
}

void TPeerHub::RemoveWindow(TFileTransferModel* w) {
  std::lock_guard lock(lookupMu_);
  std::erase(windows_, w);
}
