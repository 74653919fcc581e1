/*
 * Composes and sends an announcement. The window has a band for receivers and subject, a
 * formatting toolbar, the body memo and the online/all choice. The body's font and colour are kept
 * in font_ and color_: the toolbar actions, the font dialog and the colour menu change them, and
 * ApplyBodyStyle copies them to the memo and the colour button. SendMemoChange caps the text and
 * enables Send. btnSendClick packs the text and its font into a TAnnouncementRequest, archives it
 * after a successful send and closes the window. A message posted from showEvent decides, once the
 * window is on screen, whether focus goes to the subject or the contact picker opens.
 */
#include "client/ui/uAnnouncementSend.h"

#include <QAction>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "client/core/uClientSession.h"
#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uDialogRules.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "client/ui/uGradientPanel.h"
#include "client/ui/uSelectContacts.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uSmileyView.h"

namespace {

// A 16x16 swatch with a grey 15x15 outline, used for the preset colour entries.
QIcon ColorIcon(const QColor& color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(color);
  QPainter p(&pixmap);
  p.setPen(Qt::gray);
  p.drawRect(0, 0, 15, 15);
  return QIcon(pixmap);
}

// Draws one letter centred on a transparent 16x16 pixmap in the given styles; the B, I, U and F
// toolbar icons come from it.
QIcon LetterIcon(const QString& letter, bool bold, bool italic, bool underline) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  QFont f("Serif", 11);
  f.setBold(bold);
  f.setItalic(italic);
  f.setUnderline(underline);
  p.setFont(f);
  p.drawText(pixmap.rect(), Qt::AlignCenter, letter);
  return QIcon(pixmap);
}

}  // namespace

