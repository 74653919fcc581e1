/*
 * Runs a peer file transfer on both ends. The send model offers the file through the server and
 * starts a TFileSendThread when the accept arrives. That thread streams a 4-byte big-endian length
 * and then the bytes, and waits for the receiver's "OK" line. The receive model either refuses the
 * offer at start or, on Save, registers an acceptance and answers; MatchReceiver later gives the
 * matched connection a TFileReceiveThread, which writes a temporary file, moves it to a free name
 * and confirms. Workers report back only by posting window messages to the model's handle, and
 * event() turns these into status and progress fields and an OnChanged call.
 */
#include "uFileTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uFileTransferHelper.h"
#include "client/core/uOfferWindows.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "common/uFields.h"
#include "common/uHelper.h"

namespace fs = std::filesystem;

namespace {

// After the window has gone, the worker gives the peer a moment to see the close.
constexpr auto WindowGoneWait = std::chrono::milliseconds(250);
// How long the receiver waits for the sender to close after its confirmation.
constexpr int ConfirmLingerMs = 10000;

// Adds a slash only when the folder lacks one, so "a" and "a/" with "x" both give "a/x"; an empty
// folder gives the bare name.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Owns one POSIX descriptor and closes it on destruction; a negative value means none, so a failed
// open needs no special case.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  // Closes early and reports whether close succeeded, since for a written file a deferred write
  // error can show up only at close; afterwards the descriptor is -1 and the destructor does
  // nothing.
  bool CloseNow() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Loops because write may store fewer bytes than asked; EINTR retries, while any other error or a
// zero-byte write gives false.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// ---- Sender ----

std::string TFileSendThread::FirstElement() const {
  // Names the sender by the lower-cased own user name and sends only the file's base name, never
  // its folder, with the size as decimal text.
  return Build(
      TFile{SessionID, LowerText(OwnUserName()), fs::path(FileName).filename().string(), std::to_string(FileSize)});
}

void TFileSendThread::RunStream(const platform::TcpConnectionPtr& conn) {
  // The file is opened anew at send time: a failed open, a failed fstat or a non-regular file ends
  // the worker with nothing written.
  TFd file(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st{};
  if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The receiver accepted the offered size and refuses any other: a file that changed since
  // the offer is not sent (the user offers it again).
  const int64_t n = st.st_size;
  // SizeChanged is set only for a size mismatch; a size equal to the offer but above
  // MaxTransferFileSize just returns.
  if (n != FileSize || n > MaxTransferFileSize) {
    SizeChanged = n != FileSize;
    return;
  }
  // Most significant byte first: for N = 70000 (0x00011170) the header is 00 01 11 70. The 32-bit
  // cast relies on N having passed the MaxTransferFileSize check.
  const uint32_t be = static_cast<uint32_t>(n);
  const unsigned char header[4] = {static_cast<unsigned char>(be >> 24), static_cast<unsigned char>(be >> 16),
                                   static_cast<unsigned char>(be >> 8), static_cast<unsigned char>(be)};
  conn->Write(header, sizeof header);

  // Carries the total, so the model resets ProgressPos and sets ProgressMax before any progress
  // arrives.
  FormHandle.Post(WM_PEER_DATA, static_cast<intptr_t>(n));
  std::vector<char> buf(FileTransferPieceSize);
  int64_t sent = 0;
  while (sent < n) {
    // Each read asks for at most one piece and never past N, so a file that grew since fstat sends
    // no extra bytes; with N = 70000 the pieces are 32768, 32768 and 4464.
    const size_t want = static_cast<size_t>(std::min<int64_t>(FileTransferPieceSize, n - sent));
    const ssize_t got = ::read(file.Get(), buf.data(), want);
    if (got < 0 && errno == EINTR) continue;
    // The file shrank: the receiver cannot get its N bytes, so the transfer is broken off.
    if (got <= 0) return;
    conn->Write(buf.data(), static_cast<size_t>(got));
    sent += got;
    FormHandle.Post(WM_PEER_PROGRESS, static_cast<intptr_t>(sent));
    // Checked after every piece: a closed window or a stop request closes the connection, and the
    // short sleep gives the peer time to see it; State stays not completed.
    if (!FormHandle.IsWindow() || Terminated()) {
      conn->Close();
      std::this_thread::sleep_for(WindowGoneWait);
      return;
    }
  }
  // The model only refreshes the view on this message.
  FormHandle.Post(WM_PEER_DONE);
  // Completed only once the receiver says it has stored the file.
  if (conn->ReadLine(platform::kWaitForever) == std::optional<std::string>("OK")) State = psCompleted;
}

// ---- Receiver ----

void TFileReceiveThread::RunStream(const platform::TcpConnectionPtr& conn) {
  std::error_code ec;
  // Errors go to ec and are not reported; only whether the folder exists afterwards decides, so an
  // existing folder passes even when creation fails.
  fs::create_directories(TargetFolder, ec);
  if (!fs::is_directory(TargetFolder, ec)) return;

  unsigned char header[4];
  if (!conn->ReadExact(header, sizeof header, platform::kWaitForever)) return;
  // An undecodable length is answered with "ERR" before the worker ends.
  const std::optional<int64_t> length = StreamLength(header);
  if (!length) {
    conn->WriteLine("ERR");
    return;
  }
  const int64_t n = *length;
  // Only what the user accepted is written: a peer that offered 1 KB cannot stream 2 GiB.
  if (n != FileSize) {
    conn->WriteLine("ERR");
    return;
  }

  // The temporary name is built from the session id; O_EXCL makes the open fail instead of reusing
  // an existing file of that name.
  const std::string temp = JoinPath(TargetFolder, ".vyk-" + SessionID + ".part");
  TFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (file.Get() < 0) return;
  bool moved = false;
  // Removes the temporary file on every early return, such as a write error, a cancel or a close
  // failure; setting moved after the move is what keeps the stored file.
  struct TRemoveTemp {
    const std::string& path;
    const bool& moved;
    ~TRemoveTemp() {
      if (!moved) ::unlink(path.c_str());
    }
  } removeTemp{temp, moved};

  FormHandle.Post(WM_PEER_DATA, static_cast<intptr_t>(n));
  std::vector<char> buf(FileTransferPieceSize);
  int64_t got = 0;
  while (got < n) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(FileTransferPieceSize, n - got));
    const size_t r = conn->ReadSome(buf.data(), want, platform::kWaitForever);
    // A zero-byte read is not taken as the end of the stream; the loop asks again.
    if (r == 0) continue;
    // A failed disk write ends the worker, and the guard removes the partial file.
    if (!WriteAll(file.Get(), buf.data(), r)) return;
    got += static_cast<int64_t>(r);
    FormHandle.Post(WM_PEER_PROGRESS, static_cast<intptr_t>(got));
    if (!FormHandle.IsWindow() || Terminated()) {
      conn->Close();
      std::this_thread::sleep_for(WindowGoneWait);
      return;
    }
  }
  FormHandle.Post(WM_PEER_DONE);
  // The descriptor is closed before the move, so a close error ends the transfer with no file
  // under the final name.
  if (!file.CloseNow()) return;
  // The final name may be a numbered one when the offered name is taken; it is posted so the model
  // shows the name actually used.
  const std::string stored = MoveToFreeName(temp, TargetFolder, FileName);
  // moved is set right after the move so the guard no longer unlinks, and State becomes completed
  // before the sender has its "OK".
  moved = true;
  State = psCompleted;
  FormHandle.PostEvent(new TPeerStoredEvent(stored));
  try {
    conn->WriteLine("OK");
    // Closing first could cut the confirmation off on its way; the sender closes when it has it.
    char c;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConfirmLingerMs);
    // Reads and discards until the sender closes, a read fails, or ConfirmLingerMs (10 s) pass;
    // NetError is swallowed because the file is already stored.
    while (std::chrono::steady_clock::now() < until && conn->ReadSome(&c, 1, ConfirmLingerMs) > 0) {
    }
  } catch (const platform::NetError&) {
  }
}

