// One whole client for the remote desktop test: the real main window in a private client
// folder, logging in by itself, driven line by line on standard input (peer_program.h). The
// sharer and the viewer run on X displays of their own (the test gives each its DISPLAY), so
// that what the viewer shows is the other display's screen.
//
//   rds_peer <port> <user> <password> <screenshot folder> <peer listener port>
//
// Commands and answers:
//   autorefresh SECONDS        the RemoteDesktop/AutoRefresh option for the next viewer; "ok"
//   request USER               the chat window's Remote Desktop command; "ok"
//   request-menu USER          View Contact's Desktop in his actions menu; "ok" or "disabled"
//   accept | reject            Accept or Reject in the open sharing window; "ok" or "none"
//   capture                    "capture <status>" of the newest sharing window, or "none"
//   request-status             "request <status>|<button>" of the newest request window, or "none"
//   view                       "view <connected> <w>x<h> tiles <n> full <n> <bytes> timer <on> <ms> | <status>"
//   pixel X Y                  "pixel RRGGBB" of the viewer's picture of the remote screen
//   color TAG | quality TAG    the viewer's Color / Image Quality item; "ok"
//   disconnect | close         the viewer's Disconnect or Close; "ok"
//   paint RRGGBB X Y W H       a window of that colour on this display; "ok" once drawn
//   peerstatus                 "peerstatus <text>|<tip>" of the status bar's peer listener note
//   shot NAME                  PNGs of the open remote desktop windows; "ok"
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <sstream>

#include "client/core/uOptionsXML.h"
#include "client/ui/uMain.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMainMenus.h"
#include "client/ui/uSubContactList.h"
#include "client/ui/uMessage.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uRDSWindows.h"
#include "peer_program.h"

using vyktest::Say;

namespace {

// One answer line: the texts' line breaks become blanks.
std::string Line(const QString& text) {
  std::string s = text.toStdString();
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

template <class T>
T* Newest() {
  T* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) found = t;
  return found;
}

// Counts the whole-screen tiles a viewer drew and keeps the size of the last one.
class TFullTiles : public QObject {
 public:
  int64_t Count = 0, Bytes = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == WM_PEER_DATA)
      if (auto* v = qobject_cast<TfrmRDSView*>(o)) {
        const TRDSPacket& p = static_cast<TRDSPacketEvent*>(e)->Packet;
        if (p.Kind == rdsPktTile && p.A == 0 && p.B == 0 && !v->imgRDS->Screen.isNull()) {
          // Whole-screen tiles are the ones whose JPEG is as large as the screen.
          const std::string& j = p.Jpeg;
          for (size_t i = 2; i + 8 < j.size(); ++i)
            if (static_cast<unsigned char>(j[i]) == 0xff && static_cast<unsigned char>(j[i + 1]) == 0xc0) {
              const int h = (static_cast<unsigned char>(j[i + 5]) << 8) | static_cast<unsigned char>(j[i + 6]);
              const int w = (static_cast<unsigned char>(j[i + 7]) << 8) | static_cast<unsigned char>(j[i + 8]);
              if (w == v->imgRDS->Screen.width() && h == v->imgRDS->Screen.height()) {
                ++Count;
                Bytes = static_cast<int64_t>(j.size());
              }
              break;
            }
        }
      }
    return false;
  }
};

// A plain window of one colour.
class TPaint : public QWidget {
 public:
  explicit TPaint(QColor c) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint), c_(c) {}
  bool Painted = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), c_);
    Painted = true;
  }

 private:
  QColor c_;
};

}  // namespace

