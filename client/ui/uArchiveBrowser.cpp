/*
 * Browses one contact's archive in a window with four pages: messages, announcements, conferences
 * and screenshots. A side bar and a stacked widget share the page order, and each page number is
 * one above its bar row and stack index; SelectPage keeps the two in step by going through the
 * bar. Every page follows the same path. LoadArchiveList asks the TArchive for the rows that match
 * the shown page's search box and selects the first, and that selection change calls
 * ShowArchiveItem, which fills the page's view. Archive errors show as warnings and leave the
 * current list as it was. OpenArchiveBrowser reuses an open window for the same user name before
 * it creates a new one.
 */
#include "client/ui/uArchiveBrowser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/core/uClientSession.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uGradientPanel.h"
#include "client/ui/uScreenShotReceive.h"

namespace {

const char* const PageCaptions[] = {"Messages", "Announcements", "Conferences", "Screenshots"};

// The views' text styles: own user, the contact, anyone else, and the time.
const int32_t MeColor = 4240383, ContactColor = 12147712, TimeColor = 12040119;

// Escapes text for the HTML views, so archived text is shown as text and not read as markup.
QString Html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// "yyyy-mm-dd hh:nn:ss" of a stored date-time.
QString DateTimeCaption(TDateTime value) { return QString::fromStdString(ArchiveDateText(value).substr(0, 19)); }

// Takes characters 11 to 15 of "yyyy-mm-dd hh:nn:ss", which is "hh:nn".
QString TimeCaption(TDateTime value) { return QString::fromStdString(ArchiveDateText(value).substr(11, 5)); }

// One line of a day view: the sender (coloured), the text, the time at the right.
QString DayRow(const std::string& from, const QColor* color, const std::string& text, TDateTime date) {
  // The display name is bold, and when a colour is given it is wrapped in a coloured span; a null
  // colour keeps the default text colour.
  QString name = QString("<b>%1</b>").arg(Html(GetDisplayName(from, false)));
  if (color) name = QString("<span style=\"color:%1\">%2</span>").arg(color->name(), name);
  QString body = Html(text);
  // CRLF is replaced before LF, so a Windows line end gives one break and not two.
  body.replace("\r\n", "<br>").replace("\n", "<br>");
  return QString(
             "<tr><td style=\"white-space:pre\">%1</td><td width=\"100%\">%2</td>"
             "<td align=\"right\" style=\"white-space:pre; color:%3\">%4</td></tr>")
      .arg(name, body, ColorFromWire(TimeColor).name(), TimeCaption(date));
}

QString DayTable(const QString& rows) {
  return "<table border=\"0\" cellpadding=\"2\" cellspacing=\"0\" width=\"100%\">" + rows + "</table>";
}

QTreeWidget* MakeList(QWidget* parent, const char* name, int tag, const QStringList& columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  // Stores the page number as the "Tag" property, the same value the page's search box carries.
  list->setProperty("Tag", tag);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSortingEnabled(false);
  list->header()->setSectionsClickable(false);
  list->setHeaderLabels(columns);
  // A first column whose header contains "Time" is 150 pixels wide and every other column is 130:
  // "Date / Time" gets 150, "Date" gets 130.
  for (int i = 0; i < columns.size(); ++i) list->setColumnWidth(i, i == 0 && columns[0].contains("Time") ? 150 : 130);
  return list;
}

QTextBrowser* MakeView(QWidget* parent, const char* name) {
  auto* view = new QTextBrowser(parent);
  view->setObjectName(name);
  view->setOpenLinks(false);
  view->setReadOnly(true);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the day table wraps to the width
  return view;
}

// Returns the page and passes its vertical layout back through body, with the gradient caption
// already added as the first row.
QWidget* PageWithTitle(const char* title, QVBoxLayout*& body) {
  auto* page = new QWidget;
  body = new QVBoxLayout(page);
  body->setContentsMargins(0, 0, 0, 0);
  auto* caption = new TGradientPanel(page);
  caption->SetCaption(title);
  caption->SetBeginColor(QColor(0, 51, 153));
  caption->SetEndColor(QColor(240, 240, 240));
  caption->setFixedHeight(28);
  QPalette pal = caption->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  caption->setPalette(pal);
  QFont font = caption->font();
  font.setBold(true);
  caption->setFont(font);
  body->addWidget(caption);
  return page;
}

}  // namespace

// ---- The picture ----

void TArchiveImage::SetImage(const QImage& image) {
  image_ = image;
  update();
}