// ---- Models ----

TFileTransferModel::TFileTransferModel(TFileTransfers& files, bool sender)
    : Sender(sender), files_(files), hub_(files.Hub()), handle_(this) {
  // Listed from construction on, so the finders can match offers, accepts and incoming connections
  // to this model.
  files_.AddWindow(this);
}

// Closing is guarded by closed_, so the derived destructor's call and this one send no second
// reject or stop; removing twice is harmless.
TFileTransferModel::~TFileTransferModel() {
  Closing();
  files_.RemoveWindow(this);
}

void TFileTransferModel::Shown() { handle_.Post(WM_PEER_START); }

void TFileTransferModel::Closing() {
  if (closed_) return;
  closed_ = true;
  // A closed window is found no more, so no look-up reads a window that is going away.
  files_.RemoveWindow(this);
  // The handle is released before the worker is asked to stop; the workers test
  // FormHandle.IsWindow() after each piece and break off when it reports false.
  handle_.Release();
  if (thread_) thread_->Terminate();
}

void TFileTransferModel::Changed() const {
  if (OnChanged) OnChanged();
}

void TFileTransferModel::SetStatus(std::string text, bool red) {
  StatusText = std::move(text);
  StatusRed = red;
}

void TFileTransferModel::End(int state) {
  Ended = true;
  FinalState = state;
  CloseCaption = "Close";
}

