// TfrmAnnouncementReceive: one received announcement. It flashes while it waits minimized.
#pragma once

#include <QWidget>
#include <string>

#include "common/uProtocol.h"

class QLabel;
class QPushButton;
class QTextBrowser;
class QTimer;

class TfrmAnnouncementReceive : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmAnnouncementReceive(QWidget* parent = nullptr);

  QLabel *lblFrom = nullptr, *lblSent = nullptr, *lblSubject = nullptr;
  QTextBrowser* rvReceive = nullptr;
  QPushButton* btnOk = nullptr;
  QTimer* FlashTimer = nullptr;

  // Sent is the time as "dd/mm/yyyy hh:nn", red when the server stored the announcement.
  void SetHeader(const std::string& from, const std::string& sent, bool offline, const std::string& subject);
  // The body in the sender's font (style letters "B", "I", "U"), smileys as pictures.
  void SetBody(const TFontText& text);
  // Shown in front (AutoPopUp) or minimized and flashing.
  void Present(bool popUp);
  bool Flashing() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void FlashTimerTimer();
  bool flashOn_ = false;
};

// "announcement": the notice of a received announcement, archived first (the sound is the
// main window's).
class TServerDispatcher;
void RegisterAnnouncements(TServerDispatcher& dispatcher);
void ShowIncomingAnnouncement(const TAnnouncement& m);