int main(int argc, char** argv) {
  vyktest::PeerProgram peer(argc, argv, "vyk-rds-peer", [](TOptionsXML& o) {
    o.MainWindow.Left = 10;
    o.MainWindow.Top = 10;
    o.RemoteDesktop.AutoRefresh = 0;
  });
  if (peer.ExitCode() != 0) return peer.ExitCode();

  QApplication app(argc, argv);
  SetMessageBoxHook([](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text) {
    Say("box " + caption.toStdString() + ": " + text.toStdString());
    return QMessageBox::Yes;
  });
  TfrmMain window(peer.StartOptions());
  if (!vyktest::PeerProgram::Opened(window, peer.User())) return 3;
  TFullTiles full;
  app.installEventFilter(&full);

  return peer.Run(app, window, [&](const std::string& command, const std::string& rest) {
    std::istringstream in(rest);
    if (command == "autorefresh") {
      in >> OptionsXML->RemoteDesktop.AutoRefresh;
      Say("ok");
    } else if (command == "request") {
      TfrmMessage* chat = window.Events().OpenMessageWindow(rest);
      for (QAction* a : chat->tbxToolbar->actions())
        if (a->text() == "Remote Desktop") a->trigger();
      Say("ok");
    } else if (command == "request-menu") {
      // A contact's actions menu, as a right click on him opens it.
      TContactRecord member;
      member.UserName = rest;
      window.Menus->ShowContactActionsForMember(member, window.geometry().center());
      QAction* item = window.Menus->Item("miViewContactsDesktop");
      const bool enabled = item && item->isEnabled();
      if (enabled) item->trigger();
      window.frmSubContactList->pmActions->hide();
      Say(enabled ? "ok" : "disabled");
    } else if (command == "accept") {
      auto* w = Newest<TfrmRDSCapture>();
      if (w && w->btnOK->isVisible()) w->btnOK->click();
      Say(w ? "ok" : "none");
    } else if (command == "capture") {
      auto* w = Newest<TfrmRDSCapture>();
      Say(w ? "capture " + Line(w->lblStatus->text()) : "none");
    } else if (command == "reject") {
      auto* w = Newest<TfrmRDSCapture>();
      if (w) w->btnCancel->click();
      Say(w ? "ok" : "none");
    } else if (command == "request-status") {
      auto* w = Newest<TfrmRDSRequest>();
      Say(w ? "request " + Line(w->lblStatus->text()) + "|" + Line(w->btnClose->text()) : "none");
    } else if (command == "view") {
      auto* v = Newest<TfrmRDSView>();
      if (!v) return Say("none");
      std::ostringstream s;
      s << "view " << v->Connected() << " " << v->imgRDS->Screen.width() << "x" << v->imgRDS->Screen.height()
        << " tiles " << v->TilesDrawn << " full " << full.Count << " " << full.Bytes << " timer "
        << v->tmrRefresh->isActive() << " " << v->tmrRefresh->interval() << " | "
        << Line(v->lblStatus->text());
      Say(s.str());
    } else if (command == "pixel") {
      auto* v = Newest<TfrmRDSView>();
      int x = 0, y = 0;
      in >> x >> y;
      if (!v || !v->imgRDS->Screen.valid(x, y)) return Say("pixel none");
      char hex[16];
      std::snprintf(hex, sizeof hex, "%06x", v->imgRDS->Screen.pixel(x, y) & 0xffffff);
      Say(std::string("pixel ") + hex);
    } else if (command == "color" || command == "quality") {
      auto* v = Newest<TfrmRDSView>();
      int tag = 0;
      in >> tag;
      if (v) (command == "color" ? v->ChooseColor(tag) : v->ChooseQuality(tag));
      Say(v ? "ok" : "none");
    } else if (command == "disconnect" || command == "close") {
      auto* v = Newest<TfrmRDSView>();
      if (v) (command == "disconnect" ? v->miDisconnect : v->miClose)->trigger();
      Say(v ? "ok" : "none");
    } else if (command == "paint") {
      std::string color;
      int x = 0, y = 0, w = 0, h = 0;
      in >> color >> x >> y >> w >> h;
      auto* p = new TPaint(QColor(QString::fromStdString("#" + color)));
      p->setGeometry(x, y, w, h);
      p->show();
      while (!p->Painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      QApplication::sync();
      Say("ok");
    } else if (command == "peerstatus") {
      Say("peerstatus " + (window.sbarPeer->isVisible()
                                ? Line(window.sbarPeer->text()) + "|" + Line(window.sbarPeer->toolTip())
                                : std::string()));
    } else if (command == "shot") {
      if (auto* v = Newest<TfrmRDSView>()) peer.Shot(v, rest + "_viewer");
      if (auto* c = Newest<TfrmRDSCapture>()) peer.Shot(c, rest + "_sharing");
      if (auto* r = Newest<TfrmRDSRequest>()) peer.Shot(r, rest + "_request");
      peer.Shot(&window, rest + "_main");
      Say("ok");
    } else {
      Say("unknown " + command);
    }
  });
}
