// One whole client for the screenshot test: the real main window (TfrmMain) in a private client
// folder, logging in by itself, driven line by line on standard input (peer_program.h).
//
//   screenshot_peer <port> <user> <password> <screenshot folder> <peer listener port>
//
// Commands:
//   addcontact USER      asks to add USER                                  -> "ok"
//   online USER          whether USER is in the tree, online               -> "online 0|1"
//   offer USER           the contact actions menu's Screenshot for USER    -> "ok"
//   offerchat USER       the Screenshot button of the chat window with USER -> "ok" or "disabled"
//   popups               the pop-ups shown so far                          -> "popups <title>: <text>|..."
//   received             the open screenshot window, its picture saved as
//                        "<user>_received_picture.png" (lossless), the window as
//                        "screenshot_window_received.png"               -> "received <caption>|<w>x<h>" or "received none"
//   archive USER         the archive browser of USER on its screenshot page,
//                        saved as "screenshot_archive_<user>.png"        -> "archive <rows>|<from>|<to>|<w>x<h>"
//   archived USER        screenshots with USER in the archive, no picture loaded -> "archived <rows>"
//   windows USER         open screenshot windows of pictures from USER   -> "windows <n>"
//   shown                the senders of the open screenshot windows, newest first; the
//                        newest window saved as "screenshot_window_newest.png" -> "shown <user>,<user>,..."
//   offerwindows         open windows of others' offers (file, remote desktop, webcam, voice
//                        chat); the newest saved as "offer_window_newest.png" -> "offerwindows <n>"
//   nodirect             the peer listener stops and accepts announce a port where nothing
//                        listens: peers meet this client on the gateway   -> "ok"
//   pid                  the process id                                  -> "pid <n>"
// The screen this client sends is also kept, exactly as captured, as "<user>_sent_screen.png".
#include <QAction>
#include <QApplication>
#include <QToolBar>
#include <QListWidget>
#include <QTreeView>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "client/core/uArchive.h"
#include "client/core/uContactLists.h"
#include "client/core/uScreenShot.h"
#include "client/core/uXML.h"
#include "client/media/uJpegTile.h"
#include "client/media/uScreenCapture.h"
#include "client/ui/uArchiveBrowser.h"
#include "client/ui/uFileTransferWindow.h"
#include "client/ui/uMain.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMainMenus.h"
#include "client/ui/uMessage.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uPopup.h"
#include "client/ui/uRDSWindows.h"
#include "client/ui/uScreenShotReceive.h"
#include "client/ui/uSessionWindows.h"
#include "client/ui/uSubContactList.h"
#include "client/ui/uVoiceChatWindow.h"
#include "client/ui/uWebcamWindows.h"
#include "peer_program.h"

using vyktest::Say;

namespace {

// Every pop-up that was shown, "<title>: <text>".
class TPopupRecorder : public QObject {
 public:
  std::vector<std::string> Shown;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* p = qobject_cast<TNoticePopup*>(o))
        Shown.push_back(p->Title().toStdString() + ": " + p->Text().toStdString());
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  vyktest::PeerProgram peer(argc, argv, "vyk-screenshot-peer", [](TOptionsXML& o) {
    o.MainWindow.Left = o.Login.UserName == "ann" ? 20 : 660;  // side by side
    o.MainWindow.Top = 20;
  });
  if (peer.ExitCode() != 0) return peer.ExitCode();
  const std::string shots = argv[4];

  QApplication app(argc, argv);
  SetMessageBoxHook([](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text) {
    Say("box " + caption.toStdString() + ": " + text.toStdString());
    return QMessageBox::Yes;
  });
  TfrmMain window(peer.StartOptions());
  if (!vyktest::PeerProgram::Opened(window, peer.User())) return 3;
  TPopupRecorder popups;
  app.installEventFilter(&popups);

