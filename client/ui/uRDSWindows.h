// Remote desktop windows: the request a viewer sends (TfrmRDSRequest), the question and
// status of the sharing side (TfrmRDSCapture) and the viewer (TfrmRDSView), thin over the
// threads and look-ups of client/core/uRDSSession.h. The sharer's screen is read through
// client/media (MIT-SHM capture, DAMAGE changes, libjpeg-turbo tiles).
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "client/core/uRDSSession.h"
#include "client/media/uScreenImage.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolBar;

// The screen of $DISPLAY as a sharing session reads it.
std::unique_ptr<TRDSScreen> MakeX11RDSScreen();

// Registers the remote desktop kinds with the dispatch and "rds" with the hub, and lets the
// chat windows open requests. The feature lives until the program ends (or the next call).
void RegisterRDS(TServerDispatcher& d, TPeerHub& hub);
// The feature RegisterRDS made; null before.
TRDSFeature* RDSFeature();
// Closes every remote-desktop window and drops the feature, before the hub it uses goes.
void CloseRDSWindows();
// "View Contact's Desktop": a request window for that user.
void OpenRDSRequestWindow(const std::string& userName);

class TfrmRDSRequest : public QWidget {
  Q_OBJECT
 public:
  TfrmRDSRequest(TRDSFeature& feature, std::string userName);
  ~TfrmRDSRequest() override;
  const std::string UserName;
  std::string SessionID;
  QLabel* lblStatus = nullptr;
  QPushButton* btnClose = nullptr;

 signals:
  // The contact answered (a rejection; an acceptance closes the window).
  void Answered();

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  TRDSFeature& feature_;
  TFormHandle handle_;
  bool started_ = false;
};

class TfrmRDSCapture : public QWidget {
  Q_OBJECT
 public:
  TfrmRDSCapture(TRDSFeature& feature, std::string sessionId, std::string userName);
  ~TfrmRDSCapture() override;
  const std::string UserName;
  const std::string SessionID;
  QLabel* lblStatus = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  bool Accepted() const { return accepted_; }

 protected:
  bool event(QEvent* e) override;

 private:
  TRDSFeature& feature_;
  TFormHandle handle_;
  bool accepted_ = false;
};

// The remote screen with the cursor picture over it.
class TRDSCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit TRDSCanvas(QWidget* parent);
  QImage Screen;
  QLabel* imgCursor = nullptr;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class TfrmRDSView : public QWidget {
  Q_OBJECT
 public:
  TfrmRDSView(TRDSFeature& feature, std::string sessionId, std::string userName, std::string remoteIP,
              uint16_t remotePort);
  ~TfrmRDSView() override;
  const std::string UserName;
  const std::string SessionID;
  const std::string RemoteIP;
  const uint16_t RemotePort;

  QToolBar* tbToolbar = nullptr;
  QAction *miDisconnect = nullptr, *miShowMouse = nullptr, *miClose = nullptr;
  QAction *miAutoRefresh = nullptr, *miColorQuality = nullptr, *miImageQuality = nullptr;
  QMenu *mnuAutoRefresh = nullptr, *mnuColorQuality = nullptr, *mnuImageQuality = nullptr;
  QActionGroup *grpAutoRefresh = nullptr, *grpColorQuality = nullptr, *grpImageQuality = nullptr;
  QStackedWidget* pages = nullptr;
  QScrollArea* sbxRDSImage = nullptr;
  TRDSCanvas* imgRDS = nullptr;
  QLabel* lblStatus = nullptr;
  QTimer* tmrRefresh = nullptr;

  // What the window has drawn: tiles, and the bytes of the last tile.
  int64_t TilesDrawn = 0;
  int64_t LastTileBytes = 0;
  bool Connected() const { return connected_; }
  // Checks and runs the item of that menu with that tag (1-based), as a click does.
  void ChooseColor(int tag);
  void ChooseQuality(int tag);
  void ChooseAutoRefresh(int tag);

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void ShowConnected(bool connected);
  void Packet(const TRDSPacket& p);
  void Command(const std::string& command);

  TRDSFeature& feature_;
  TFormHandle handle_;
  std::shared_ptr<TRDSViewThread> thread_;
  bool started_ = false;
  bool connected_ = false;
  TScreenImage tile_;  // the last tile decoded; its storage serves the next one
};
