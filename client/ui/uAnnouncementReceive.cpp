/*
 * Shows one received announcement in its own window and registers the server handler that creates
 * these windows. ShowIncomingAnnouncement archives an announcement that comes from another user,
 * plays the sound, builds a TfrmAnnouncementReceive, fills it through SetHeader and SetBody, then
 * calls Present. Present either raises the window, or minimizes it and starts FlashTimer;
 * changeEvent stops the flashing once the window is no longer minimized. Each window deletes
 * itself when closed.
 */
#include "client/ui/uAnnouncementReceive.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "client/core/uOptionsXML.h"
#include "client/ui/uOptions.h"
#include "client/core/uClientSession.h"
#include "client/core/uDispatch.h"
#include "client/core/uDialogRules.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uSmileyView.h"

TfrmAnnouncementReceive::TfrmAnnouncementReceive(QWidget* parent) : QWidget(parent, Qt::Window) {
  // The notice is created without a parent, so deleting on close is what frees it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Announcement");
  resize(400, 300);

  auto* header = new QWidget;
  header->setAutoFillBackground(true);
  QPalette hp = header->palette();
  hp.setColor(QPalette::Window, QColor(235, 242, 252));
  header->setPalette(hp);
  auto* form = new QFormLayout(header);
  auto bold = [](const char* text) {
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
  };
  lblFrom = new QLabel;
  lblSent = new QLabel;
  lblSubject = new QLabel;
  lblSubject->setWordWrap(true);
  for (QLabel* l : {lblFrom, lblSent, lblSubject}) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(bold("From:"), lblFrom);
  form->addRow(bold("Sent:"), lblSent);
  form->addRow(bold("Subject:"), lblSubject);

  rvReceive = new QTextBrowser;
  rvReceive->setOpenLinks(false);
  rvReceive->document()->setDocumentMargin(4);
  btnOk = new QPushButton("Close");
  btnOk->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header);
  layout->addWidget(rvReceive, 1);
  layout->addLayout(buttons);

  FlashTimer = new QTimer(this);
  FlashTimer->setInterval(500);
  connect(FlashTimer, &QTimer::timeout, this, &TfrmAnnouncementReceive::FlashTimerTimer);
  connect(btnOk, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmAnnouncementReceive::SetHeader(const std::string& from, const std::string& sent, bool offline,
                                        const std::string& subject) {
  lblFrom->setText(QString::fromStdString(from));
  lblSent->setText(QString::fromStdString(sent));
  QPalette p = lblSent->palette();
  // An offline announcement gets a red time. Otherwise the label is set back to the window's
  // normal text colour, which matters when SetHeader is called again.
  p.setColor(QPalette::WindowText, offline ? QColor(255, 0, 0) : palette().color(QPalette::WindowText));
  lblSent->setPalette(p);
  lblSubject->setText(QString::fromStdString(subject));
}

void TfrmAnnouncementReceive::SetBody(const TFontText& text) {
  const std::string& fontName = text.FontName;
  const std::string& fontStyle = text.FontStyle;
  const int32_t fontSize = text.FontSize;
  QTextCharFormat format;
  // An empty font name falls back to Arial, and a size of zero or less keeps the default point
  // size.
  format.setFontFamilies({QString::fromStdString(fontName.empty() ? "Arial" : fontName)});
  if (fontSize > 0) format.setFontPointSize(fontSize);
  format.setForeground(ColorFromWire(text.FontColor));
  // Style letters are searched for anywhere in the string, so "BU" and "UB" both give bold
  // underline.
  format.setFontWeight(fontStyle.find('B') != std::string::npos ? QFont::Bold : QFont::Normal);
  format.setFontItalic(fontStyle.find('I') != std::string::npos);
  format.setFontUnderline(fontStyle.find('U') != std::string::npos);
  AddSmileyText(rvReceive, Smileys, QString::fromStdString(text.Body), format);
  // Scrolls to the end so the newest text is in view.
  rvReceive->verticalScrollBar()->setValue(rvReceive->verticalScrollBar()->maximum());
}

void TfrmAnnouncementReceive::Present(bool popUp) {
  if (popUp) {
    showNormal();
    raise();
    activateWindow();
  } else {
    showMinimized();
    FlashTimer->start();
  }
}

bool TfrmAnnouncementReceive::Flashing() const { return FlashTimer->isActive(); }

void TfrmAnnouncementReceive::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // With no options loaded, the window is not kept on top.
  const bool onTop = OptionsXML && OptionsXML->Message.KeepOnTop;
  if (onTop != bool(windowFlags() & Qt::WindowStaysOnTopHint)) {
    // Changing window flags hides a visible widget, so show() is called again; the flags then
    // match, and the nested showEvent changes nothing.
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    show();
  }
}

void TfrmAnnouncementReceive::FlashTimerTimer() {
  // On each 500 ms tick the title switches between the starred and plain captions, and the
  // platform is asked to alert the user for 500 ms.
  flashOn_ = !flashOn_;
  setWindowTitle(flashOn_ ? "* Announcement *" : "Announcement");
  QApplication::alert(this, 500);
}

void TfrmAnnouncementReceive::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Runs only on a state change to something not minimized while the timer runs, that is, when the
  // user restores the window. The title is reset in case it was left starred.
  if (e->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized) && FlashTimer->isActive()) {
    FlashTimer->stop();
    flashOn_ = false;
    setWindowTitle("Announcement");
  }
}

// ---- Server messages ----

void RegisterAnnouncements(TServerDispatcher& d) {
  d.On<TAnnouncement>([](TAnnouncement& m) { ShowIncomingAnnouncement(m); });
}

void ShowIncomingAnnouncement(const TAnnouncement& m) {
  // Announcements from the current user are not archived here, because TfrmAnnouncementSend
  // archives its own when it sends them. With no options loaded, archiving and auto pop-up are
  // both on.
  if (!SameUserName(m.UserName, CurrentUser().UserName) && SessionHooks.ArchiveAnnouncement &&
      (!OptionsXML || OptionsXML->Archive.Announcement))
    SessionHooks.ArchiveAnnouncement(m.UserName, CurrentUser().UserName, m.DateTime, m.Text.Body, m.Subject);
  PlayOptionSound(TSoundEvent::Announcement);
  auto* notice = new TfrmAnnouncementReceive;
  const TDateTimeParts t = DecodeDateTime(m.DateTime);
  // Builds "day/month/year hour:minute" from the decoded parts, using TwoDigitText for every part
  // except the year.
  const std::string sent = TwoDigitText(t.Day) + "/" + TwoDigitText(t.Month) + "/" + std::to_string(t.Year) + " " +
                           TwoDigitText(t.Hour) + ":" + TwoDigitText(t.Minute);
  notice->SetHeader(DisplayName(m.UserName, true), sent, m.Offline, m.Subject);
  notice->SetBody(m.Text);
  notice->Present(!OptionsXML || OptionsXML->Message.AutoPopUp);
}
