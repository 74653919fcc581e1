/*
 * A chat window with one contact, plus plain helpers that turn messages into chat lines, format
 * saved history, pick what Enter does, word the status banner, vet dropped files and step a nudge.
 * TfrmMessage builds its layout and menus in the constructor and applies the stored options on its
 * first show. It keeps every line in Messages and renders them into a single QTextTable, with
 * shown_ counting how many are already drawn so that new lines append rows. Commands that open
 * other windows go through the global MessageWindowHooks; a hook that is not set leaves its item
 * disabled. Status and picture notices arrive as WM_FORM_NOTIFY events.
 */
#include "uMessage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDate>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTextTable>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <filesystem>

#include "client/core/uClientSession.h"
#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "uArtwork.h"
#include "uFormNotify.h"
#include "uMessageBox.h"
#include "uSmileyView.h"
#include "uStatusDialogs.h"

// Every use checks a hook before calling it, but the menus read only at construction whether a
// hook is set. So hooks must be assigned before a chat window is made for its items to be enabled.
TMessageWindowHooks MessageWindowHooks;

// ---- Plain logic ----

TChatLine MakeChatLine(bool outgoing, const TMessage& message) {
  // Cuts the font name to 255 and the style to 5 with CutRecordText, and carries the color over as
  // unsigned.
  const TFontText& text = message.Text;
  TChatLine line;
  line.Outgoing = outgoing;
  line.Offline = message.Offline;
  line.Time = message.DateTime;
  line.FontName = CutRecordText(text.FontName, 255);
  line.FontSize = text.FontSize;
  line.FontColor = static_cast<uint32_t>(text.FontColor);
  line.FontStyle = CutRecordText(text.FontStyle, 5);
  line.Text = text.Body;
  return line;
}

// Letters come in the order B, I, U: bold with underline gives "BU", and no style gives an empty
// string.
std::string StyleLetters(bool bold, bool italic, bool underline) {
  std::string s;
  if (bold) s += 'B';
  if (italic) s += 'I';
  if (underline) s += 'U';
  return s;
}

namespace {

// Drops the fractional seconds; only the whole parts decoded by DecodeDateTime are used.
QDateTime ToQDateTime(TDateTime t) {
  TDateTimeParts p = DecodeDateTime(t);
  return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second));
}

}  // namespace

// The short date format of the system locale, so the text differs between machines.
std::string ShortDateText(TDateTime time) {
  return QLocale::system().toString(ToQDateTime(time).date(), QLocale::ShortFormat).toStdString();
}

// Always two digits each: 9:05 gives "09:05".
std::string HourMinuteText(TDateTime time) {
  TDateTimeParts p = DecodeDateTime(time);
  return TwoDigitText(p.Hour) + ":" + TwoDigitText(p.Minute);
}

// One line per message: "[date] (HH:MM) name: text" ended by CRLF, with the name taken from
// ownUserName for outgoing lines. The caller picks the date text; SaveHistory passes
// ShortDateText.
std::string ChatHistoryText(const std::vector<TChatLine>& lines, const std::string& ownUserName,
                            const std::string& contactUserName,
                            const std::function<std::string(TDateTime)>& dateText) {
  std::string out;
  for (const TChatLine& l : lines) {
    out += "[" + dateText(l.Time) + "] (" + HourMinuteText(l.Time) + ") ";
    out += l.Outgoing ? ownUserName : contactUserName;
    out += ": " + l.Text + "\r\n";
  }
  return out;
}

// The send key is 13 when Enter sends and 10 otherwise, matching how eventFilter maps plain Enter
// and Ctrl+Enter. Any other key passes on. The send key with Send disabled is swallowed, so it
// neither sends nor breaks the line. Example: enterSends false and 13 give PassOn, and the editor
// breaks the line.
TSendKey SendKeyAction(int character, bool enterSends, bool sendEnabled) {
  const int sendKey = enterSends ? 13 : 10;
  if (character != sendKey) return TSendKey::PassOn;
  return sendEnabled ? TSendKey::Send : TSendKey::Swallow;
}

std::optional<std::string> ChatStatusText(const std::string& statusWord, const std::string& statusMessage,
                                          const std::string& displayName) {
  // No banner for AVAILABLE. Otherwise the text is the display name, " is ", the status's display
  // name and, when a message is set, " - " and the message.
  if (statusWord == "AVAILABLE") return std::nullopt;
  std::string text = displayName + " is " + StatusDisplayName(statusWord);
  if (!statusMessage.empty()) text += " - " + statusMessage;
  return text;
}

std::optional<std::string> DroppedFileToSend(const std::vector<std::string>& paths) {
  // Only a drop of exactly one path that names a regular file is accepted. A filesystem error
  // counts as not a file, and an empty path fails.
  if (paths.size() != 1) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(paths[0], ec)) return std::nullopt;
  return paths[0];
}

QPoint TNudgeSteps::Next(int64_t elapsedMs) {
  // Once done, the nudge always returns the origin.
  if (done_) return origin_;
  const int phase = step_ % 4;
  // The nudge ends only at the start of a four-step cycle, once NudgeDuration has passed, so it
  // never stops off-centre.
  if (phase == 0 && elapsedMs >= NudgeDuration) {
    done_ = true;
    return origin_;
  }
  ++step_;
  // The four phases give offsets (-o,-o), (+o,-o), (-o,+o), (+o,+o), with o = NudgeOffset, so the
  // window circles round its origin.
  const int dx = (phase == 0 || phase == 2) ? -NudgeOffset : NudgeOffset;
  const int dy = phase < 2 ? -NudgeOffset : NudgeOffset;
  return origin_ + QPoint(dx, dy);
}

