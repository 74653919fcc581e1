/*
 * Builds a white page with the logo, a heading and a login label, and turns mouse events on that
 * label, caught by an event filter on this page, into the LoginClicked signal.
 */
#include "client/ui/uWelcome.h"

#include "client/ui/uArtwork.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

TfrmSubWelcome::TfrmSubWelcome(QWidget* parent) : QWidget(parent) {
  // autoFillBackground is needed for the white Window colour to be painted behind the children.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 24, 12, 12);
  auto* heading = new QLabel("\nWelcome to Varnolt Enterprise Messenger\n\nClient v2.1", this);
  QFont hf("Tahoma");
  hf.setBold(true);
  hf.setPixelSize(13);
  heading->setFont(hf);
  heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  heading->setWordWrap(true);
  layout->addWidget(new TLogoPicture(this), 0, Qt::AlignHCenter);
  layout->addWidget(heading);

  LoginLabel = new QLabel("Please click here to login.", this);
  QFont lf("Arial");
  lf.setBold(true);
  lf.setPixelSize(13);
  LoginLabel->setFont(lf);
  QPalette lp = LoginLabel->palette();
  lp.setColor(QPalette::WindowText, QColor(0, 102, 204));
  LoginLabel->setPalette(lp);
  LoginLabel->setAlignment(Qt::AlignHCenter);
  LoginLabel->setCursor(Qt::PointingHandCursor);
  // The page handles the label's events itself in eventFilter.
  LoginLabel->installEventFilter(this);
  layout->addSpacing(16);
  layout->addWidget(LoginLabel);
  layout->addStretch(1);
}

bool TfrmSubWelcome::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LoginLabel) {
    // Entering underlines the label and leaving removes the underline, as a link does.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
      QFont f = LoginLabel->font();
      f.setUnderline(event->type() == QEvent::Enter);
      LoginLabel->setFont(f);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      emit LoginClicked();
      // The release is consumed after emitting, so the label never sees it; every other event goes
      // on to QWidget.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