bool TFileTransferModel::event(QEvent* e) {
  const auto type = e->type();
  // The cast is dereferenced only for messages that carry WParam or LParam; WM_PEER_STORED is cast
  // to its own event class, and every handled type ends with Changed().
  const auto* m = static_cast<TWindowMessage*>(e);
  if (type == WM_PEER_START) {
    HandleStart();
  } else if (type == WM_PEER_ACCEPTED) {
    HandleAccepted();
  } else if (type == WM_PEER_REJECTED) {
    HandleRejected();
  } else if (type == WM_PEER_DATA) {
    ProgressPos = 0;
    ProgressMax = m->WParam;
  } else if (type == WM_PEER_PROGRESS) {
    ProgressPos = m->WParam;
  } else if (type == WM_PEER_DONE) {
  } else if (type == WM_PEER_STATUS) {
    HandleStatus(static_cast<int>(m->WParam), static_cast<int>(m->LParam));
  } else if (type == WM_PEER_STORED) {
    HandleStored(static_cast<TPeerStoredEvent*>(e)->StoredName);
  } else {
    return QObject::event(e);
  }
  Changed();
  return true;
}

// What is 1 when the direct connection failed and the gateway is tried, 2 when connected, and 3
// when the worker ended with State. For 3 the worker pointer is dropped first, then psNoConnection
// shows a red failure, psConnected (connected, not completed) a red "Cancelled", any other state
// "Completed".
void TFileTransferModel::HandleStatus(int what, int state) {
  if (what == 1) {
    SetStatus("Direct connection failed. Trying gateway.");
  } else if (what == 2) {
    SetStatus(Sender ? "Connected. Sending File..." : "Connected. Receiving File...");
  } else if (what == 3) {
    thread_.reset();
    End(state);
    if (state == psNoConnection)
      SetStatus("Connection cannot be established.", true);
    else if (state == psConnected)
      SetStatus("Cancelled", true);
    else
      SetStatus("Completed");
  }
}

// ---- Send window ----

TFileSendModel::TFileSendModel(TFileTransfers& files, std::string userName, std::string path, int64_t size,
                               std::string refusal)
    : TFileTransferModel(files, true), Refusal(std::move(refusal)) {
  // Taken under LookupLock because the base constructor has already listed this model, so listener
  // threads may be comparing its fields.
  std::lock_guard lock(hub_.LookupLock());
  UserName = std::move(userName);
  FileName = std::move(path);
  FileSize = size;
}