// ---- The window ----

namespace {

// Text styles of the history: the user's name, the contact's name, live and offline stamps.
QTextCharFormat NameFormat(bool own) {
  QTextCharFormat f;
  f.setFontFamilies({"Tahoma"});
  f.setFontWeight(QFont::Bold);
  f.setForeground(own ? QColor(255, 179, 64) : QColor(0, 92, 185));
  return f;
}

// Offline stamps are red, and live stamps are grey.
QTextCharFormat TimeFormat(bool offline) {
  QTextCharFormat f;
  f.setFontFamilies({"Tahoma"});
  f.setFontPointSize(8);
  f.setForeground(offline ? QColor(Qt::red) : QColor(183, 183, 183));
  return f;
}

// Low byte is red, then green, then blue, and the top byte is ignored: 0x000000FF gives pure red.
// ToColorRef packs the same way with a zero top byte.
QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
uint32_t ToColorRef(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
         (static_cast<uint32_t>(c.blue()) << 16);
}

// The line's font on the base of the "Me" style. The size shown is kept within what a chat
// line can sensibly use, whatever a peer sent.
QTextCharFormat LineFormat(const TChatLine& l) {
  // Starts from the own name style, and every font property the line carries then replaces it;
  // bold is set either way.
  QTextCharFormat f = NameFormat(true);
  f.setFontFamilies({QString::fromStdString(l.FontName)});
  // A size of 72 from a peer shows as 48, and a size of 2 shows as 6.
  f.setFontPointSize(std::clamp(l.FontSize, 6, 48));
  f.setForeground(FromColorRef(l.FontColor));
  f.setFontWeight(l.FontStyle.find('B') != std::string::npos ? QFont::Bold : QFont::Normal);
  f.setFontItalic(l.FontStyle.find('I') != std::string::npos);
  f.setFontUnderline(l.FontStyle.find('U') != std::string::npos);
  return f;
}

// Non-breakable lines keep names and time stamps on one line in their cells.
QTextBlockFormat NoWrap(Qt::Alignment align = Qt::AlignLeft) {
  QTextBlockFormat b;
  b.setNonBreakableLines(true);
  b.setAlignment(align);
  return b;
}

}  // namespace

TfrmMessage::TfrmMessage(QWidget* parent) : QMainWindow(parent) {
  // Closing deletes the window, which the QPointer in the main menus and FindMessageWindow's
  // Closed check both rely on.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::Window);
  setObjectName("frmMessage");
  resize(434, 368);
  setMinimumSize(330, 365);
  BuildLayout();
  BuildMenus();
  FlashTimer = new QTimer(this);
  FlashTimer->setInterval(500);
  // The timer flips flashOn_ every 500 ms and alerts only when it turns on, so an alert comes once
  // a second until the timer stops.
  connect(FlashTimer, &QTimer::timeout, this, [this] {
    flashOn_ = !flashOn_;
    if (flashOn_) QApplication::alert(this, 400);
  });
}

// Defined here so members declared with only forward types can be destroyed where their types are
// complete.
TfrmMessage::~TfrmMessage() = default;

