// The webcam windows: the viewer's request window (TfrmWebcamRequest, "View Webcam"), the
// owner's request-receive window (TfrmWebcamRequestReceive), the viewer (TfrmWebcamView) and
// the owner's own-webcam window (TfrmMyWebcam, "My Webcam") with its camera. Thin widgets over
// the models of client/core/uWebcam.h; the Theora codec and the camera come from client/media.
//
// The frame source is the machine's camera. VYK_WEBCAM_SOURCE=synthetic puts the moving test
// pattern in its place, VYK_WEBCAM_SOURCE=none acts as a machine without a camera (tests).
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/core/uWebcam.h"
#include "client/media/uFrameSource.h"

class QLabel;
class QPushButton;
class QAction;
class QTimer;

// The camera as the own-webcam window holds it: every reader (each viewer's thread, the
// preview) gets the newest frame; the source is read at most twice per frame interval. Shared
// with the threads, which may outlive the window by a moment. Null source: no camera.
class TWebcamCapture {
 public:
  explicit TWebcamCapture(std::unique_ptr<TFrameSource> source);
  bool HasCamera() const { return hasCamera_; }
  // Empty while the camera works (or there is none); why it stopped for good once it has.
  std::string Failure();
  int FrameRate() const { return frameRate_; }
  // The newest frame when it is newer than Seen (which it then updates); false otherwise.
  bool Take(int64_t& seen, TVideoFrame& frame);
  // Releases the source (on the thread that made it); readers get nothing from then on.
  void Close();
  // An encoder for one viewer's thread: Theora over the capture's frames. It holds the capture.
  static std::unique_ptr<TWebcamEncoder> OpenEncoder(std::shared_ptr<TWebcamCapture> capture,
                                                     const TWebcamSettings& settings, bool& noCamera);

 private:
  std::mutex mu_;
  std::unique_ptr<TFrameSource> source_;
  const bool hasCamera_;
  const int frameRate_;
  TVideoFrame newest_;
  int64_t seq_ = 0;
  int64_t takenAtMs_ = -1;
};

// The frame source of this machine (see above); null when there is none.
std::unique_ptr<TFrameSource> OpenWebcamSource();
// Tests put a source of their own in the camera's place (an empty hook puts the camera back).
void SetWebcamSourceHook(std::function<std::unique_ptr<TFrameSource>()> hook);
// A Theora decoder for a viewer's thread.
std::unique_ptr<TWebcamDecoder> OpenWebcamDecoder();
// A picture as an image (a copy).
QImage PictureImage(const TWebcamPicture& picture);

// Draws a picture scaled into its area, keeping its proportions.
class TWebcamImage : public QWidget {
 public:
  explicit TWebcamImage(QWidget* parent = nullptr);
  void SetImage(QImage image);
  // Shown, centred, while there is no image.
  void SetPlaceholder(const QString& text);
  const QImage& Image() const { return image_; }
  QSize sizeHint() const override { return {320, 240}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
  QString placeholder_;
};

class TfrmWebcamRequest : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmWebcamRequest(std::unique_ptr<TWebcamRequestModel> model);
  TWebcamRequestModel& Model() const { return *model_; }
  QLabel* lblStatus = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Refresh();
  std::unique_ptr<TWebcamRequestModel> model_;
};

class TfrmWebcamRequestReceive : public QWidget {
  Q_OBJECT
 public:
  TfrmWebcamRequestReceive(std::unique_ptr<TWebcamReceiveModel> model, const QString& caption, const QString& status);
  TWebcamReceiveModel& Model() const { return *model_; }
  std::string UserName() const { return model_->UserName; }
  std::string SessionID() const { return model_->SessionID; }
  QLabel* lblStatus = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  std::unique_ptr<TWebcamReceiveModel> model_;
};

class TfrmWebcamView : public QMainWindow {
  Q_OBJECT
 public:
  TfrmWebcamView(std::unique_ptr<TWebcamViewModel> model, const QString& caption);
  TWebcamViewModel& Model() const { return *model_; }
  TWebcamImage* imgWebcam = nullptr;
  QLabel* lblStatus = nullptr;
  QAction* miDisconnect = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Refresh();
  std::unique_ptr<TWebcamViewModel> model_;
};

class TfrmMyWebcam : public QWidget {
  Q_OBJECT
 public:
  TfrmMyWebcam(TWebcamHub& hub, std::shared_ptr<TWebcamCapture> capture);
  ~TfrmMyWebcam() override;
  TMyWebcamModel& Model() const { return *model_; }
  TWebcamImage* imgPreview = nullptr;
  QLabel* lblStatus = nullptr;
  QPushButton* btnDisconnect = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void Refresh();
  // The camera has stopped for good: the window says why, and its viewers' sessions end.
  void CameraFailed(const std::string& why);
  std::shared_ptr<TWebcamCapture> capture_;
  std::string failure_;
  std::unique_ptr<TMyWebcamModel> model_;
  QTimer* preview_ = nullptr;
  int64_t previewSeen_ = 0;
  TVideoFrame previewFrame_;
};

// The webcam sessions of this client: registers the offer, accept and reject kinds with the
// dispatch and the "webcam" first element and gateway word with the hub, and opens these
// windows. One per hub, living until the program ends; returned for the program and tests.
TWebcamHub& RegisterWebcam(TServerDispatcher& dispatcher, TPeerHub& hub);
// Closes every webcam window (before the hub goes).
void CloseWebcamWindows();