  return peer.Run(app, window, [&](const std::string& command, const std::string& rest) {
    if (command == "addcontact") {
      SendRequest(Build(TAddContactRequest{rest}));
      Say("ok");
    } else if (command == "online") {
      const auto c = FindContact(rest);
      Say(std::string("online ") + (c && c->Status != 0 ? "1" : "0"));
    } else if (command == "offer") {
      if (window.ScreenShots) {
        // The program's own capture, with the screen kept as it was taken.
        window.ScreenShots->CaptureScreen = [&]() -> std::optional<std::string> {
          TScreenCapture screen;
          TScreenImage image;
          if (!screen.Available() || !screen.CaptureScreen(image)) return std::nullopt;
          QImage(reinterpret_cast<const uchar*>(image.Pixels.data()), image.Width, image.Height, QImage::Format_RGB32)
              .save(QString::fromStdString(shots + "/" + peer.User() + "_sent_screen.png"), "PNG");
          return EncodeJpegTile(image, 100);
        };
      }
      TfrmSubContactList* tree = window.frmSubContactList;
      tree->vdtContact->expandAll();
      tree->ContextPopup(tree->vdtContact->visualRect(tree->Model->IndexOfContact(rest)).center(), false);
      window.Menus->Item("miScreenShot")->trigger();
      Say("ok");
    } else if (command == "offerchat") {
      TfrmMessage* chat = window.Events().OpenMessageWindow(rest);
      for (QAction* a : chat->tbxToolbar->actions())
        if (a->text() == "Screenshot") {
          if (!a->isEnabled()) {
            Say("disabled");
            return;
          }
          a->trigger();
        }
      Say("ok");
    } else if (command == "popups") {
      std::string out = "popups";
      for (const std::string& p : popups.Shown) out += "|" + p;
      Say(out);
    } else if (command == "received") {
      TfrmScreenShotReceive* shown = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<TfrmScreenShotReceive*>(w); s && s->isVisible()) shown = s;
      if (!shown) {
        Say("received none");
        return;
      }
      shown->Picture().save(QString::fromStdString(shots + "/" + peer.User() + "_received_picture.png"), "PNG");
      shown->resize(900, 640);
      peer.Shot(shown, "screenshot_window_received");
      Say("received " + shown->windowTitle().toStdString() + "|" + std::to_string(shown->Picture().width()) + "x" +
          std::to_string(shown->Picture().height()));
    } else if (command == "archive") {
      ShowArchiveBrowser(rest);
      TfrmArchiveBrowser* b = FindArchiveBrowserWindow(rest);
      if (!b) {
        Say("archive none");
        return;
      }
      b->sgBar->setCurrentRow(3);
      QApplication::processEvents();
      std::string out = "archive " + std::to_string(b->lvScreenshot->topLevelItemCount());
      if (QTreeWidgetItem* first = b->lvScreenshot->topLevelItem(0))
        out += "|" + first->text(1).toStdString() + "|" + first->text(2).toStdString();
      const QImage& img = b->imgScreenshot->Image();
      out += "|" + std::to_string(img.width()) + "x" + std::to_string(img.height());
      peer.Shot(b, "screenshot_archive_" + peer.User());
      Say(out);
    } else if (command == "archived") {
      Say("archived " + std::to_string(SessionArchive().Screenshots(peer.User(), rest).size()));
    } else if (command == "windows") {
      int n = 0;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<TfrmScreenShotReceive*>(w); s && s->isVisible() && SameUserName(s->FromUser, rest)) ++n;
      Say("windows " + std::to_string(n));
    } else if (command == "shown") {
      std::vector<TfrmScreenShotReceive*> open;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<TfrmScreenShotReceive*>(w); s && s->isVisible() && !s->FromUser.empty())
          open.push_back(s);
      std::sort(open.begin(), open.end(), [](const auto* a, const auto* b) { return a->ShownOrder > b->ShownOrder; });
      if (!open.empty()) peer.Shot(open.front(), "screenshot_window_newest");
      std::string out = "shown ";
      for (size_t i = 0; i < open.size(); ++i) out += (i ? "," : "") + open[i]->FromUser;
      Say(out);
    } else if (command == "offerwindows") {
      QWidget* newest = nullptr;
      int n = 0;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (dynamic_cast<TfrmFileReceive*>(w) || dynamic_cast<TfrmRDSCapture*>(w) ||
                               dynamic_cast<TfrmWebcamRequestReceive*>(w) || dynamic_cast<TfrmVoiceChatReceive*>(w))) {
          ++n;
          newest = w;
        }
      if (newest) peer.Shot(newest, "offer_window_newest");
      Say("offerwindows " + std::to_string(n));
    } else if (command == "nodirect") {
      window.PeerHub->StopListener();
      window.PeerHub->SetAnnouncedPort(1);
      Say("ok");
    } else if (command == "pid") {
      Say("pid " + std::to_string(::getpid()));
    } else {
      Say("unknown " + command);
    }
  });
}