void TfrmMessage::BuildLayout() {
  auto* central = new QWidget(this);
  auto* outer = new QHBoxLayout(central);
  outer->setContentsMargins(4, 4, 4, 4);
  outer->setSpacing(4);

  auto* main = new QWidget(central);
  auto* mainLayout = new QVBoxLayout(main);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);

  // Uses the tooltip background and starts hidden; UpdateStatus shows it only when there is banner
  // text.
  dckStatus = new QWidget(main);
  dckStatus->setAutoFillBackground(true);
  QPalette tip = dckStatus->palette();
  tip.setColor(QPalette::Window, tip.color(QPalette::ToolTipBase));
  dckStatus->setPalette(tip);
  auto* statusLayout = new QHBoxLayout(dckStatus);
  statusLayout->setContentsMargins(4, 2, 4, 2);
  auto* statusIcon = new QLabel(dckStatus);
  statusIcon->setObjectName("imgStatus");
  lblStatus = new QLabel(dckStatus);
  lblStatus->setTextFormat(Qt::PlainText);
  // Ignored width keeps a long status from widening the window; the full text is repeated in the
  // tooltip.
  lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusLayout->addWidget(statusIcon);
  statusLayout->addWidget(lblStatus, 1);
  dckStatus->hide();
  mainLayout->addWidget(dckStatus);

  splMessage = new QSplitter(Qt::Vertical, main);
  rvReceive = new QTextBrowser(splMessage);
  rvReceive->setObjectName("rvReceive");
  // Links are not followed, so a click never replaces the history shown.
  rvReceive->setOpenLinks(false);
  rvReceive->setMinimumHeight(60);
  rvReceive->document()->setDocumentMargin(4);

  auto* compose = new QWidget(splMessage);
  compose->setMinimumHeight(85);
  auto* composeLayout = new QVBoxLayout(compose);
  composeLayout->setContentsMargins(0, 2, 0, 0);
  composeLayout->setSpacing(2);
  auto* tbxCompose = new QToolBar(compose);
  tbxCompose->setIconSize(QSize(16, 16));
  tbxCompose->setToolButtonStyle(Qt::ToolButtonTextOnly);
  miBold = tbxCompose->addAction("B");
  miItalic = tbxCompose->addAction("I");
  miUnderline = tbxCompose->addAction("U");
  for (QAction* a : {miBold, miItalic, miUnderline}) a->setCheckable(true);
  {
    QFont f = tbxCompose->font();
    f.setBold(true);
    miBold->setFont(f);
    f.setBold(false);
    f.setItalic(true);
    miItalic->setFont(f);
    f.setItalic(false);
    f.setUnderline(true);
    miUnderline->setFont(f);
  }
  // ToggleStyle takes 0 for bold, 1 for italic and 2 for underline.
  connect(miBold, &QAction::triggered, this, [this] { ToggleStyle(miBold, 0); });
  connect(miItalic, &QAction::triggered, this, [this] { ToggleStyle(miItalic, 1); });
  connect(miUnderline, &QAction::triggered, this, [this] { ToggleStyle(miUnderline, 2); });
  QAction* miColor = tbxCompose->addAction("Color");
  connect(miColor, &QAction::triggered, this, [this] {
    // Starts from the current text color. Cancel gives an invalid color and changes nothing.
    QColor c = QColorDialog::getColor(SendMemo->palette().color(QPalette::Text), this);
    if (!c.isValid()) return;
    QPalette p = SendMemo->palette();
    p.setColor(QPalette::Text, c);
    SendMemo->setPalette(p);
    SaveSendFont();
  });
  QAction* miFont = tbxCompose->addAction("Font");
  connect(miFont, &QAction::triggered, this, [this] {
    bool ok = false;
    QFont f = QFontDialog::getFont(&ok, SendMemo->font(), this);
    if (!ok) return;
    SendMemo->setFont(f);
    SaveSendFont();
  });
  auto* miSmiley = new QToolButton(tbxCompose);
  miSmiley->setText("Smiley");
  miSmiley->setPopupMode(QToolButton::InstantPopup);
  auto* smileyMenu = new QMenu(miSmiley);
  auto* palette = new QWidget(smileyMenu);
  auto* grid = new QGridLayout(palette);
  grid->setSpacing(1);
  grid->setContentsMargins(2, 2, 2, 2);
  // A 4 by 5 grid for smileys 1 to 20, numbered 5 * row + col + 1, so row 2, column 3 is smiley
  // 14. A number with no image leaves its cell empty.
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 5; ++col) {
      const int number = 5 * row + col + 1;
      QImage img = Smileys.Image(number);
      if (img.isNull()) continue;
      auto* cell = new QToolButton(palette);
      cell->setAutoRaise(true);
      cell->setIcon(QIcon(QPixmap::fromImage(img)));
      // The menu is closed first, so focus can go back to the editor.
      connect(cell, &QToolButton::clicked, this, [this, number, smileyMenu] {
        smileyMenu->close();
        SmileyCellClick(number);
      });
      grid->addWidget(cell, row, col);
    }
  auto* paletteAction = new QWidgetAction(smileyMenu);
  paletteAction->setDefaultWidget(palette);
  smileyMenu->addAction(paletteAction);
  miSmiley->setMenu(smileyMenu);
  tbxCompose->addWidget(miSmiley);
  miNudge = tbxCompose->addAction("Nudge");
  // The nudge button starts hidden.
  miNudge->setVisible(false);
  connect(miNudge, &QAction::triggered, this, &TfrmMessage::miNudgeClick);
  composeLayout->addWidget(tbxCompose);

  auto* editRow = new QHBoxLayout;
  SendMemo = new QPlainTextEdit(compose);
  SendMemo->setObjectName("SendMemo");
  SendMemo->setFrameShape(QFrame::NoFrame);
  // Keys go to the editor itself, but drag and drop events go to its viewport, so both are
  // filtered.
  SendMemo->installEventFilter(this);
  SendMemo->viewport()->installEventFilter(this);
  SendMemo->setAcceptDrops(true);
  connect(SendMemo, &QPlainTextEdit::textChanged, this, &TfrmMessage::SendMemoChange);
  btnSend = new QPushButton("Send", compose);
  QFont bold = btnSend->font();
  bold.setBold(true);
  btnSend->setFont(bold);
  // Send stays disabled until SendMemoChange finds text.
  btnSend->setEnabled(false);
  btnSend->setMinimumSize(64, 48);
  connect(btnSend, &QPushButton::clicked, this, &TfrmMessage::SendButtonClick);
  editRow->addWidget(SendMemo, 1);
  editRow->addWidget(btnSend, 0, Qt::AlignTop);
  composeLayout->addLayout(editRow, 1);

  splMessage->addWidget(rvReceive);
  splMessage->addWidget(compose);
  splMessage->setStretchFactor(0, 3);
  splMessage->setStretchFactor(1, 1);
  // Neither the history nor the editor can be collapsed by dragging the splitter.
  splMessage->setChildrenCollapsible(false);
  mainLayout->addWidget(splMessage, 1);
  outer->addWidget(main, 1);

  // Side bar: both pictures, or only the button that brings them back.
  tpSideBar = new QWidget(central);
  auto* sideLayout = new QVBoxLayout(tpSideBar);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  nbSideBar = new QStackedWidget(tpSideBar);
  auto* pictures = new QWidget(nbSideBar);
  auto* picLayout = new QVBoxLayout(pictures);
  picLayout->setContentsMargins(0, 0, 0, 0);
  auto makePicture = [&](const char* name) {
    auto* l = new QLabel(pictures);
    l->setObjectName(name);
    l->setFixedSize(102, 102);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setScaledContents(true);
    return l;
  };
  imgContactPicture = makePicture("imgContactPicture");
  imgMyPicture = makePicture("imgMyPicture");
  imgMyPicture->setCursor(Qt::PointingHandCursor);
  imgMyPicture->installEventFilter(this);
  auto* sbtnHideSideBar = new QToolButton(pictures);
  // One toggle button for the pictures page and one for the closed page.
  sbtnHideSideBar->setText(QString::fromUtf8("\u203A"));
  sbtnHideSideBar->setAutoRaise(true);
  picLayout->addWidget(imgContactPicture);
  picLayout->addStretch(1);
  picLayout->addWidget(sbtnHideSideBar, 0, Qt::AlignHCenter);
  picLayout->addStretch(1);
  picLayout->addWidget(imgMyPicture);
  auto* closed = new QWidget(nbSideBar);
  auto* closedLayout = new QVBoxLayout(closed);
  closedLayout->setContentsMargins(0, 0, 0, 0);
  auto* sbtnShowSideBar = new QToolButton(closed);
  sbtnShowSideBar->setText(QString::fromUtf8("\u2039"));
  sbtnShowSideBar->setAutoRaise(true);
  closedLayout->addWidget(sbtnShowSideBar, 0, Qt::AlignHCenter | Qt::AlignVCenter);
  nbSideBar->addWidget(pictures);
  nbSideBar->addWidget(closed);
  sideLayout->addWidget(nbSideBar);
  outer->addWidget(tpSideBar);
  // Both buttons go through miDisplayPictures, so the menu check, the side bar page and the stored
  // option change together through SetDisplayPictures.
  connect(sbtnHideSideBar, &QToolButton::clicked, this, [this] { miDisplayPictures->trigger(); });
  connect(sbtnShowSideBar, &QToolButton::clicked, this, [this] { miDisplayPictures->trigger(); });

  setCentralWidget(central);
}