void TArchiveImage::paintEvent(QPaintEvent*) {
  // An empty image paints nothing, so the background shows.
  if (image_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The image is scaled to fit with its aspect ratio kept, then centred. Example: 800x600 in a
  // 400x200 widget becomes 266x200, drawn at x = 67, y = 0.
  const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
  const QRect target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  p.drawImage(target, image_);
}

// ---- The window ----

TfrmArchiveBrowser::TfrmArchiveBrowser(TArchive& archive, const std::string& userName, QWidget* parent)
    : QWidget(parent), UserName(userName), archive_(archive) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle("Archive Browser");
  resize(612, 438);

  // The bar's rows follow PageCaptions, the same order in which the pages are added to pcArchive
  // below.
  sgBar = new QListWidget(this);
  sgBar->setObjectName("sgBar");
  sgBar->setFixedWidth(133);
  sgBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgBar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgBar->setStyleSheet("QListWidget::item { padding-left: 10px; }");
  for (const char* caption : PageCaptions) {
    auto* item = new QListWidgetItem(caption, sgBar);
    item->setSizeHint(QSize(133, 28));
  }

  pcArchive = new QStackedWidget(this);
  pcArchive->addWidget(MakeSearchPage(pgMessage, "Messages", edtMessageSearchFor, lvMessage,
                                      {"Date", "Contact", "Your Profile"}, rvMessage));
  pcArchive->addWidget(MakeSearchPage(pgAnnouncement, "Announcements", edtAnnouncementSearchFor, lvAnnouncement,
                                      {"Date / Time", "From", "Subject"}, rvAnnouncement));
  pcArchive->addWidget(MakeSearchPage(pgConference, "Conferences", edtConferenceSearchFor, lvConference,
                                      {"Date", "Room", "Contact"}, rvConference));
  edtMessageSearchFor->setObjectName("edtMessageSearchFor");
  edtAnnouncementSearchFor->setObjectName("edtAnnouncementSearchFor");
  edtConferenceSearchFor->setObjectName("edtConferenceSearchFor");

  QVBoxLayout* body = nullptr;
  QWidget* shots = PageWithTitle("Screenshots", body);
  shots->setObjectName("tsScreenshot");
  lvScreenshot = MakeList(shots, "lvScreenshot", pgScreenshot, {"Date / Time", "From", "To"});
  lvScreenshot->setMaximumHeight(130);
  imgScreenshot = new TArchiveImage(shots);
  imgScreenshot->setObjectName("imgScreenshot");
  btnViewLarge = new QPushButton("View Large", shots);
  btnViewLarge->setObjectName("btnViewLarge");
  body->addWidget(lvScreenshot);
  body->addWidget(imgScreenshot, 1);
  auto* large = new QHBoxLayout;
  large->addStretch(1);
  large->addWidget(btnViewLarge);
  body->addLayout(large);
  pcArchive->addWidget(shots);
  connect(lvScreenshot, &QTreeWidget::itemSelectionChanged, this, [this] { ShowArchiveItem(pgScreenshot); });
  connect(btnViewLarge, &QPushButton::clicked, this, [this] { btnViewLargeClick(); });

  btnClose = new QPushButton("Close", this);
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);

  auto* top = new QHBoxLayout;
  top->addWidget(sgBar);
  top->addWidget(pcArchive, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(btnClose);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(top, 1);
  outer->addLayout(bottom);

  // Set before the connection, so nothing loads during construction; the first load comes from
  // showEvent, and the first row is made bold by hand below for the same reason.
  sgBar->setCurrentRow(0);
  connect(sgBar, &QListWidget::currentRowChanged, this, [this](int row) {
    // Only the current row is bold. Row -1 (no current row) clears the bold and switches no page.
    for (int i = 0; i < sgBar->count(); ++i) {
      QFont f = sgBar->item(i)->font();
      f.setBold(i == row);
      sgBar->item(i)->setFont(f);
    }
    if (row >= 0) SelectPage(row + 1);
  });
  QFont bold = sgBar->item(0)->font();
  bold.setBold(true);
  sgBar->item(0)->setFont(bold);
}

QWidget* TfrmArchiveBrowser::MakeSearchPage(int page, const char* title, QLineEdit*& search, QTreeWidget*& list,
                                            QStringList columns, QTextBrowser*& view) {
  // Object names are indexed by page - 1, in the order Messages, Announcements, Conferences.
  static const char* const lists[] = {"lvMessage", "lvAnnouncement", "lvConference"};
  static const char* const views[] = {"rvMessage", "rvAnnouncement", "rvConference"};
  QVBoxLayout* body = nullptr;
  QWidget* w = PageWithTitle(title, body);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Search for:", w));
  search = new QLineEdit(w);
  search->setProperty("Tag", page);
  row->addWidget(search, 1);
  body->addLayout(row);
  list = MakeList(w, lists[page - 1], page, columns);
  list->setMaximumHeight(130);
  body->addWidget(list);
  view = MakeView(w, views[page - 1]);
  body->addWidget(view, 1);
  // Every keystroke reloads the list of the shown page.
  connect(search, &QLineEdit::textChanged, this, [this] { LoadArchiveList(ActivePage()); });
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this, page] { ShowArchiveItem(page); });
  return w;
}

