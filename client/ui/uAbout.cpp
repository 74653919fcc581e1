/*
 * Builds the About box: a white title band, a grid with the maker's web and mail links, and a row
 * for the machine's total physical memory. The memory text is filled by showEvent on each show
 * through TotalMemoryKB and FormatMemoryKB, which are free functions and can be called on their
 * own.
 */
#include "client/ui/uAbout.h"

#include <unistd.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "client/ui/uDialogKit.h"

// Puts a comma before every third digit counted from the right, then pads on the left to eight
// characters; longer text is kept whole. Example: 16384000 gives "16,384,000 KB" with no padding,
// and 512 gives "     512 KB".
QString FormatMemoryKB(uint64_t kilobytes) {
  QString digits = QString::number(kilobytes);
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
  return digits.rightJustified(8, ' ') + " KB";
}

uint64_t TotalMemoryKB() {
  // Physical pages times page size in bytes, divided by 1024, with both factors widened to 64 bits
  // before multiplying. A zero or negative sysconf result gives 0. Example: 4194304 pages of 4096
  // bytes give 16777216 KB.
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / 1024;
}

namespace {

// A link label: underlined while the mouse is over it, opens http, https or mailto only.
QLabel* LinkLabel(const QString& text, const QString& url, QWidget* parent) {
  auto* l = new QLabel(QString("<a href=\"%1\" style=\"text-decoration:none; color:#0645ad\">%2</a>")
                           .arg(url.toHtmlEscaped(), text.toHtmlEscaped()),
                       parent);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  l->setCursor(Qt::PointingHandCursor);
  // The label's HTML is rebuilt on each hover change: a non-empty link gives an underline, an
  // empty one gives none.
  QObject::connect(l, &QLabel::linkHovered, l, [l, text, url](const QString& link) {
    const char* deco = link.isEmpty() ? "none" : "underline";
    l->setText(QString("<a href=\"%1\" style=\"text-decoration:%3; color:#0645ad\">%2</a>")
                   .arg(url.toHtmlEscaped(), text.toHtmlEscaped(), deco));
  });
  // Links with any other scheme do nothing; the label's window is the parent for the desktop call.
  QObject::connect(l, &QLabel::linkActivated, l, [l](const QString& link) {
    const QUrl u(link);
    if (u.scheme() == "http" || u.scheme() == "https" || u.scheme() == "mailto") OpenOnDesktop(l->window(), u);
  });
  return l;
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About");
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 10);

  auto* band = new QWidget(this);
  band->setAutoFillBackground(true);
  QPalette pal = band->palette();
  pal.setColor(QPalette::Window, Qt::white);
  band->setPalette(pal);
  auto* bandLayout = new QVBoxLayout(band);
  auto* title = new QLabel("<b>About Varnolt Enterprise Client</b>", band);
  auto* version = new QLabel("Version 2.1", band);
  bandLayout->addWidget(title);
  bandLayout->addWidget(version);
  layout->addWidget(band);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(new QLabel("<b>Varnolt Enterprise Messenger</b>", this), 0, 0, 1, 2);
  grid->addWidget(new QLabel("Version 2.1", this), 1, 0, 1, 2);
  grid->addWidget(new QLabel("Web :", this), 2, 0);
  grid->addWidget(LinkLabel(MakerWebSite, MakerWebSite, this), 2, 1);
  grid->addWidget(new QLabel("E-Mail :", this), 3, 0);
  grid->addWidget(LinkLabel(MakerMailAddress, QString("mailto:") + MakerMailAddress, this), 3, 1);
  // What sysconf reports: the machine's physical memory, not what is free of it.
  grid->addWidget(new QLabel("Total Physical Memory:", this), 4, 0);
  // Left empty here; showEvent writes the value.
  lblMemory = new QLabel(this);
  grid->addWidget(lblMemory, 4, 1);
  layout->addLayout(grid);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->setContentsMargins(16, 0, 16, 0);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

void TfrmAbout::showEvent(QShowEvent* e) {
  // Read on every show, so a reused dialog shows the current value; unknown memory shows as 0 KB.
  lblMemory->setText(FormatMemoryKB(TotalMemoryKB()));
  QDialog::showEvent(e);
}