void TfrmMessage::BuildMenus() {
  QMenu* file = menuBar()->addMenu("File");
  // The File menu items run here; archive and received files only when their hooks are set.
  miSaveAs = file->addAction("Save As...", this, &TfrmMessage::miSaveAsClick);
  file->addSeparator();
  QAction* received = file->addAction("Open Received Files", this, [] {
    if (MessageWindowHooks.OpenReceivedFiles) MessageWindowHooks.OpenReceivedFiles();
  });
  QAction* archive = file->addAction("View Message Archive", this, [this] {
    if (MessageWindowHooks.OpenArchiveBrowser) MessageWindowHooks.OpenArchiveBrowser(UserName);
  });
  // Enabled only if the hook was set when the window was built.
  received->setEnabled(bool(MessageWindowHooks.OpenReceivedFiles));
  archive->setEnabled(bool(MessageWindowHooks.OpenArchiveBrowser));
  file->addSeparator();
  file->addAction("Close", this, &QWidget::close);

  QMenu* edit = menuBar()->addMenu("Edit");
  // The edit commands act only on the focused widget. The history is read-only, so it takes part
  // only in Copy and Select All.
  edit->addAction("Undo", this, [this] { if (SendMemo->hasFocus()) SendMemo->undo(); });
  edit->addSeparator();
  edit->addAction("Cut", this, [this] { if (SendMemo->hasFocus()) SendMemo->cut(); });
  edit->addAction("Copy", this, [this] {
    if (SendMemo->hasFocus()) SendMemo->copy();
    else if (rvReceive->hasFocus()) rvReceive->copy();
  });
  edit->addAction("Paste", this, [this] { if (SendMemo->hasFocus()) SendMemo->paste(); });
  edit->addSeparator();
  edit->addAction("Select All", this, [this] {
    if (SendMemo->hasFocus()) SendMemo->selectAll();
    else if (rvReceive->hasFocus()) rvReceive->selectAll();
  });

  QMenu* view = menuBar()->addMenu("View");
  miToolbar = view->addAction("Toolbar");
  miDisplayPictures = view->addAction("Display Pictures");
  view->addSeparator();
  miTimestamps = view->addAction("Timestamps");
  for (QAction* a : {miToolbar, miDisplayPictures, miTimestamps}) a->setCheckable(true);
  miTimestamps->setChecked(true);
  // Toggling shows or hides the toolbar and, when options are loaded, stores the choice.
  connect(miToolbar, &QAction::toggled, this, [this](bool on) {
    tbxToolbar->setVisible(on);
    if (OptionsXML) OptionsXML->Message.ViewToolbar = on;
  });
  connect(miDisplayPictures, &QAction::toggled, this, &TfrmMessage::SetDisplayPictures);
  connect(miTimestamps, &QAction::toggled, this, &TfrmMessage::SetTimestamps);

  // The toolbar's commands for this contact; one whose window does not exist yet is disabled.
  auto hook = [this](std::function<void(const std::string&)>& h) {
    // Captures the hook by reference, so the global is read when the action runs; the enabled
    // state below is fixed at build time.
    return [this, &h] { if (h) h(UserName); };
  };
  tbxToolbar = new QToolBar("Toolbar", this);
  tbxToolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  tbxToolbar->addAction("E-Mail", this, [this] {
    // Falls back to the warning when the hook is missing or returns false.
    if (MessageWindowHooks.SendEMail && MessageWindowHooks.SendEMail(UserName)) return;
    ShowMessageBox(this, QMessageBox::Warning, msgInformation, msgNoEMail);
  });
  tbxToolbar->addSeparator();
  QAction* fileAction = tbxToolbar->addAction("File", this, [this] {
    if (MessageWindowHooks.OpenFileSendWindow) MessageWindowHooks.OpenFileSendWindow(UserName, "");
  });
  QAction* screenshot = tbxToolbar->addAction("Screenshot", this, [this] {
    // The offer goes through the server: offline the user is told, as the main menus tell him.
    if (!ClientSession().Connected()) {
      ShowMessageBox(this, QMessageBox::Warning, msgWarning, msgNotConnected);
      return;
    }
    if (MessageWindowHooks.OfferScreenShot) MessageWindowHooks.OfferScreenShot(UserName);
  });
  tbxToolbar->addSeparator();
  QAction* voiceChat = tbxToolbar->addAction("Voice Chat", this, hook(MessageWindowHooks.OpenVoiceChatWindow));
  QAction* voiceMessage =
      tbxToolbar->addAction("Voice Message", this, hook(MessageWindowHooks.OpenVoiceMessageWindow));
  auto* video = new QMenu("Video", this);
  QAction* sendWebcam = video->addAction("Send My Webcam", this, hook(MessageWindowHooks.ShowMyWebcam));
  QAction* viewWebcam = video->addAction("View Contact Webcam", this, hook(MessageWindowHooks.OpenWebcamRequestWindow));
  sendWebcam->setEnabled(bool(MessageWindowHooks.ShowMyWebcam));
  viewWebcam->setEnabled(bool(MessageWindowHooks.OpenWebcamRequestWindow));
  miVideo = tbxToolbar->addAction("Video");
  miVideo->setMenu(video);
  // InstantPopup makes a click on Video open its menu at once.
  if (auto* b = qobject_cast<QToolButton*>(tbxToolbar->widgetForAction(miVideo))) b->setPopupMode(QToolButton::InstantPopup);
  tbxToolbar->addSeparator();
  QAction* rds = tbxToolbar->addAction("Remote Desktop", this, hook(MessageWindowHooks.OpenRDSRequestWindow));
  fileAction->setEnabled(bool(MessageWindowHooks.OpenFileSendWindow));
  screenshot->setEnabled(bool(MessageWindowHooks.OfferScreenShot));
  voiceChat->setEnabled(bool(MessageWindowHooks.OpenVoiceChatWindow));
  voiceMessage->setEnabled(bool(MessageWindowHooks.OpenVoiceMessageWindow));
  rds->setEnabled(bool(MessageWindowHooks.OpenRDSRequestWindow));
  addToolBar(Qt::TopToolBarArea, tbxToolbar);
  // Kept hidden until showEvent applies ViewToolbar.
  tbxToolbar->hide();

  // Actions, Tools and Help are the main window's; they act on this window's contact.
  if (MessageWindowHooks.LinkMainMenus) MessageWindowHooks.LinkMainMenus(menuBar());
}