// Maps a page number to its list; any other number gives nullptr.
QTreeWidget* TfrmArchiveBrowser::List(int page) const {
  switch (page) {
    case pgMessage: return lvMessage;
    case pgAnnouncement: return lvAnnouncement;
    case pgConference: return lvConference;
    case pgScreenshot: return lvScreenshot;
    default: return nullptr;
  }
}

void TfrmArchiveBrowser::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The Messages list loads only on the first show, not on later restores.
  if (!shown_) {
    shown_ = true;
    LoadArchiveList(pgMessage);
  }
}

int TfrmArchiveBrowser::ActivePage() const { return pcArchive->currentIndex() + 1; }

void TfrmArchiveBrowser::SelectPage(int page) {
  // Page numbers outside the four pages are ignored.
  if (page < pgMessage || page > pgScreenshot) return;
  if (sgBar->currentRow() != page - 1) {
    sgBar->setCurrentRow(page - 1);  // comes back here through the bar
    return;
  }
  // Reached only once the bar row matches, either through the bar's signal or on a direct call
  // where it already matched; only then does the stack switch and the list reload.
  pcArchive->setCurrentIndex(page - 1);
  LoadArchiveList(page);
}

void TfrmArchiveBrowser::Fail(const EArchiveError& e) { ShowWarning(this, e.what()); }

void TfrmArchiveBrowser::LoadArchiveList(int page) {
  // Hidden pages are not loaded here; each one loads when it is selected.
  if (page != ActivePage()) return;
  QTreeWidget* list = List(page);
  const std::string own = CurrentUser().UserName;
  const QString contactName = QString::fromStdString(GetDisplayName(UserName, true));
  QList<QTreeWidgetItem*> items;
  // Rows are built in a local list first, so a failing archive query leaves the list's current
  // rows untouched.
  try {
    switch (page) {
      case pgMessage: {
        const QString ownName = QString::fromStdString(GetDisplayName(own, true));
        for (const std::string& day : archive_.MessageDays(own, UserName, edtMessageSearchFor->text().toStdString()))
          items << new QTreeWidgetItem(QStringList{QString::fromStdString(day), contactName, ownName});
        break;
      }
      case pgAnnouncement:
        for (const TArchiveAnnouncement& a :
             archive_.Announcements(own, UserName, edtAnnouncementSearchFor->text().toStdString())) {
          auto* item = new QTreeWidgetItem(QStringList{DateTimeCaption(a.Date),
                                                       QString::fromStdString(GetDisplayName(a.From, true)),
                                                       QString::fromStdString(a.Subject)});
          // Announcement and screenshot rows keep their archive ID in the first column's user data
          // for ShowArchiveItem; message and conference rows are looked up later by their day and
          // room text.
          item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(a.ID));
          items << item;
        }
        break;
      case pgConference:
        for (const TArchiveConferenceDay& d :
             archive_.ConferenceDays(UserName, edtConferenceSearchFor->text().toStdString()))
          items << new QTreeWidgetItem(
              QStringList{QString::fromStdString(d.Day), QString::fromStdString(d.Room), contactName});
        break;
      case pgScreenshot:
        for (const TArchiveScreenshot& s : archive_.Screenshots(own, UserName)) {
          auto* item = new QTreeWidgetItem(QStringList{DateTimeCaption(s.Date),
                                                       QString::fromStdString(GetDisplayName(s.From, true)),
                                                       QString::fromStdString(GetDisplayName(s.To, true))});
          item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(s.ID));
          items << item;
        }
        break;
      default: return;
    }
  } catch (const EArchiveError& e) {
    // These items were never handed to the list, so they are deleted here.
    qDeleteAll(items);
    Fail(e);
    return;
  }
  {
    // Blocking signals stops the clear and refill from firing itemSelectionChanged for each
    // change.
    const QSignalBlocker block(list);
    list->clear();
    list->addTopLevelItems(items);
  }
  switch (page) {
    case pgMessage: rvMessage->clear(); break;
    case pgAnnouncement: rvAnnouncement->clear(); break;
    case pgConference: rvConference->clear(); break;
    // Only the screenshot page reaches this branch: the held screenshot is dropped, so View Large
    // does nothing until a row is shown again.
    default:
      screenshot_.reset();
      imgScreenshot->SetImage({});
  }
  // Selecting the first row emits itemSelectionChanged, which shows that row through
  // ShowArchiveItem; an empty result leaves the view blank.
  if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
}

