// One whole client for the two-client test: the real main window (TfrmMain) in a private
// client folder, logging in by itself as the stored options say, driven line by line on
// standard input (peer_program.h). Each command answers one line.
//
//   chat_peer <port> <user> <password> <screenshot folder> <peer listener port>
//
// Commands: state | status WORD message | addcontact USER |
// font FACE_WITH_UNDERSCORES SIZE HEXCOLOR STYLE | open USER | type USER text (typed into the
// chat window, then Enter) | nudge USER | tree | chat USER | moves USER | shot NAME |
// webcam USER (the chat window's Video > View Contact Webcam) | allow (Accept in the webcam
// request) | webcams (the webcam windows' state) | closeview (closes the webcam viewers) |
// nolistener (stops the peer listener) | sendfile USER PATH (offers a file) | savefile (Save in
// the first receive window that still offers it) | files (the file windows' state) | quit.
// Answers: "connected 0|1", "ok", "tree <node>|<node>...", "chat <line>|...", "moves N",
// "webcams request=<status>|view=<status>,<pictures>,<gateway 0|1>|mine=<status>" (parts of
// the windows that are open), "files send=<status>|recv=<status>,<folder>/<name>..." (the open file
// windows, oldest first).
// A message box is answered Yes and reported as a line "box <caption>: <text>".
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTreeView>
#include <map>
#include <sstream>

#include "client/core/uContactLists.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "client/ui/uMain.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMessage.h"
#include "client/ui/uFileTransferWindow.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uSubContactList.h"
#include "client/ui/uWebcamWindows.h"
#include "peer_program.h"

using vyktest::Say;

namespace {

std::string Escape(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '|') c = ' ';
  return s;
}