void TfrmMessage::SetKeepOnTop(bool on) {
  // KeepOnTop is updated even when the flag already matches; the early return avoids re-showing
  // the window.
  KeepOnTop = on;
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == on) return;
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) show();  // changing the flag hides the window
}

void TfrmMessage::SetDisplayPictures(bool on) {
  nbSideBar->setCurrentIndex(on ? 0 : 1);
  // 107 pixels fit the 102-pixel pictures; 22 fits only the show button.
  tpSideBar->setFixedWidth(on ? 107 : 22);
  if (OptionsXML) OptionsXML->Message.ViewDisplayPictures = on;
}

// The column count is fixed when the table is made, so a change of the timestamp setting redraws
// the whole history.
void TfrmMessage::SetTimestamps(bool on) {
  if (OptionsXML) OptionsXML->Message.ViewTimestamps = on;
  RebuildHistory();
}

// showing_ makes this run once, on the first show; later shows only reach the base class.
void TfrmMessage::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (showing_) return;
  showing_ = true;
  if (OptionsXML) {
    SetKeepOnTop(OptionsXML->Message.KeepOnTop);
    miToolbar->setChecked(OptionsXML->Message.ViewToolbar);
    tbxToolbar->setVisible(OptionsXML->Message.ViewToolbar);
    miDisplayPictures->setChecked(OptionsXML->Message.ViewDisplayPictures);
    SetDisplayPictures(OptionsXML->Message.ViewDisplayPictures);
    // The blocker keeps the check from firing SetTimestamps, since RebuildHistory runs once below;
    // the block ends with the if branch.
    QSignalBlocker block(miTimestamps);
    miTimestamps->setChecked(OptionsXML->Message.ViewTimestamps);
  } else {
    SetDisplayPictures(miDisplayPictures->isChecked());
  }
  RebuildHistory();
  UpdateStatus();
  LoadSendFont();
  SaveSendFont();
  LoadMyPicture();
  LoadContactPicture();
}

void TfrmMessage::closeEvent(QCloseEvent* e) {
  // A closed window stops flashing, and closed_ records whether the close was accepted, since
  // deletion comes later.
  FlashTimer->stop();
  QMainWindow::closeEvent(e);
  closed_ = e->isAccepted();
}

// ---- Compose font ----