TfrmAnnouncementSend::TfrmAnnouncementSend(const std::string& receivers, QWidget* parent) : QMainWindow(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Announcement");
  resize(380, 330);

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 6);
  layout->setSpacing(0);

  gpReceiver = new TGradientPanel;
  gpReceiver->SetBeginColor(QColor(221, 236, 254));
  gpReceiver->SetEndColor(QColor(129, 169, 226));
  auto* band = new QGridLayout(gpReceiver);
  band->setContentsMargins(8, 6, 8, 6);
  tbtnTo = new QToolButton;
  tbtnTo->setText("To...");
  tbtnTo->setAutoRaise(true);
  edtReceivers = new QLineEdit(QString::fromStdString(receivers));
  edtSubject = new QLineEdit;
  band->addWidget(tbtnTo, 0, 0);
  band->addWidget(edtReceivers, 0, 1);
  band->addWidget(new QLabel("Subject:"), 1, 0);
  band->addWidget(edtSubject, 1, 1);
  gpReceiver->setFixedHeight(66);
  layout->addWidget(gpReceiver);

  auto* toolbar = new QToolBar;
  toolbar->setIconSize(QSize(16, 16));
  miBold = toolbar->addAction(LetterIcon("B", true, false, false), "Bold");
  miItalic = toolbar->addAction(LetterIcon("I", false, true, false), "Italic");
  miUnderline = toolbar->addAction(LetterIcon("U", false, false, true), "Underline");
  for (QAction* a : {miBold, miItalic, miUnderline}) a->setCheckable(true);
  toolbar->addSeparator();
  auto* colorMenu = new QMenu(this);
  // Nine preset colours; each menu entry captures its own colour and applies it through
  // SetBodyColor.
  for (QColor c : {QColor(Qt::black), QColor(128, 0, 0), QColor(Qt::red), QColor(0, 128, 0), QColor(Qt::blue),
                   QColor(0, 0, 128), QColor(128, 0, 128), QColor(0, 128, 128), QColor(128, 128, 128)})
    connect(colorMenu->addAction(ColorIcon(c), c.name()), &QAction::triggered, this, [this, c] { SetBodyColor(c); });
  colorMenu->addSeparator();
  connect(colorMenu->addAction("More Colors..."), &QAction::triggered, this, [this] {
    // The dialog starts at the current body colour. Cancelling returns an invalid colour, which is
    // ignored.
    QColor c = QColorDialog::getColor(color_, this, "Color");
    if (c.isValid()) SetBodyColor(c);
  });
  miColor = toolbar->addAction(ColorIcon(Qt::black), "Color");
  miColor->setMenu(colorMenu);
  // Clicking the button itself also pops up the colour menu at the cursor rather than applying a
  // colour.
  connect(miColor, &QAction::triggered, this, [this, colorMenu] {
    colorMenu->popup(QCursor::pos());
  });
  miFont = toolbar->addAction(LetterIcon("F", false, false, false), "Font...");
  connect(miFont, &QAction::triggered, this, [this] {
    bool ok = false;
    // A cancelled font dialog leaves the font as it was.
    QFont f = QFontDialog::getFont(&ok, font_, this, "Font");
    if (ok) SetBodyFont(f);
  });
  auto* smileyMenu = new QMenu(this);
  auto* grid = new QWidget;
  auto* gridLayout = new QGridLayout(grid);
  gridLayout->setSpacing(2);
  // Only the first 20 smileys are offered, numbered from 1, in rows of five. Example: smiley 7
  // goes to row (7-1)/5 = 1, column (7-1)%5 = 1.
  for (int n = 1; n <= std::min(Smileys.Count(), 20); ++n) {
    auto* cell = new QToolButton;
    cell->setAutoRaise(true);
    cell->setIcon(QIcon(QPixmap::fromImage(Smileys.Image(n))));
    cell->setToolTip(QString::fromStdString(Smileys.List().FirstCode(n)));
    // Closes the pop-up first, then inserts the smiley's first code at the memo's cursor.
    connect(cell, &QToolButton::clicked, this, [this, n, smileyMenu] {
      smileyMenu->close();
      InsertSmiley(n);
    });
    gridLayout->addWidget(cell, (n - 1) / 5, (n - 1) % 5);
  }
  auto* gridAction = new QWidgetAction(smileyMenu);
  gridAction->setDefaultWidget(grid);
  smileyMenu->addAction(gridAction);
  miSmiley = toolbar->addAction(Smileys.Count() > 0 ? QIcon(QPixmap::fromImage(Smileys.Image(1))) : QIcon(), "Smiley");
  miSmiley->setMenu(smileyMenu);
  // With no smileys loaded, the button has no icon and stays disabled.
  miSmiley->setEnabled(Smileys.Count() > 0);
  connect(miSmiley, &QAction::triggered, this, [smileyMenu] { smileyMenu->popup(QCursor::pos()); });
  layout->addWidget(toolbar);

  SendMemo = new QPlainTextEdit;
  SendMemo->setFrameShape(QFrame::NoFrame);
  SendMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The filter lets eventFilter turn Enter into Send before the memo can insert a new line.
  SendMemo->installEventFilter(this);
  layout->addWidget(SendMemo, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(8, 6, 8, 0);
  rbOnline = new QRadioButton("Online Users");
  rbAll = new QRadioButton("All Users");
  rbOnline->setChecked(true);
  btnSend = new QPushButton("Send");
  btnSend->setDefault(true);
  // Stays disabled until SendMemoChange finds both receivers and body text.
  btnSend->setEnabled(false);
  bottom->addWidget(rbOnline);
  bottom->addWidget(rbAll);
  bottom->addStretch();
  bottom->addWidget(btnSend);
  layout->addLayout(bottom);
  setCentralWidget(central);
  sbarText = new QLabel;
  statusBar()->addWidget(sbarText, 1);

  font_ = QFont("Arial");
  font_.setPointSize(10);
  color_ = Qt::black;
  // Runs once here so the memo and the colour icon match the Arial 10 black default; it also
  // replaces the plain black swatch set on miColor above.
  ApplyBodyStyle();

  connect(miBold, &QAction::toggled, this, [this](bool on) { font_.setBold(on); ApplyBodyStyle(); });
  connect(miItalic, &QAction::toggled, this, [this](bool on) { font_.setItalic(on); ApplyBodyStyle(); });
  connect(miUnderline, &QAction::toggled, this, [this](bool on) { font_.setUnderline(on); ApplyBodyStyle(); });
  connect(tbtnTo, &QToolButton::clicked, this, &TfrmAnnouncementSend::tbtnToClick);
  connect(btnSend, &QPushButton::clicked, this, &TfrmAnnouncementSend::btnSendClick);
  connect(SendMemo, &QPlainTextEdit::textChanged, this, &TfrmAnnouncementSend::SendMemoChange);
  // A change to the receivers runs the same handler so Send is checked again; the subject is never
  // required.
  connect(edtReceivers, &QLineEdit::textChanged, this, &TfrmAnnouncementSend::SendMemoChange);
}

void TfrmAnnouncementSend::SetBodyFont(const QFont& font) {
  font_ = font;
  // setChecked emits toggled when the state changes, so the toggle handlers set the same flags on
  // font_ again. The final ApplyBodyStyle call covers a font whose style flags did not change.
  miBold->setChecked(font.bold());
  miItalic->setChecked(font.italic());
  miUnderline->setChecked(font.underline());
  ApplyBodyStyle();
}

void TfrmAnnouncementSend::SetBodyColor(const QColor& color) {
  color_ = color;
  ApplyBodyStyle();
}