// Counts the moves of chat windows while they shake.
class TShakeCounter : public QObject {
 public:
  std::map<std::string, int> Moves;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Move)
      if (auto* w = qobject_cast<TfrmMessage*>(o); w && w->property("vykShaking").toBool()) ++Moves[w->UserName];
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  vyktest::PeerProgram peer(argc, argv, "vyk-chat-peer", [](TOptionsXML& o) {
    o.MainWindow.Left = o.Login.UserName == "ann" ? 20 : 660;  // side by side
    o.MainWindow.Top = 20;
  });
  if (peer.ExitCode() != 0) return peer.ExitCode();

  QApplication app(argc, argv);
  SetMessageBoxHook([](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text) {
    Say("box " + caption.toStdString() + ": " + text.toStdString());
    return QMessageBox::Yes;
  });
  TfrmMain window(peer.StartOptions());
  if (!vyktest::PeerProgram::Opened(window, peer.User())) return 3;
  TShakeCounter shakes;
  app.installEventFilter(&shakes);

  return peer.Run(app, window, [&](const std::string& command, const std::string& rest) {
    if (command == "status") {
      std::istringstream r(rest);
      std::string word, message;
      r >> word;
      std::getline(r >> std::ws, message);
      SendRequest(Build(TStatusRequest{word, message}));
      Say("ok");
    } else if (command == "addcontact") {
      SendRequest(Build(TAddContactRequest{rest}));
      Say("ok");
    } else if (command == "font") {
      std::istringstream r(rest);
      auto& f = OptionsXML->Message.Font;
      std::string color;
      r >> f.Name >> f.Size >> color >> f.Style;
      f.Color = static_cast<int32_t>(std::stoul(color, nullptr, 16));
      for (char& c : f.Name)
        if (c == '_') c = ' ';  // faces with blanks travel as one word
      Say("ok");
    } else if (command == "open") {
      window.Events().OpenMessageWindow(rest);
      Say("ok");
    } else if (command == "type") {
      std::istringstream r(rest);
      std::string to, text;
      r >> to;
      std::getline(r >> std::ws, text);
      TfrmMessage* w = window.Events().OpenMessageWindow(to);
      w->SendMemo->setPlainText(QString::fromStdString(text));
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
      QApplication::sendEvent(w->SendMemo, &enter);
      Say("ok");
    } else if (command == "nudge") {
      window.Events().OpenMessageWindow(rest)->miNudge->trigger();
      Say("ok");
    } else if (command == "tree") {
      std::string out = "tree";
      const TContactTreeModel& m = *window.frmSubContactList->Model;
      for (int h = 0; h < m.rowCount(); ++h) {
        QModelIndex hi = m.index(h, 0);
        out += "|" + m.CaptionAt(hi);
        for (int r = 0; r < m.rowCount(hi); ++r) out += "|  " + m.CaptionAt(m.index(r, 0, hi));
      }
      Say(out);
    } else if (command == "chat") {
      std::string out = "chat";
      if (TfrmMessage* w = FindMessageWindow(rest))
        for (const TChatLine& l : w->Messages) {
          std::ostringstream s;
          s << (l.Outgoing ? "out" : "in") << (l.Offline ? ",offline" : "") << "," << l.FontName << ","
            << l.FontSize << "," << std::hex << l.FontColor << std::dec << "," << l.FontStyle << "," << Escape(l.Text);
          out += "|" + s.str();
        }
      Say(out);
    } else if (command == "moves") {
      Say("moves " + std::to_string(shakes.Moves[rest]));
    } else if (command == "webcam") {
      TfrmMessage* w = window.Events().OpenMessageWindow(rest);
      for (QAction* a : w->miVideo->menu()->actions())
        if (a->text() == "View Contact Webcam" && a->isEnabled()) a->trigger();
      Say("ok");
    } else if (command == "allow") {
      std::string answer = "none";
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<TfrmWebcamRequestReceive*>(w); r && r->isVisible() && answer == "none") {
          r->btnOK->click();
          answer = "ok";
        }
      Say(answer);
    } else if (command == "webcams") {
      std::string out = "webcams";
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (auto* r = qobject_cast<TfrmWebcamRequest*>(w)) out += " request=" + Escape(r->lblStatus->text().toStdString());
        if (auto* v = qobject_cast<TfrmWebcamView*>(w))
          out += " view=" + Escape(v->Model().StatusText) + "," + std::to_string(v->Model().Pictures) + "," +
                 (v->Model().ViaGateway ? "1" : "0");
        if (auto* m = qobject_cast<TfrmMyWebcam*>(w)) out += " mine=" + Escape(m->lblStatus->text().toStdString());
      }
      Say(out);
    } else if (command == "closeview") {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmWebcamView*>(w)) w->close();
      Say("ok");
    } else if (command == "sendfile") {
      std::istringstream r(rest);
      std::string to, path;
      r >> to;
      std::getline(r >> std::ws, path);
      window.OpenFileSendWindow(to, path);
      Say("ok");
    } else if (command == "savefile") {
      // No file manager to open the folder in here.
      OptionsXML->FileTransfer.OpenFolder = false;
      std::string answer = "none";
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<TfrmFileReceive*>(w); r && r->isVisible() && r->btnSave->isVisible()) {
          r->btnSave->click();
          answer = "ok";
          break;
        }
      Say(answer);
    } else if (command == "files") {
      std::string out = "files";
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (auto* f = qobject_cast<TfrmFileSend*>(w)) out += " send=" + Escape(f->lblStatus->text().toStdString());
        if (auto* f = qobject_cast<TfrmFileReceive*>(w)) {
          const TFileReceiveModel& m = f->Receive();
          out += " recv=" + Escape(f->lblStatus->text().toStdString()) + "," + m.FileLocation + "/" + m.FileName;
        }
      }
      Say(out);
    } else if (command == "nolistener") {
      window.PeerHub->StopListener();
      Say("ok");
    } else if (command == "shot") {
      window.frmSubContactList->vdtContact->expandAll();
      peer.Shot(&window, rest + "_tree");
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<TfrmMessage*>(w); m && m->isVisible())
          peer.Shot(m, rest + "_chat_with_" + m->UserName);
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (qobject_cast<TfrmWebcamView*>(w) || qobject_cast<TfrmMyWebcam*>(w) ||
                               qobject_cast<TfrmFileSend*>(w) || qobject_cast<TfrmFileReceive*>(w)))
          peer.Shot(w, rest + "_" + w->metaObject()->className());
      Say("ok");
    } else {
      Say("unknown " + command);
    }
  });
}
