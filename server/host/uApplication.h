// Desktop host of the server: a small status window and a tray icon.
#pragma once

#include <QEvent>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;

// Event numbers kept from the window messages they stand for.
inline constexpr int WM_CONNECTION_OPENED = QEvent::User + 10;
inline constexpr int WM_CONNECTION_CLOSED = QEvent::User + 11;

class TVarnoltStdApp : public QWidget {
  Q_OBJECT
 public:
  explicit TVarnoltStdApp(QWidget* parent = nullptr);
  ~TVarnoltStdApp() override;

  // Takes the instance lock and starts the server. False: the application should end.
  bool Start();

  QLabel* VersionLabel = nullptr;
  QLabel* ActiveLabel = nullptr;
  QPushButton* btnOK = nullptr;
  QTabWidget* PageControl = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  QMenu* pmTray = nullptr;
  QAction* miHideShow = nullptr;
  QAction* miShutdown = nullptr;

  // Closes without the question (SIGTERM, the remote close).
  bool CloseWithoutConfirmation = false;
  // Replaces the Yes/No question in tests.
  std::function<bool()> ConfirmClose;

 protected:
  bool event(QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void miHideShowClick();
  void PlaceBottomRight();

  QTimer* signalTimer_ = nullptr;
  bool shutDown_ = false;
};

// Set while the window exists; the messenger posts connection events to it.
extern TVarnoltStdApp* VarnoltStdApp;
// Thread-safe: posts WM_CONNECTION_OPENED/CLOSED when the desktop host runs.
void PostConnectionEvent(bool opened);

// Runs the desktop host; returns the process exit code.
int RunDesktopHost(int argc, char** argv);