void TfrmArchiveBrowser::ShowArchiveItem(int page) {
  if (page != ActivePage()) return;
  QTreeWidget* list = List(page);
  QTreeWidgetItem* item = list->currentItem();
  // An item that is current but not selected shows nothing.
  if (!item || !item->isSelected()) return;
  try {
    switch (page) {
      case pgMessage: ShowMessageDay(item->text(0).toStdString()); break;
      case pgAnnouncement: {
        // Looked up by the stored ID; an ID that is not found leaves the view empty.
        const auto a = archive_.Announcement(item->data(0, Qt::UserRole).toLongLong());
        rvAnnouncement->clear();
        if (a) rvAnnouncement->setPlainText(QString::fromStdString(a->Text));
        break;
      }
      case pgConference: ShowConferenceDay(item->text(0).toStdString(), item->text(1).toStdString()); break;
      case pgScreenshot: {
        // Kept in screenshot_ for View Large. Data that does not decode as a JPEG leaves a null
        // image, which paints nothing.
        screenshot_ = archive_.Screenshot(item->data(0, Qt::UserRole).toLongLong());
        QImage image;
        if (screenshot_)
          image.loadFromData(reinterpret_cast<const uchar*>(screenshot_->Image.data()),
                             static_cast<int>(screenshot_->Image.size()), "JPEG");
        imgScreenshot->SetImage(image);
        break;
      }
      default: break;
    }
  } catch (const EArchiveError& e) {
    Fail(e);
  }
}

void TfrmArchiveBrowser::ShowMessageDay(const std::string& day) {
  const std::string own = CurrentUser().UserName;
  const QColor me = ColorFromWire(MeColor), contact = ColorFromWire(ContactColor);
  QString rows;
  for (const TArchiveMessage& m : archive_.MessagesOfDay(own, UserName, day))
    rows += DayRow(m.From, m.From == own ? &me : &contact, m.Text, m.Date);
  rvMessage->setHtml(DayTable(rows));
}

void TfrmArchiveBrowser::ShowConferenceDay(const std::string& day, const std::string& room) {
  const std::string own = CurrentUser().UserName;
  const QColor me = ColorFromWire(MeColor), contact = ColorFromWire(ContactColor);
  QString rows;
  for (const TArchiveConferenceMessage& m : archive_.ConferenceDay(day, room)) {
    // In conferences only the own user and the contact get a colour; any other member gets none
    // (nullptr).
    const QColor* color = m.From == own ? &me : SameUserName(m.From, UserName) ? &contact : nullptr;
    rows += DayRow(m.From, color, m.Text, m.Date);
  }
  rvConference->setHtml(DayTable(rows));
}

QWidget* TfrmArchiveBrowser::btnViewLargeClick() {
  // Does nothing when no screenshot is shown.
  if (!screenshot_) return nullptr;
  QWidget* window = OpenScreenShotWindow(screenshot_->From, screenshot_->Image);
  // OpenScreenShotWindow returns null when it cannot show the data, and the caller then gets null
  // too.
  if (!window) ShowWarning(this, "This picture cannot be shown: its data is damaged or not a JPEG picture.");
  return window;
}

// ---- Finding and opening ----

TfrmArchiveBrowser* FindArchiveBrowserWindow(const std::string& userName) {
  // Scans every top-level widget for a browser whose user name matches by SameUserName.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<TfrmArchiveBrowser*>(w); b && SameUserName(b->UserName, userName)) return b;
  return nullptr;
}

TfrmArchiveBrowser* OpenArchiveBrowser(TArchive& archive, const std::string& userName) {
  if (TfrmArchiveBrowser* open = FindArchiveBrowserWindow(userName)) {
    // An open window is switched back to the Messages page and restored, rather than a second
    // window being created.
    open->SelectPage(TfrmArchiveBrowser::pgMessage);
    RestoreWindow(open);
    return open;
  }
  auto* browser = new TfrmArchiveBrowser(archive, userName);
  // Replaces the constructor's "Archive Browser" title with one that names the contact.
  browser->setWindowTitle(QString("Archive - %1").arg(QString::fromStdString(GetDisplayName(userName, true))));
  browser->show();
  return browser;
}
