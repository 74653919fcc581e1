// The screenshot window: a received (or archived) screenshot in a scroll box, at its own size
// (Actual Size) or stretched to the window (Best Fit), with Save (as a bitmap) and Close. And
// where the screenshots plug into the program: the whole screen captured as JPEG, the sender's
// result as a pop-up, the received picture in this window (a few windows per sender and a
// budget of pixels over all senders at most), the archive.
#pragma once

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>

#include <functional>
#include <optional>
#include <string>

#include "client/core/uScreenShot.h"

class TArchive;
class TPeerHub;
class TScreenShots;
class TServerDispatcher;

class TfrmScreenShotReceive : public QMainWindow {
  Q_OBJECT

 public:
  // Frees itself when closed. The picture is kept only as it is drawn.
  TfrmScreenShotReceive(const QString& caption, QImage picture);

  QScrollArea* sbScreenShot = nullptr;
  QLabel* ScreenShotImage = nullptr;
  QAction *TBItem4 = nullptr, *TBItem3 = nullptr, *TBItem2 = nullptr, *TBItem1 = nullptr;  // Save, Actual Size, Best Fit, Close
  // The sender of a received picture (empty for one opened from the archive), and when it
  // was shown among the received ones.
  std::string FromUser;
  quint64 ShownOrder = 0;

  QImage Picture() const;
  void ActualSize();
  void BestFit();
  // Save: asks for the name ("Save Screen Shot As", bitmap files), then SaveAs.
  void SaveClick();
  // Writes the picture to Path as a Windows bitmap; a failure is told in "Can not save
  // Screenshot.". True when written.
  bool SaveAs(const QString& path);
};

// A received or archived picture in a new screenshot window captioned "<display name> -
// Screenshot"; null when the bytes are no JPEG picture or its size is none a screen gives
// (told by the JPEG's header, before any pixel is decoded).
TfrmScreenShotReceive* OpenScreenShotWindow(const std::string& fromUser, const std::string& jpeg);
// A picture received from FromUser in a new window; the oldest windows of received pictures
// close first as far as needed to keep within MaxScreenShotWindowsPerSender of that sender's,
// MaxScreenShotWindows and ScreenShotPixelBudget (ScreenShotsToClose). Null, with nothing
// closed, when the picture's header gives no size a screen gives.
TfrmScreenShotReceive* ShowReceivedScreenShot(const std::string& fromUser, const std::string& jpeg);

// The whole screen of the X display as JPEG of quality 100; nothing without a display.
std::optional<std::string> CaptureScreenJpeg();

// Registers the screenshots with the dispatch and the hub, wired to this program: the screen
// capture, the result pop-ups, the screenshot window, the archive and the chat windows'
// Screenshot command. The feature lives as long as Owner.
TScreenShots* PlugScreenShots(TServerDispatcher& d, TPeerHub& hub, QObject* owner, TArchive& archive);