void TfrmMessage::LoadSendFont() {
  // Without options the editor keeps its default font and color.
  if (!OptionsXML) return;
  const auto& f = OptionsXML->Message.Font;
  QFont font(QString::fromStdString(f.Name));
  font.setPointSize(std::clamp(f.Size, 6, 48));
  font.setBold(f.Style.find('B') != std::string::npos);
  font.setItalic(f.Style.find('I') != std::string::npos);
  font.setUnderline(f.Style.find('U') != std::string::npos);
  SendMemo->setFont(font);
  QPalette p = SendMemo->palette();
  p.setColor(QPalette::Text, FromColorRef(static_cast<uint32_t>(f.Color)));
  SendMemo->setPalette(p);
}

void TfrmMessage::SaveSendFont() {
  const QFont font = SendMemo->font();
  if (OptionsXML) {
    auto& f = OptionsXML->Message.Font;
    f.Name = font.family().toStdString();
    f.Size = font.pointSize();
    f.Color = static_cast<int32_t>(ToColorRef(SendMemo->palette().color(QPalette::Text)));
    f.Style = StyleLetters(font.bold(), font.italic(), font.underline());
  }
  miBold->setChecked(font.bold());
  miItalic->setChecked(font.italic());
  miUnderline->setChecked(font.underline());
}

void TfrmMessage::ToggleStyle(QAction* item, int which) {
  QFont f = SendMemo->font();
  const bool on = item->isChecked();  // already flipped by the click
  if (which == 0) f.setBold(on);
  if (which == 1) f.setItalic(on);
  if (which == 2) f.setUnderline(on);
  SendMemo->setFont(f);
  SaveSendFont();
}

void TfrmMessage::SmileyCellClick(int number) {
  // The first code of that smiley is inserted at the cursor. With none, nothing is inserted, but
  // focus still returns to the editor.
  std::string code = Smileys.List().FirstCode(number);
  if (!code.empty()) SendMemo->insertPlainText(QString::fromStdString(code));
  SendMemo->setFocus();
}

// ---- Sending ----

void TfrmMessage::SendMemoChange() {
  // The editor holds at most 1024 characters, as the server's message field expects.
  QString text = SendMemo->toPlainText();
  // Over 1024 characters, the text is cut and the cursor put back, clamped to the new end. With
  // signals blocked, setPlainText does not run this handler again. Example: a paste leaving 1030
  // characters with the cursor at 1030 gives 1024 characters and the cursor at 1024.
  if (text.size() > 1024) {
    QSignalBlocker block(SendMemo);
    QTextCursor c = SendMemo->textCursor();
    int pos = std::min<int>(c.position(), 1024);
    SendMemo->setPlainText(text.left(1024));
    c = SendMemo->textCursor();
    c.setPosition(pos);
    SendMemo->setTextCursor(c);
  }
  btnSend->setEnabled(!SendMemo->toPlainText().isEmpty());
}

void TfrmMessage::SendButtonClick() {
  // The editor's font, color, style letters and text are sent as one record.
  const QFont font = SendMemo->font();
  const TFontText text{font.family().toStdString(), font.pointSize(),
                       static_cast<int32_t>(ToColorRef(SendMemo->palette().color(QPalette::Text))),
                       StyleLetters(font.bold(), font.italic(), font.underline()),
                       SendMemo->toPlainText().toStdString()};
  // If sending fails, a warning shows and the typed text is kept.
  if (!SendRequest(Build(TMessageRequest{UserName, text}))) {
    ShowMessageBox(this, QMessageBox::Warning, msgWarning, msgNotConnected);
    return;
  }
  // Archived only when the option and the hook are both set.
  if (OptionsXML && OptionsXML->Archive.Message && MessageWindowHooks.ArchiveMessage)
    MessageWindowHooks.ArchiveMessage(CurrentUser().UserName, UserName, Now(), text.Body);
  // Added as outgoing, so AddMessage may also bring this window to the front.
  AddMessage(TMessage{CurrentUser().UserName, Now(), false, text}, true);
  ShowMessages();
  SendMemo->clear();
  // Re-run after clearing, so Send is disabled again.
  SendMemoChange();
  SendMemo->setFocus();
}

void TfrmMessage::miNudgeClick() {
  // A fixed font and color with NudgeText. Unlike a typed message, it is not archived.
  const TFontText nudge{"Arial", 10, 16711935 /* magenta */, "", NudgeText};
  if (!SendRequest(Build(TMessageRequest{UserName, nudge}))) {
    ShowMessageBox(this, QMessageBox::Warning, msgWarning, msgNotConnected);
    return;
  }
  AddMessage(TMessage{CurrentUser().UserName, Now(), false, nudge}, true);
  ShowMessages();
  ShakeWindow(this);
  SendMemo->setFocus();
}

// ---- History ----

void TfrmMessage::AddMessage(const TMessage& message, bool outgoing) {
  // Only stores the line; the caller draws it with ShowMessages.
  Messages.push_back(MakeChatLine(outgoing, message));
  // With auto pop-up on, or no options loaded, the window is restored and brought to the front.
  // Otherwise it flashes only while minimized, and changeEvent stops the flashing once it is
  // restored.
  if (!OptionsXML || OptionsXML->Message.AutoPopUp) {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    SendMemo->setFocus();
  } else if (isMinimized()) {
    FlashTimer->start();
  }
}

void TfrmMessage::RebuildHistory() {
  // Clearing the browser drops the table, so table_ is reset and every line is drawn again with
  // the current timestamp setting.
  rvReceive->clear();
  table_ = nullptr;
  shown_ = 0;
  ShowMessages();
}

