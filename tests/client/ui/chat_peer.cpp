// One client for the two-client test: the real connection thread, dispatch, contact tree,
// event handlers and chat windows, driven line by line on standard input. Each command
// answers one line on standard output.
//
//   chat_peer <port> <user> <password> <screenshot folder> <smiley folder>
//
// Commands: status WORD message | addcontact USER | font FACE_WITH_UNDERSCORES SIZE HEXCOLOR STYLE | open USER |
// type USER text (typed into the chat window, then Enter) | nudge USER | tree | chat USER |
// moves USER | shot NAME | quit. Answers: "ok", "tree <node>|<node>...", "chat <line>|...",
// "moves N"; spontaneous lines "loggedin" and "ended <code>".
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientSocket.h"
#include "client/core/uContactLists.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMessage.h"
#include "client/ui/uSmileyView.h"
#include "client/ui/uSubContactList.h"

namespace {

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

std::string Escape(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '|') c = ' ';
  return s;
}

// The main window's share of the session: logged in, ended.
class TPeerWindow : public QWidget {
 public:
  TOwnStatusBar* Own = nullptr;
  TfrmSubContactList* Tree = nullptr;
  std::unique_ptr<TMainEvents> Events;
  bool Quitting = false;

  TPeerWindow() {
    setWindowTitle("Varnolt Enterprise Client");
    resize(280, 460);
    auto* layout = new QVBoxLayout(this);
    Own = new TOwnStatusBar(this);
    Tree = new TfrmSubContactList(this);
    layout->addWidget(Own);
    layout->addWidget(Tree);
    Events = std::make_unique<TMainEvents>(Tree, Own);
    connect(Tree, &TfrmSubContactList::ContactActivated, this,
            [this](const QString& user) { Events->OpenMessageWindow(user.toStdString()); });
  }

  bool event(QEvent* e) override {
    if (e->type() == WM_MAIN_LOGGED_IN) {
      Events->SetOwnStatus("AVAILABLE", "I am available");
      Say("loggedin");
      return true;
    }
    if (e->type() == WM_MAIN_CONNECTION_ENDED) {
      Say("ended " + std::to_string(static_cast<TWindowMessage*>(e)->LParam));
      if (Quitting) QApplication::quit();
      return true;
    }
    return QWidget::event(e);
  }
};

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
  QApplication app(argc, argv);
  if (argc < 6) return 2;
  const int port = std::stoi(argv[1]);
  const std::string user = argv[2], password = argv[3], shots = argv[4];
  Smileys.Load(argv[5]);
  OptionsXML = std::make_unique<TOptionsXML>("/tmp/", "/tmp/");
  OptionsXML->Message.ViewDisplayPictures = true;

  TPeerWindow window;
  window.setWindowTitle(QString::fromStdString(user + " - Varnolt Enterprise Client"));
  window.show();
  TShakeCounter shakes;
  app.installEventFilter(&shakes);
  TServerDispatcher dispatcher(*window.Events);
  auto socket = std::make_shared<TdmClientSocket>("127.0.0.1", static_cast<uint16_t>(port), "");
  StartClientSocketThread(socket, {user, password, false}, &window, *window.Events, dispatcher);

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
    if (command == "status") {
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
      window.Events->OpenMessageWindow(rest);
      Say("ok");
    } else if (command == "type") {
      std::istringstream r(rest);
      std::string to, text;
      r >> to;
      std::getline(r >> std::ws, text);
      TfrmMessage* w = window.Events->OpenMessageWindow(to);
      w->SendMemo->setPlainText(QString::fromStdString(text));
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
      QApplication::sendEvent(w->SendMemo, &enter);
      Say("ok");
    } else if (command == "nudge") {
      window.Events->OpenMessageWindow(rest)->miNudge->trigger();
      Say("ok");
    } else if (command == "tree") {
      std::string out = "tree";
      const TContactTreeModel& m = *window.Tree->Model;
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
      window.Tree->vdtContact->expandAll();
      QApplication::processEvents();
      window.grab().save(ShotPath(shots, rest + "_tree"), "PNG");
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<TfrmMessage*>(w); m && m->isVisible())
          m->grab().save(ShotPath(shots, rest + "_chat_with_" + m->UserName), "PNG");
      Say("ok");
    } else if (command == "quit") {
      // The session ends first; its end notice then ends the program.
      Say("ok");
      window.Quitting = true;
      if (ClientSocketThread())
        ClientSocketThread()->Socket()->Disconnect();
      else
        app.quit();
    } else {
      Say("unknown " + command);
    }
  });
  return app.exec();
}