void TfrmAnnouncementSend::ApplyBodyStyle() {
  SendMemo->setFont(font_);
  QPalette p = SendMemo->palette();
  p.setColor(QPalette::Text, color_);
  SendMemo->setPalette(p);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  QFont f("Serif", 11, QFont::Bold);
  painter.setFont(f);
  // The colour button shows an "A" in the top 12 pixels above a 14x4 bar in the body colour.
  painter.drawText(QRect(0, 0, 16, 12), Qt::AlignCenter, "A");
  painter.fillRect(1, 12, 14, 4, color_);
  miColor->setIcon(QIcon(pixmap));
}

std::string TfrmAnnouncementSend::FontStyleLetters() const {
  std::string letters;
  if (font_.bold()) letters += "B";
  if (font_.italic()) letters += "I";
  if (font_.underline()) letters += "U";
  return letters;
}

void TfrmAnnouncementSend::InsertSmiley(int number) {
  // The smiley goes in as its text code, and that code is what gets sent.
  SendMemo->insertPlainText(QString::fromStdString(Smileys.List().FirstCode(number)));
  SendMemo->setFocus();
}

void TfrmAnnouncementSend::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Only shows started by the program post the message; spontaneous ones from the window system,
  // such as a restore, do not. Posting delays the focus decision until the window is on screen, so
  // a modal picker opened from event() appears over it.
  if (!e->spontaneous()) QCoreApplication::postEvent(this, new TWindowMessage(WindowMessageType(2)));
}

bool TfrmAnnouncementSend::event(QEvent* e) {
  // Handles the message posted by showEvent. If receivers are already filled in, focus goes to the
  // subject; otherwise the contact picker opens at once.
  if (e->type() == WindowMessageType(2)) {
    if (!edtReceivers->text().isEmpty())
      edtSubject->setFocus();
    else
      tbtnToClick();
    return true;
  }
  return QMainWindow::event(e);
}

void TfrmAnnouncementSend::SendMemoChange() {
  QString text = SendMemo->toPlainText();
  // Text beyond MaxAnnouncementLength is cut with signals blocked, so this handler is not run
  // again from inside itself. Example: pasting 1030 characters leaves 1024, and the status reads
  // "1024 of 1024 characters".
  if (text.size() > MaxAnnouncementLength) {
    QSignalBlocker block(SendMemo);
    SendMemo->setPlainText(text.left(MaxAnnouncementLength));
    SendMemo->moveCursor(QTextCursor::End);
  }
  btnSend->setEnabled(!edtReceivers->text().isEmpty() && !SendMemo->toPlainText().isEmpty());
  sbarText->setText(QString("%1 of %2 characters").arg(SendMemo->toPlainText().size()).arg(MaxAnnouncementLength));
}

bool TfrmAnnouncementSend::eventFilter(QObject* watched, QEvent* e) {
  if (watched == SendMemo && e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const bool enterSends = !OptionsXML || OptionsXML->Message.EnterSends;
      const bool ctrl = key->modifiers() & Qt::ControlModifier;
      // With EnterSends, which is on when no options are loaded, plain Enter sends, and
      // Shift+Enter or Ctrl+Enter go through as a new line. Without it, only Ctrl+Enter sends. A
      // sending key is swallowed even while Send is disabled, so no new line is typed.
      if ((enterSends && !ctrl && !(key->modifiers() & Qt::ShiftModifier)) || (!enterSends && ctrl)) {
        if (btnSend->isEnabled()) btnSendClick();
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

void TfrmAnnouncementSend::tbtnToClick() {
  // Opens the picker modally, filled in with the current receivers. On OK the list is replaced and
  // focus moves to the subject; otherwise focus goes back to the receivers.
  TfrmSelectContacts select(edtReceivers->text().toStdString(), this);
  if (select.exec() == QDialog::Accepted) {
    edtReceivers->setText(QString::fromStdString(select.ReceiverList()));
    edtSubject->setFocus();
  } else {
    edtReceivers->setFocus();
  }
}

bool TfrmAnnouncementSend::btnSendClick() {
  const std::string receivers = edtReceivers->text().toStdString();
  const std::string subject = edtSubject->text().toStdString();
  // The body goes through BoxToWireText before sending, and the same converted text is what gets
  // archived.
  const std::string body = BoxToWireText(SendMemo->toPlainText().toStdString());
  const TFontText text{font_.family().toStdString(), font_.pointSize(), ColorToWire(color_), FontStyleLetters(), body};
  // A failed send shows the not-connected warning and returns false, with every field left as it
  // was.
  if (!SessionSend(Build(TAnnouncementRequest{receivers, rbOnline->isChecked(), subject, text}))) {
    ShowWarning(this, msgNotConnected);
    return false;
  }
  if (SessionHooks.ArchiveAnnouncement && (!OptionsXML || OptionsXML->Archive.Announcement))
    SessionHooks.ArchiveAnnouncement(CurrentUser().UserName, receivers, Now(), body, subject);
  // Closing deletes the window because of WA_DeleteOnClose.
  close();
  return true;
}