void TfrmMessage::ShowMessages() {
  // Returns early, so the view is not scrolled to the end when no line is new.
  if (shown_ == Messages.size()) return;
  // Rows are added to the one table at the end; nothing already shown is laid out again.
  while (shown_ < Messages.size()) AppendRow(Messages[shown_++]);
  QScrollBar* bar = rvReceive->verticalScrollBar();
  // After new rows, the view jumps to the newest line.
  bar->setValue(bar->maximum());
}

void TfrmMessage::AppendRow(const TChatLine& line) {
  // Only the first row's setting decides the table's columns; RebuildHistory redraws the table
  // whenever the setting changes.
  const bool stamps = miTimestamps->isChecked();
  const int columns = stamps ? 3 : 2;
  if (!table_) {
    QTextCursor cursor(rvReceive->document());
    QTextTableFormat tf;
    tf.setBorder(0);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_None);
    tf.setCellPadding(0);
    tf.setCellSpacing(5);
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    QVector<QTextLength> widths{QTextLength(QTextLength::VariableLength, 0),
                                QTextLength(QTextLength::VariableLength, 0)};
    // The stamp column is a fixed 40 pixels; the name and text columns share the rest.
    if (stamps) widths.append(QTextLength(QTextLength::FixedLength, 40));
    tf.setColumnWidthConstraints(widths);
    table_ = cursor.insertTable(1, columns, tf);
  } else {
    table_->appendRows(1);
  }
  const int row = table_->rows() - 1;
  // Column 0 holds the sender's display name, column 1 the text with its smileys, and column 2 the
  // stamp.
  const std::string& user = line.Outgoing ? CurrentUser().UserName : UserName;

  QTextCursor name = table_->cellAt(row, 0).firstCursorPosition();
  name.setBlockFormat(NoWrap());
  name.insertText(QString::fromStdString(GetDisplayName(user, false)), NameFormat(line.Outgoing));

  QTextBlockFormat textBlock;
  AddSmileyTextToCell(table_->cellAt(row, 1), Smileys, QString::fromStdString(line.Text), LineFormat(line), textBlock);

  if (stamps) {
    QTextCursor stamp = table_->cellAt(row, 2).firstCursorPosition();
    stamp.setBlockFormat(NoWrap(Qt::AlignRight));
    // An offline message shows its short date and, below it, the time, both in red; a live one
    // shows only the time.
    if (line.Offline) {
      stamp.insertText(QString::fromStdString(ShortDateText(line.Time)), TimeFormat(true));
      stamp.insertBlock(NoWrap(Qt::AlignRight));
      stamp.insertText(QString::fromStdString(HourMinuteText(line.Time)), TimeFormat(true));
    } else {
      stamp.insertText(QString::fromStdString(HourMinuteText(line.Time)), TimeFormat(false));
    }
  }
}

// ---- Saving ----

bool TfrmMessage::SaveHistory(const QString& fileName) const {
  // QSaveFile writes to a temporary file, and commit replaces the target only on success, so a
  // failed save leaves an existing file untouched. It returns false if opening or commit fails.
  std::string text = ChatHistoryText(Messages, CurrentUser().UserName, UserName, ShortDateText);
  QSaveFile out(fileName);
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(text.data(), static_cast<qint64>(text.size()));
  return out.commit();
}

void TfrmMessage::miSaveAsClick() {
  QString name = QFileDialog::getSaveFileName(this, "Save Messages", QString(), "Text File (*.txt)");
  if (name.isEmpty()) return;
  // A name without a suffix gets ".txt", so "chat" is saved as "chat.txt".
  if (QFileInfo(name).suffix().isEmpty()) name += ".txt";
  if (!SaveHistory(name)) ShowMessageBox(this, QMessageBox::Critical, msgError, "Unable to save messages.");
}

// ---- Drops ----

void TfrmMessage::DropFiles(const std::vector<std::string>& paths) {
  // Anything other than one regular file gets an information message, and nothing is sent.
  std::optional<std::string> file = DroppedFileToSend(paths);
  if (!file) {
    ShowMessageBox(this, QMessageBox::Information, msgInformation, msgSendSingleFile);
    return;
  }
  if (MessageWindowHooks.OpenFileSendWindow) MessageWindowHooks.OpenFileSendWindow(UserName, *file);
}

bool TfrmMessage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == SendMemo && e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Plain Enter maps to 13, and Ctrl with Enter to 10, the two keys SendKeyAction compares.
      const int character = (key->modifiers() & Qt::ControlModifier) ? 10 : 13;
      // With no options loaded, Enter sends.
      const bool enterSends = !OptionsXML || OptionsXML->Message.EnterSends;
      switch (SendKeyAction(character, enterSends, btnSend->isEnabled())) {
        case TSendKey::Send: btnSend->click(); return true;
        case TSendKey::Swallow: return true;
        case TSendKey::PassOn:
          if (character == 10) {  // the editor ignores Ctrl+Enter: it breaks the line here
            SendMemo->insertPlainText("\n");
            return true;
          }
          return false;
      }
    }
  }
  // Any drop carrying URLs is taken here, so the editor never inserts the dropped text.
  if (watched == SendMemo->viewport() && (e->type() == QEvent::DragEnter || e->type() == QEvent::Drop)) {
    auto* drop = static_cast<QDropEvent*>(e);
    if (drop->mimeData()->hasUrls()) {
      drop->acceptProposedAction();
      if (e->type() == QEvent::Drop) {
        std::vector<std::string> paths;
        for (const QUrl& url : drop->mimeData()->urls())
          paths.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : std::string());
        DropFiles(paths);
      }
      return true;
    }
  }
  // A release of any mouse button on the own picture runs the hook and is consumed.
  if (watched == imgMyPicture && e->type() == QEvent::MouseButtonRelease) {
    if (MessageWindowHooks.ChangeDisplayPicture) MessageWindowHooks.ChangeDisplayPicture();
    return true;
  }
  return QMainWindow::eventFilter(watched, e);
}

