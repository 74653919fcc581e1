// The archive browser: for one contact, the archived conversation days, announcements,
// conference days and screenshots, on four pages chosen from a bar at the left, with a search
// on the first three. One window per contact; it lives until closed and reads the archive it
// was given (the session's) at every page change, search keystroke and selection.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "client/core/uArchive.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

// A picture drawn centred and scaled to fit, keeping its proportions.
class TArchiveImage : public QWidget {
  Q_OBJECT
 public:
  explicit TArchiveImage(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetImage(const QImage& image);
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

class TfrmArchiveBrowser : public QWidget {
  Q_OBJECT
 public:
  // Pages, as the bar's rows (from 1) and the Tag of each page's search box and list.
  enum { pgMessage = 1, pgAnnouncement = 2, pgConference = 3, pgScreenshot = 4 };

  TfrmArchiveBrowser(TArchive& archive, const std::string& userName, QWidget* parent = nullptr);

  const std::string UserName;  // the contact

  QListWidget* sgBar = nullptr;
  QStackedWidget* pcArchive = nullptr;
  QLineEdit *edtMessageSearchFor = nullptr, *edtAnnouncementSearchFor = nullptr, *edtConferenceSearchFor = nullptr;
  QTreeWidget *lvMessage = nullptr, *lvAnnouncement = nullptr, *lvConference = nullptr, *lvScreenshot = nullptr;
  QTextBrowser *rvMessage = nullptr, *rvAnnouncement = nullptr, *rvConference = nullptr;
  TArchiveImage* imgScreenshot = nullptr;
  QPushButton *btnViewLarge = nullptr, *btnClose = nullptr;

  // Shows page 1 to 4 and loads its list.
  void SelectPage(int page);
  int ActivePage() const;
  // Refills the page's list from the archive (and shows its first item); does nothing unless
  // the page is the active one. A failing query is told in a warning; the page stays as it was.
  void LoadArchiveList(int page);
  // Shows the selected item of the page's list in its view.
  void ShowArchiveItem(int page);
  // The shown screenshot at its own size in a window of its own; null without one.
  QWidget* btnViewLargeClick();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QWidget* MakeSearchPage(int page, const char* title, QLineEdit*& search, QTreeWidget*& list,
                          QStringList columns, QTextBrowser*& view);
  QTreeWidget* List(int page) const;
  void ShowMessageDay(const std::string& day);
  void ShowConferenceDay(const std::string& day, const std::string& room);
  void Fail(const EArchiveError& e);

  TArchive& archive_;
  std::optional<TArchiveScreenshot> screenshot_;  // the one shown on page 4
  bool shown_ = false;
};

// The open browser of a user (user names compared without regard to case); null when none.
TfrmArchiveBrowser* FindArchiveBrowserWindow(const std::string& userName);
// The user's open browser shown again on its first page, or a new one captioned
// "Archive - <display name>".
TfrmArchiveBrowser* OpenArchiveBrowser(TArchive& archive, const std::string& userName);
