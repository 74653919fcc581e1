// The screenshot window: a received (or archived) screenshot in a scroll box, at its own size
// (Actual Size) or stretched to the window (Best Fit), with Save (PNG or JPEG, as the user
// picks) and Close. And where the screenshots plug into the program: the whole screen captured
// as JPEG, the sender's result as a pop-up, the received picture in this window, the archive.
#pragma once

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>

#include <functional>
#include <optional>
#include <string>

class TArchive;
class TPeerHub;
class TScreenShots;
class TServerDispatcher;

class TfrmScreenShotReceive : public QMainWindow {
  Q_OBJECT

 public:
  // Jpeg: the picture as it travelled. Frees itself when closed.
  TfrmScreenShotReceive(const QString& caption, const QImage& picture, std::string jpeg);

  QScrollArea* sbScreenShot = nullptr;
  QLabel* ScreenShotImage = nullptr;
  QAction *TBItem4 = nullptr, *TBItem3 = nullptr, *TBItem2 = nullptr, *TBItem1 = nullptr;  // Save, Actual Size, Best Fit, Close

  const QImage& Picture() const { return picture_; }
  void ActualSize();
  void BestFit();
  // Save: asks for the name and the format ("Save Screen Shot As"), then SaveAs.
  void SaveClick();
  // Writes the picture to Path as "PNG" or "JPEG" (the JPEG as it travelled); a failure is
  // told in "Can not save Screenshot.". True when written.
  bool SaveAs(const QString& path, const QString& format);

 private:
  QImage picture_;
  std::string jpeg_;
};

// A received or archived picture in a new screenshot window captioned "<display name> -
// Screenshot"; null when the bytes are no JPEG picture.
TfrmScreenShotReceive* OpenScreenShotWindow(const std::string& fromUser, const std::string& jpeg);

// The whole screen of the X display as JPEG of quality 100; nothing without a display.
std::optional<std::string> CaptureScreenJpeg();

// Registers the screenshots with the dispatch and the hub, wired to this program: the screen
// capture, the result pop-ups, the screenshot window, the archive and the chat windows'
// Screenshot command. The feature lives as long as Owner.
TScreenShots* PlugScreenShots(TServerDispatcher& d, TPeerHub& hub, QObject* owner, TArchive& archive);
