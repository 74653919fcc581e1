// One whole client for the two-client test: the real main window (TfrmMain) with its own
// copy of the client's program folder, data and runtime folders, logging in by itself as the
// stored options say, driven line by line on standard input. Each command answers one line.
//
//   chat_peer <port> <user> <password> <screenshot folder>
//
// Commands: state | status WORD message | addcontact USER |
// font FACE_WITH_UNDERSCORES SIZE HEXCOLOR STYLE | open USER | type USER text (typed into the
// chat window, then Enter) | nudge USER | tree | chat USER | moves USER | shot NAME | quit.
// Answers: "connected 0|1", "ok", "tree <node>|<node>...", "chat <line>|...", "moves N".
// A message box is answered Yes and reported as a line "box <caption>: <text>".
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uContactLists.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uSecurity.h"
#include "client/core/uXML.h"
#include "client/ui/uMain.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMessage.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uSubContactList.h"

namespace fs = std::filesystem;

namespace {

void Say(const std::string& line) { std::cout << line << std::endl; }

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

QString ShotPath(const std::string& folder, const std::string& name) {
  return QString::fromStdString(folder + "/" + name + ".png");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const int port = std::stoi(argv[1]);
  const std::string user = argv[2], password = argv[3], shots = argv[4];

  // A private client: program folder copy, data home, documents and the instance lock's folder.
  char tmpl[] = "/tmp/vyk-chat-peer-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  const std::string appPath = root + "/client/";
  fs::copy(VYK_CLIENT_RUN_DIR, appPath, fs::copy_options::recursive);
  for (const char* d : {"/data", "/home", "/run"}) fs::create_directories(root + d);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  {
    // Shared.config as a user leaves it who logs in by himself: the server, name and password.
    if (!LoadSecurityLibrary(appPath)) return 4;
    TOptionsXML o(appPath, root + "/home/");
    o.Network.ServerAddress = "127.0.0.1";
    o.Network.ServerPort = port;
    o.Login.UserName = user;
    o.Login.Password = password;
    o.Login.RememberUnP = true;
    o.Login.AutoLogin = true;
    o.MainWindow.Left = user == "ann" ? 20 : 660;
    o.MainWindow.Top = 20;
    o.SaveSharedConfig(appPath + "Shared.config");
  }

  QApplication app(argc, argv);
  SetMessageBoxHook([](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text) {
    Say("box " + caption.toStdString() + ": " + text.toStdString());
    return QMessageBox::Yes;
  });
  TfrmMain window(TfrmMain::TStartOptions{appPath, 60000});
  if (!window.InstanceAcquired()) return 3;
  window.setWindowTitle(QString::fromStdString(user + " - Varnolt"));
  TShakeCounter shakes;
  app.installEventFilter(&shakes);

  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      app.quit();
      return;
    }
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (command == "state") {
      Say(std::string("connected ") + (window.IsConnected ? "1" : "0"));
    } else if (command == "status") {
      std::istringstream r(rest);
      std::string word, message;
      r >> word;
      std::getline(r >> std::ws, message);
      SendRequest(BuildStatusRequest(word, message));
      Say("ok");
    } else if (command == "addcontact") {
      SendRequest(BuildAddContactRequest(rest));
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
      window.OpenMessageWindow(rest);
      Say("ok");
    } else if (command == "type") {
      std::istringstream r(rest);
      std::string to, text;
      r >> to;
      std::getline(r >> std::ws, text);
      TfrmMessage* w = window.OpenMessageWindow(to);
      w->SendMemo->setPlainText(QString::fromStdString(text));
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
      QApplication::sendEvent(w->SendMemo, &enter);
      Say("ok");
    } else if (command == "nudge") {
      window.OpenMessageWindow(rest)->miNudge->trigger();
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
    } else if (command == "shot") {
      window.frmSubContactList->vdtContact->expandAll();
      QApplication::processEvents();
      window.grab().save(ShotPath(shots, rest + "_tree"), "PNG");
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<TfrmMessage*>(w); m && m->isVisible())
          m->grab().save(ShotPath(shots, rest + "_chat_with_" + m->UserName), "PNG");
      Say("ok");
    } else if (command == "quit") {
      // The session ends first (the options are saved then), then the program.
      Say("ok");
      QCoreApplication::postEvent(&window, new TWindowMessage(WM_MAIN_DISCONNECT));
      auto* wait = new QTimer(&app);
      QObject::connect(wait, &QTimer::timeout, [&] {
        if (!window.ClientSocket && !ClientSocketThread()) app.quit();
      });
      wait->start(20);
    } else {
      Say("unknown " + command);
    }
  });
  const int code = app.exec();
  fs::remove_all(root);
  return code;
}