std::string TFileSendModel::DisplayName() const { return fs::path(FileName).filename().string(); }

std::string TFileSendModel::Location() const {
  std::string folder = fs::path(FileName).parent_path().string();
  // "/home/u/a.txt" gives "/home/u/"; a bare "a.txt" has an empty parent and gives "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

void TFileSendModel::HandleStart() {
  // Only the first WM_PEER_START acts; phase_ goes from Idle to Waiting to Running or Done, and
  // each handler checks it.
  if (phase_ != TPhase::Idle) return;
  // A refusal from OpenFileSendWindow ends the window at once without any offer being sent.
  if (!Refusal.empty()) {
    phase_ = TPhase::Done;
    End(psNoConnection);
    return SetStatus(Refusal, true);
  }
  SetStatus("Waiting for response...");
  std::string id = NewSessionId();
  {
    // Written under LookupLock since the finders compare SessionID from other threads.
    std::lock_guard lock(hub_.LookupLock());
    SessionID = id;
  }
  phase_ = TPhase::Waiting;
  // A failed send ends the window as no connection, and no answer timer is started.
  if (!hub_.Env().SendRequest(Build(TFile{id, UserName, DisplayName(), std::to_string(FileSize)}))) {
    phase_ = TPhase::Done;
    End(psNoConnection);
    SetStatus(msgNotConnected, true);
    return;
  }
  // The server drops an offer to a user who is not logged in, and a user may never answer.
  QTimer::singleShot(files_.OfferAnswerTimeoutMs, this, [this] {
    // The timer has this object as context, so Qt drops it if the model is destroyed; the phase
    // check ignores it after an accept, a reject or an end.
    if (phase_ != TPhase::Waiting || closed_) return;
    phase_ = TPhase::Done;
    End(psNoConnection);
    SetStatus(FormatMessageText(msgPeerNoAnswer, UserName), true);
    Changed();
  });
}

void TFileSendModel::HandleAccepted() {
  // One accept starts one transfer; a repeated or late one is ignored.
  if (phase_ != TPhase::Waiting || closed_) return;
  phase_ = TPhase::Running;
  SetStatus("Connecting. Please wait...");
  // The worker gets copies of the session fields and the gateway options as they are now; later
  // changes to the model do not reach it.
  const TPeerGatewayOptions gateway = hub_.GatewayOptions();
  auto t = std::make_shared<TFileSendThread>(hub_.Env());
  t->Host = RemoteIP;
  t->Port = RemotePort;
  t->Gateway = gateway.UseGateway;
  t->SecureGateway = gateway.PreferSecureGateway;
  t->SessionID = SessionID;
  t->UserName = UserName;
  t->FileName = FileName;
  t->FileSize = FileSize;
  t->FormHandle = Handle();
  t->GatewayHost = hub_.Env().MessengerHost();
  // thread_ keeps the worker alive until its end status (what 3) resets it.
  thread_ = t;
  t->Start();
}

void TFileSendModel::HandleRejected() {
  if (phase_ != TPhase::Waiting) return;
  phase_ = TPhase::Done;
  // A reject is recorded with final state psConnected, the state a cancelled transfer ends with,
  // but shows "Rejected".
  End(psConnected);
  SetStatus("Rejected", true);
}

void TFileSendModel::HandleStatus(int what, int state) {
  // SizeChanged must be read before the base handler resets thread_, which may free the worker.
  const auto* worker = dynamic_cast<const TFileSendThread*>(thread_.get());
  const bool sizeChanged = what == 3 && worker && worker->SizeChanged;
  TFileTransferModel::HandleStatus(what, state);
  if (what != 3) return;
  if (sizeChanged) SetStatus("The file changed after it was offered. Send it again.", true);
  phase_ = TPhase::Done;
  // Closing after completion needs both the CloseWindow option and a set OnCloseRequest.
  if (state == psCompleted && files_.FileOptions().CloseWindow && OnCloseRequest) OnCloseRequest();
}

// ---- Receive window ----

TFileReceiveModel::TFileReceiveModel(TFileTransfers& files, std::string sessionId, std::string userName,
                                     const std::string& offeredName, const std::string& offeredSize)
    : TFileTransferModel(files, false) {
  // Checked before the lock is taken; a failure leaves FileName empty or FileSize 0 and becomes a
  // Refusal instead of an exception, so the window still opens and rejects at start.
  const std::optional<std::string> name = SafeBaseName(offeredName);
  const std::optional<int64_t> size = ParseOfferedSize(offeredSize);
  std::lock_guard lock(hub_.LookupLock());
  SessionID = std::move(sessionId);
  UserName = std::move(userName);
  FileName = name.value_or("");
  FileSize = size.value_or(0);
  const TFileTransferOptions options = files_.FileOptions();
  FileLocation = ReceiveFolder(options.DefaultFolder, options.CreateSubFolder, UserName);
  // The session id names the temporary file, so only the nine digits of a real one pass.
  if (!IsValidSessionId(SessionID))
    Refusal = "Refused: the offer is not valid.";
  else if (!name)
    Refusal = "Refused: the file name is not allowed.";
  else if (!size)
    Refusal = "Refused: the file is too large (2 GB or more) or its size is invalid.";
  else if (!Fits(FileLocation))
    Refusal = "Refused: there is not enough free disk space for the file.";
  // Gives the bar its range before any data arrives; with an unparsable size it is 0.
  ProgressMax = FileSize;
}

void TFileReceiveModel::HandleStart() {
  // Acts once: any answer, accept or refusal, sets CloseTag, so a later start does nothing.
  if (CloseTag != 0) return;
  if (!Refusal.empty()) {
    // Refused when offered, before anything is accepted: the sender sees a reject.
    CloseTag = 2;
    SaveVisible = false;
    End(psNoConnection);
    SetStatus(Refusal, true);
    hub_.Env().SendRequest(Build(TRejectFile{SessionID, UserName}));
    return;
  }
  // Auto-accept applies only to a sender IsContact knows; otherwise the window waits for Save,
  // Save As or the Cancel button.
  if (files_.FileOptions().AutoAccept && files_.IsContact(UserName)) Save();
}

void TFileReceiveModel::Save() {
  // Ignored after any answer or after closing, so a second click cannot accept twice.
  if (CloseTag != 0 || closed_) return;
  // The acceptance is registered before the accept is sent, so a connection that arrives quickly
  // can already be matched by MatchReceiver.
  hub_.Registry().Add(TPeerKind::File, SessionID, UserName);
  SaveVisible = false;
  CloseCaption = "Cancel";
  CloseTag = 1;
  SetStatus("Waiting for connection...");
  hub_.SendAccept(BuildAccept<TAcceptFile>, SessionID, UserName);
  // The sender's offer may have ended before this accept came, and then nobody connects. An
  // acceptance still unused after the wait is withdrawn (a sender that comes later is refused)
  // and the window ends as when no connection could be made. One a sender has taken is left to
  // its worker, whose own time-outs bound it until it connects.
  QTimer::singleShot(files_.AcceptWaitTimeoutMs, this, [this] {
    if (closed_ || Ended) return;
    {
      std::lock_guard lock(hub_.LookupLock());
      // Take under LookupLock settles the race with a connecting sender: only an acceptance still
      // present is withdrawn, and then the window ends as with no connection.
      if (!hub_.Registry().Take(TPeerKind::File, SessionID, UserName)) return;
    }
    HandleStatus(3, psNoConnection);
    Changed();
  });
  Changed();
}

bool TFileReceiveModel::Fits(const std::string& folder) const {
  const std::optional<int64_t> free = FreeSpace(folder);
  // Free space that cannot be told counts as fitting; otherwise FileSize must not exceed it, so a
  // 0-byte offer always fits.
  return !free || FileSize <= *free;
}

void TFileReceiveModel::SaveAs(const std::string& path) {
  const fs::path p(path);
  const std::optional<std::string> name = SafeBaseName(p.filename().string());
  // A name SafeBaseName rejects, or an offer already answered, is ignored without a message.
  if (!name || CloseTag != 0) return;
  if (!Fits(p.parent_path().string())) {
    SetStatus("There is not enough free disk space in that folder.", true);
    return Changed();
  }
  {
    std::lock_guard lock(hub_.LookupLock());
    FileName = *name;
    // A "/" is appended: for "/tmp/x.bin" FileLocation becomes "/tmp/".
    FileLocation = p.parent_path().string() + "/";
  }
  Save();
}

void TFileReceiveModel::CloseClicked() {
  // Rejects an unanswered offer and stops the worker before the program is asked to close the
  // window.
  Closing();
  if (OnCloseRequest) OnCloseRequest();
}

void TFileReceiveModel::Closing() {
  if (closed_) return;
  // Only an unanswered offer is rejected on close; an accepted one is withdrawn from the registry,
  // and the base stops a running worker.
  if (CloseTag == 0) {
    CloseTag = 2;
    hub_.Env().SendRequest(Build(TRejectFile{SessionID, UserName}));
  }
  hub_.Registry().RemoveFileSession(SessionID, UserName);
  TFileTransferModel::Closing();
}

void TFileReceiveModel::HandleStatus(int what, int state) {
  TFileTransferModel::HandleStatus(what, state);
  if (what != 3) return;
  // Whatever the end, the acceptance is used up.
  hub_.Registry().RemoveFileSession(SessionID, UserName);
  if (state != psCompleted) return;
  const TFileTransferOptions options = files_.FileOptions();
  // Opening the folder and closing the window happen only on completion, each under its own option
  // and only when its callback is set.
  if (options.OpenFolder && OnOpenFolder) OnOpenFolder(FileLocation);
  if (options.CloseWindow && OnCloseRequest) OnCloseRequest();
}

void TFileReceiveModel::HandleStored(const std::string& name) {
  // The stored name may differ from the offered one; it is written under LookupLock like the other
  // session fields.
  std::lock_guard lock(hub_.LookupLock());
  FileName = name;
}

// ---- The feature ----

TFileTransferOptions ClientFileTransferOptions() {
  TFileTransferOptions o;
  // Without loaded options the struct's defaults apply.
  if (!OptionsXML) return o;
  o.DefaultFolder = OptionsXML->FileTransfer.DefaultFolder;
  o.CreateSubFolder = OptionsXML->FileTransfer.CreateSubFolder;
  o.AutoAccept = OptionsXML->FileTransfer.AutoAccept;
  o.OpenFolder = OptionsXML->FileTransfer.OpenFolder;
  o.CloseWindow = OptionsXML->FileTransfer.CloseWindow;
  return o;
}

TFileTransfers::TFileTransfers(TPeerHub& hub) : hub_(hub) {
  // The hub is given MatchReceiver under the name "file"; the destructor registers an empty
  // function under the same name, so the hub no longer calls into this object.
  hub_.RegisterFeature("file", "file", [this](const std::string& sessionId, const std::string& userName) {
    return MatchReceiver(sessionId, userName);
  });
}

TFileTransfers::~TFileTransfers() { hub_.RegisterFeature("file", "file", {}); }

void TFileTransfers::RegisterWith(TServerDispatcher& d) {
  d.On<TFile>([this](TFile& m) { ShowFileOffer(m); });
  d.On<TAcceptFile>([this](TAcceptFile& m) { HandleFileAccepted(m); });
  d.On<TRejectFile>([this](TRejectFile& m) { HandleFileRejected(m); });
}

std::shared_ptr<TPeerListenerThread> TFileTransfers::MatchReceiver(const std::string& sessionId,
                                                                   const std::string& userName) {
  TFileTransferModel* w = FindFileTransferWindow(sessionId, userName);
  // Only a receive window matches. Take uses up the acceptance Save registered, so a second
  // connection for the same session gets nothing, and the worker gets copies of the window's
  // fields as they are now.
  if (!w || w->Sender) return nullptr;
  auto* window = static_cast<TFileReceiveModel*>(w);
  if (!hub_.Registry().Take(TPeerKind::File, sessionId, userName)) return nullptr;
  auto t = std::make_shared<TFileReceiveThread>(hub_.Env());
  t->FormHandle = window->Handle();
  t->SessionID = window->SessionID;
  t->UserName = window->UserName;
  t->FileName = window->FileName;
  t->TargetFolder = window->FileLocation;
  t->FileSize = window->FileSize;
  return t;
}

void TFileTransfers::ShowFileOffer(const TFile& m) {
  // A sender has only so many offer windows open at once.
  TOfferWindowSlot slot = TakeOfferWindowSlot(m.UserName);
  // With no free slot the offer is rejected and no window is made.
  if (!slot) {
    hub_.Env().SendRequest(Build(TRejectFile{m.SessionID, m.UserName}));
    return;
  }
  auto model = std::make_unique<TFileReceiveModel>(*this, m.SessionID, m.UserName, m.FileName, m.FileSize);
  HoldOfferWindowSlot(*model, std::move(slot));
  // Without ShowFileReceiveWindow the model is destroyed here, and its destructor rejects the
  // unanswered offer.
  if (ShowFileReceiveWindow) ShowFileReceiveWindow(std::move(model));
}

void TFileTransfers::HandleFileAccepted(const TAcceptFile& m) {
  TFileSendModel* window = nullptr;
  {
    // The remote address is stored under the lock and the post happens after the lock is released;
    // the model starts the worker when the post arrives on the main thread.
    std::lock_guard lock(hub_.LookupLock());
    TFileTransferModel* w = FindFileTransferWindow(m.SessionID, m.UserName);
    if (!w || !w->Sender) return;
    window = static_cast<TFileSendModel*>(w);
    window->RemoteIP = m.IP;
    window->RemotePort = AcceptedPort(m.Port);
  }
  window->Handle().Post(WM_PEER_ACCEPTED);
}

void TFileTransfers::HandleFileRejected(const TRejectFile& m) {
  std::lock_guard lock(hub_.LookupLock());
  TFileTransferModel* w = FindFileTransferWindow(m.SessionID, m.UserName);
  // A reject that names a receive window or an unknown session is ignored.
  if (w && w->Sender) w->Handle().Post(WM_PEER_REJECTED);
}

void TFileTransfers::OpenFileSendWindow(const std::string& UserName, const std::string& Path) {
  // An empty path opens no window.
  if (Path.empty()) return;
  struct stat st{};
  std::string refusal;
  int64_t size = 0;
  // A stat failure or a non-regular file leaves size 0 and sets the refusal; the window still
  // opens to show it.
  if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    refusal = "The file cannot be read.";
  else if ((size = st.st_size) > MaxTransferFileSize)
    refusal = "The file is too large to send (2 GB or more).";
  auto model = std::make_unique<TFileSendModel>(*this, UserName, Path, size, refusal);
  if (ShowFileSendWindow) ShowFileSendWindow(std::move(model));
}

TFileTransferModel* TFileTransfers::FindFileTransferWindow(const std::string& SessionId, const std::string& UserName) {
  // Searches newest first, so of two windows of one session the later wins; the id is compared
  // exactly, the user name with SameUserName.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if ((*it)->SessionID == SessionId && SameUserName((*it)->UserName, UserName)) return *it;
  return nullptr;
}

void TFileTransfers::AddWindow(TFileTransferModel* w) {
  // Adding and removing take LookupLock, so the listener threads' searches never see the list
  // while it changes.
  std::lock_guard lock(hub_.LookupLock());
  windows_.push_back(w);
}

void TFileTransfers::RemoveWindow(TFileTransferModel* w) {
  std::lock_guard lock(hub_.LookupLock());
  std::erase(windows_, w);
}
