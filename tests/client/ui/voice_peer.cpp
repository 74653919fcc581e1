// One client for the voice tests: the whole main window (TfrmMain, logging in by itself) with
// the voice-chat and voice-message windows as the program has them, on the sound server its
// environment names (PULSE_SERVER); driven line by line on standard input (peer_program.h).
//
//   voice_peer <port> <user> <password> <screenshot folder> <peer listener port>
//
// Commands:
//   call USER       Actions > Other > Voice Chat in a chat window with USER, then Call
//   accept          Accept in the offered call's window
//   chat            "chat <status>|<blocks received>|<blocks played>|<blocks captured>|<window count>"
//   skipped         "skipped <blocks>": the blocks the call's playback skipped to keep its delay short
//   hangup          closes every voice-chat window
//   listener-off    stops the peer listener (a peer then reaches this client through the gateway)
//   vm-open USER    Actions > Other > Voice Message in a chat window with USER
//   vm-record  vm-stop  vm-send  vm-play (the received message's Play)
//   vm              "vm <mode>|<blocks recorded>|<length>|<status>"
//   vm-received     "vmr <window count>|<seconds>|<blocks>|<played>|<length>|<status>|<sender>"
//   popups          "popups|<title>: <text>|..."
//   shot NAME       PNGs of every window as NAME_<caption>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <memory>

#include "client/media/uSoundPlayer.h"
#include "client/ui/uMain.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMainMenus.h"
#include "client/ui/uMessage.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uPopup.h"
#include "client/ui/uVoiceChatWindow.h"
#include "client/ui/uVoiceMessageWindow.h"
#include "peer_program.h"

using vyktest::Say;

namespace {

template <class T>
std::vector<T*> Windows() {
  std::vector<T*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) out.push_back(t);
  return out;
}

std::string OneLine(QString s) {
  s.replace('\n', " / ");
  s.replace('|', ' ');
  return s.toStdString();
}

// A command of Actions > Other as the user gives it in a chat window with User.
bool OtherCommandInChat(TfrmMain& main, const std::string& user, const char* item) {
  main.Events().OpenMessageWindow(user);
  for (auto* chat : Windows<TfrmMessage>())
    if (chat->UserName == user) {
      main.Menus->PrepareFor(chat);
      QAction* a = main.Menus->Item(item);
      if (!a || !a->isEnabled()) return false;
      a->trigger();
      chat->close();
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  vyktest::PeerProgram peer(argc, argv, "vyk-voice-peer");
  if (peer.ExitCode() != 0) return peer.ExitCode();
  const std::string user = peer.User();

  QApplication app(argc, argv);
  SetMessageBoxHook([&](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text) {
    Say("box " + caption.toStdString() + ": " + OneLine(text));
    return QMessageBox::Ok;
  });
  auto owned = std::make_unique<TfrmMain>(peer.StartOptions());
  TfrmMain& window = *owned;
  if (!vyktest::PeerProgram::Opened(window, user)) return 3;

  const int code = peer.Run(app, window, [&](const std::string& command, const std::string& rest) {
    if (command == "call") {
      if (!OtherCommandInChat(window, rest, "miActionVoiceChat")) return Say("disabled");
      auto calls = Windows<TfrmVoiceChatSend>();
      if (calls.empty()) return Say("none");
      calls.back()->btnCall->click();
      Say("ok");
    } else if (command == "accept") {
      auto offers = Windows<TfrmVoiceChatReceive>();
      if (offers.empty()) return Say("none");
      offers.back()->btnAccept->click();
      Say("ok");
    } else if (command == "chat") {
      auto chats = Windows<TfrmVoiceChat>();
      if (chats.empty()) return Say("chat none");
      TfrmVoiceChat* c = chats.back();
      Say("chat " + OneLine(c->StatusPanel->text()) + "|" + std::to_string(c->Model().BlocksReceived) + "|" +
          std::to_string(c->Playback().BlocksPlayed()) + "|" + std::to_string(c->Capture().BlocksCaptured()) + "|" +
          std::to_string(chats.size()));
    } else if (command == "skipped") {
      auto chats = Windows<TfrmVoiceChat>();
      if (chats.empty()) return Say("skipped none");
      Say("skipped " + std::to_string(chats.back()->Playback().BlocksSkipped()));
    } else if (command == "hangup") {
      for (auto* c : Windows<TfrmVoiceChat>()) c->btnClose->click();
      Say("ok");
    } else if (command == "listener-off") {
      window.PeerHub->StopListener();
      Say("ok");
    } else if (command == "vm-open") {
      if (!OtherCommandInChat(window, rest, "miActionVoiceMessage")) return Say("disabled");
      Say(Windows<TfrmVoiceMessageSend>().empty() ? "none" : "ok");
    } else if (command == "vm-record" || command == "vm-stop" || command == "vm-send" || command == "vm") {
      auto sends = Windows<TfrmVoiceMessageSend>();
      if (sends.empty()) return Say("vm none");
      TfrmVoiceMessageSend* s = sends.back();
      if (command == "vm-record") {
        s->RecordButton->click();
        Say("ok");
      } else if (command == "vm-stop") {
        s->StopButton->click();
        Say("ok");
      } else if (command == "vm-send") {
        Say(s->SendButtonClick() ? "ok" : "failed");
      } else {
        Say("vm " + std::to_string(s->Mode()) + "|" + std::to_string(s->Recording().Blocks()) + "|" +
            s->LengthPanel->text().toStdString() + "|" + s->StatusPanel->text().toStdString());
      }
    } else if (command == "vm-received" || command == "vm-play") {
      auto got = Windows<TfrmVoiceMessageReceive>();
      if (got.empty()) return Say("vmr 0");
      TfrmVoiceMessageReceive* r = got.back();
      if (command == "vm-play") {
        r->PlayButton->click();
        return Say("ok");
      }
      Say("vmr " + std::to_string(got.size()) + "|" + std::to_string(r->Seconds()) + "|" +
          std::to_string(r->Blocks()) + "|" + std::to_string(r->PlayedCount()) + "|" + r->LengthPanel->text().toStdString() + "|" +
          OneLine(r->StatusPanel->text()) + "|" + r->SenderPanel->text().toStdString());
    } else if (command == "popups") {
      std::string out = "popups";
      for (const TNoticePopup* n : TPopupManager::Instance().Notices())
        out += "|" + n->Title().toStdString() + ": " + n->Text().toStdString();
      Say(out);
    } else if (command == "shot") {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w == &window || qobject_cast<TNoticePopup*>(w)) continue;
        std::string title = w->windowTitle().toStdString();
        for (char& c : title)
          if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        peer.Shot(w, rest + "_" + title);
      }
      Say("ok");
    } else {
      Say("unknown " + command);
    }
  });
  // The session is over and the options saved when the window goes; the process ends without
  // the sound engine's teardown, as the client does.
  owned.reset();
  EndProgram(code);
}