void TfrmMessage::changeEvent(QEvent* e) {
  // Flashing stops once the window leaves the minimized state.
  if (e->type() == QEvent::WindowStateChange && !isMinimized()) FlashTimer->stop();
  QMainWindow::changeEvent(e);
}

// ---- Status, pictures, notifications ----

void TfrmMessage::UpdateStatus() {
  // The icon comes from the hook when it is set, else from a 16 by 16 status icon; it is used both
  // as the window icon and in the banner.
  const int status = StatusFromText(Status);
  QImage icon = MessageWindowHooks.StatusImage ? MessageWindowHooks.StatusImage(status)
                                               : StatusIcon(status).pixmap(16, 16).toImage();
  setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  if (auto* img = dckStatus->findChild<QLabel*>("imgStatus")) img->setPixmap(QPixmap::fromImage(icon));
  std::optional<std::string> text = ChatStatusText(Status, StatusMessage, GetDisplayName(UserName, false));
  // The banner shows only when ChatStatusText gives text, so it is hidden for AVAILABLE.
  dckStatus->setVisible(text.has_value());
  if (text) {
    lblStatus->setText(QString::fromStdString(*text));
    lblStatus->setToolTip(lblStatus->text());
  }
}

namespace {
// No data, or data that does not decode as an image, gives the NoPicture placeholder at size 100.
QPixmap PictureOf(const std::optional<std::string>& jpeg) {
  QImage img;
  if (jpeg) img = QImage::fromData(reinterpret_cast<const uchar*>(jpeg->data()), static_cast<int>(jpeg->size()));
  return img.isNull() ? NoPicture(100) : QPixmap::fromImage(img);
}
}  // namespace

void TfrmMessage::LoadMyPicture() { imgMyPicture->setPixmap(PictureOf(CurrentUser().Picture)); }

void TfrmMessage::LoadContactPicture() {
  // The picture is requested from the server only for a known contact with no picture stored and
  // no NoPicture flag.
  std::optional<TContactRecord> contact = FindContact(UserName);
  imgContactPicture->setPixmap(PictureOf(contact ? contact->Picture : std::nullopt));
  if (contact && !contact->Picture && !contact->NoPicture) SendRequest(Build(TGetPictureRequest{UserName}));
}

void TfrmMessage::StatusChanged(const std::string& userName, const std::string& statusWord,
                                const std::string& statusMessage) {
  // Compares names exactly, so notices for other users are ignored.
  if (userName != UserName) return;
  Status = statusWord;
  StatusMessage = statusMessage;
  UpdateStatus();
}

void TfrmMessage::PictureChanged(const std::string& userName) {
  // Both checks run, so a chat with one's own account reloads both pictures.
  if (SameUserName(userName, CurrentUser().UserName)) LoadMyPicture();
  if (SameUserName(userName, UserName)) LoadContactPicture();
}

bool TfrmMessage::event(QEvent* e) {
  // The notice record comes in LParam. A null record is ignored, and the event is consumed either
  // way.
  if (e->type() == WM_FORM_NOTIFY) {
    auto* m = static_cast<TWindowMessage*>(e);
    const auto* record = reinterpret_cast<const TFormNotifyRecord*>(m->LParam);
    if (record && m->WParam == ntStatusChanged) StatusChanged(record->UserName, record->StatusWord, record->StatusMessage);
    if (record && m->WParam == ntPictureChanged) PictureChanged(record->UserName);
    return true;
  }
  return QMainWindow::event(e);
}

// ---- Nudge ----

void TfrmMessage::ShakeWindow(QWidget* window) {
  // A window property marks a shake in progress, and the window is the parent of the step timer.
  if (!window || window->property("vykShaking").toBool()) return;  // one nudge at a time keeps the origin
  window->setProperty("vykShaking", true);
  auto* timer = new QTimer(window);
  // Shared pointers keep the steps and the clock alive in every copy of the step lambda.
  auto steps = std::make_shared<TNudgeSteps>(window->pos());
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QPointer<QWidget> target(window);
  auto step = [timer, steps, clock, target] {
    // The QPointer stops a tick from moving a window that has been destroyed.
    if (!target) return;
    target->move(steps->Next(clock->elapsed()));
    // Once done, the timer stops, the mark is cleared and the timer deletes itself.
    if (steps->Done()) {
      timer->stop();
      target->setProperty("vykShaking", false);
      timer->deleteLater();
    }
  };
  QObject::connect(timer, &QTimer::timeout, window, step);
  // The first step runs at once; the rest follow every NudgeDelay ms.
  step();
  timer->start(NudgeDelay);
}

TfrmMessage* FindMessageWindow(const std::string& userName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<TfrmMessage*>(w); m && !m->Closed() && SameUserName(m->UserName, userName)) return m;
  return nullptr;
}
