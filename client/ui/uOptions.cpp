/*
 * Builds the options dialog as a page selector list beside a stack of pages, one per options page,
 * each a vertical column of headed sections. Most controls carry the object name of an entry in
 * the option control table. ControlValues and SetControlValues move string values between those
 * widgets and the option store by finding children through that name, so a widget name must match
 * its table entry. OK stores every value through StoreOptionControls and either closes or jumps to
 * the control that failed. Sound files and custom statuses are written into OptionsXML at once
 * rather than on OK, and archive deletion runs through a hook.
 */
#include "client/ui/uOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/core/uConstants.h"
#include "client/core/uDialogRules.h"
#include "client/media/uSoundPlayer.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uGradientPanel.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uStatusDialogs.h"

// Each hook may be empty. Without DeleteArchive the archive buttons are disabled, and without
// ProgramPath or ConfigHome the application path and DefaultConfigHome are used.
TOptionsDialogHooks OptionsDialogHooks;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Every selector row is kBarWidth by kRowHeight, and the bar is exactly kBarWidth wide, so rows
// fill it without a scroll bar.
constexpr int kRowHeight = 28;
constexpr int kBarWidth = 133;

// A row of the page selector: bold on the highlight when chosen, grey when it cannot be.
class TPageBarDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // A selected row gets the highlight fill, bold text and a dotted rectangle inset by one pixel.
  // Other rows get the base fill, and rows without ItemIsEnabled are drawn in the disabled text
  // colour.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const bool enabled = index.flags() & Qt::ItemIsEnabled;
    const QPalette& pal = option.palette;
    p->save();
    p->fillRect(option.rect, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    QFont f = option.font;
    f.setBold(selected);
    p->setFont(f);
    p->setPen(selected ? pal.color(QPalette::HighlightedText)
                       : enabled ? pal.color(QPalette::Text) : pal.color(QPalette::Disabled, QPalette::Text));
    // The text is inset 10 pixels from the left and 4 from the right, and centred vertically.
    p->drawText(option.rect.adjusted(10, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    if (selected) {
      p->setPen(QPen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine));
      p->drawRect(option.rect.adjusted(1, 1, -2, -2));
    }
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {kBarWidth, kRowHeight}; }
};

// Both gradient colours are the same, so the band is a flat 22-pixel strip with a bold caption.
TGradientPanel* Heading(QWidget* parent, const QString& caption) {
  auto* band = new TGradientPanel(parent);
  band->SetBeginColor(QColor(162, 157, 140));
  band->SetEndColor(QColor(162, 157, 140));
  band->SetCaption(caption);
  QFont f = band->font();
  f.setBold(true);
  band->setFont(f);
  band->setFixedHeight(22);
  return band;
}

// A name missing from the control table throws logic_error, so a misspelled name stops
// construction instead of leaving a widget that is never stored.
const TOptionControl& Control(const char* name) {
  const TOptionControl* c = FindOptionControl(name);
  if (!c) throw std::logic_error(std::string("no option control ") + name);
  return *c;
}

// The caption comes from the table, and the object name is what ControlValues later finds the box
// by.
QCheckBox* Check(QWidget* parent, const char* name) {
  auto* box = new QCheckBox(Control(name).Caption, parent);
  box->setObjectName(name);
  return box;
}

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

}  // namespace

// ---- Sounds ----

void PlayOptionSound(TSoundEvent event) {
  // Nothing plays when no options are loaded or when the event has no sound file.
  if (!OptionsXML) return;
  const std::string file = SoundFileToPlay(*OptionsXML, event);
  if (!file.empty()) PlaySoundFile(file);
}

// ---- The dialog ----

bool ShowOptionsDialog(QWidget* owner, bool loggedIn) {
  // Without loaded options the dialog is not shown at all, and the result is the same as Cancel.
  if (!OptionsXML) return false;
  TfrmOptions dlg(loggedIn, owner);
  return dlg.exec() == QDialog::Accepted;
}

TfrmOptions::TfrmOptions(bool loggedIn, QWidget* parent) : QDialog(parent), loggedIn_(loggedIn) {
  setWindowTitle("Options");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(10, 10, 10, 10);
  auto* body = new QHBoxLayout;
  body->setSpacing(10);

  sgBar = new QListWidget(this);
  sgBar->setObjectName("sgBar");
  sgBar->setFixedWidth(kBarWidth);
  sgBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgBar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgBar->setItemDelegate(new TPageBarDelegate(sgBar));
  sgBar->setFocusPolicy(Qt::StrongFocus);
  pcOptions = new QStackedWidget(this);
  pcOptions->setObjectName("pcOptions");
  // Row i of the selector and page i of the stack are made together, so the indexes match. Pages
  // that cannot be chosen get NoItemFlags, which makes them unclickable and grey.
  for (int page = 0; page < OptionsPageCount; ++page) {
    auto* item = new QListWidgetItem(OptionsPageCaption(page), sgBar);
    if (!OptionsPageSelectable(page, loggedIn_)) item->setFlags(Qt::NoItemFlags);
    auto* w = new QWidget(pcOptions);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    pcOptions->addWidget(w);
  }
  body->addWidget(sgBar);
  body->addWidget(pcOptions, 1);
  outer->addLayout(body, 1);

  auto* buttons = new QDialogButtonBox(this);
  btnOk = buttons->addButton(QDialogButtonBox::Ok);
  btnCancel = buttons->addButton(QDialogButtonBox::Cancel);
  btnOk->setDefault(true);
  outer->addWidget(buttons);
  connect(btnOk, &QPushButton::clicked, this, &TfrmOptions::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A row of -1 means nothing is current, and the shown page is kept.
  connect(sgBar, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) pcOptions->setCurrentIndex(row);
  });

  // Every heading on a page except the first gets 6 pixels of space above it.
  auto section = [this](int page, const QString& caption) {
    auto* v = static_cast<QVBoxLayout*>(Page(page)->layout());
    if (v->count() > 0) v->addSpacing(6);
    v->addWidget(Heading(Page(page), caption));
  };
  // Rows are indented 8 pixels by default; cbxAutoLogin uses 28 so it sits under the box that
  // enables it.
  auto add = [this](int page, QWidget* w, int indent = 8) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(indent, 0, 0, 0);
    row->addWidget(w, 1);
    static_cast<QVBoxLayout*>(Page(page)->layout())->addLayout(row);
  };
  auto addLayout = [this](int page, QLayout* l) { static_cast<QVBoxLayout*>(Page(page)->layout())->addLayout(l); };

  // Login
  section(opLogin, "Login");
  auto* login = new QGridLayout;
  login->setContentsMargins(8, 4, 0, 0);
  edtUserName = Named(new QLineEdit(this), "edtUserName");
  // User name and password are each limited to 20 characters.
  edtUserName->setMaxLength(20);
  edtPassword = Named(new QLineEdit(this), "edtPassword");
  edtPassword->setMaxLength(20);
  edtPassword->setEchoMode(QLineEdit::Password);
  login->addWidget(new QLabel(Control("edtUserName").Caption, this), 0, 0);
  login->addWidget(edtUserName, 0, 1);
  login->addWidget(new QLabel(Control("edtPassword").Caption, this), 1, 0);
  login->addWidget(edtPassword, 1, 1);
  login->setColumnStretch(2, 1);
  login->setColumnMinimumWidth(1, 180);
  addLayout(opLogin, login);
  cbxRememberPassword = Check(this, "cbxRememberPassword");
  cbxAutoLogin = Check(this, "cbxAutoLogin");
  add(opLogin, cbxRememberPassword);
  add(opLogin, cbxAutoLogin, 28);
  // Auto-login is usable only while the password is remembered. The signal fires only on a change,
  // so SetControlValues sets the starting state itself.
  connect(cbxRememberPassword, &QCheckBox::toggled, cbxAutoLogin, &QWidget::setEnabled);

  // Status
  section(opStatus, "Status");
  auto* away = new QHBoxLayout;
  away->setContentsMargins(8, 0, 0, 0);
  cbxStatusSetAway = Check(this, "cbxStatusSetAway");
  edtStatusSetAway = Named(new QSpinBox(this), "edtStatusSetAway");
  // Stored values outside 1 to 999, or non-numbers that atoi turns into 0, are clamped into this
  // range by QSpinBox.
  edtStatusSetAway->setRange(1, 999);
  edtStatusSetAway->setFixedWidth(64);
  away->addWidget(cbxStatusSetAway);
  away->addWidget(edtStatusSetAway);
  away->addWidget(new QLabel(Control("edtStatusSetAway").Caption, this));
  away->addStretch(1);
  addLayout(opStatus, away);
  connect(cbxStatusSetAway, &QCheckBox::toggled, edtStatusSetAway, &QWidget::setEnabled);
  cbxStatusAskMessage = Check(this, "cbxStatusAskMessage");
  add(opStatus, cbxStatusAskMessage);
  section(opStatus, "Custom Status");
  lvStatusCustom = Named(new QTreeWidget(this), "lvStatusCustom");
  lvStatusCustom->setHeaderLabels({"Status", "Message"});
  lvStatusCustom->setRootIsDecorated(false);
  lvStatusCustom->setColumnWidth(0, 110);
  lvStatusCustom->setMinimumHeight(110);
  auto* custom = new QHBoxLayout;
  custom->setContentsMargins(8, 0, 0, 0);
  custom->addWidget(lvStatusCustom, 1);
  auto* customButtons = new QVBoxLayout;
  btnStatusAdd = Named(new QPushButton("Add...", this), "btnStatusAdd");
  btnStatusDelete = Named(new QPushButton("Delete", this), "btnStatusDelete");
  customButtons->addWidget(btnStatusAdd);
  customButtons->addWidget(btnStatusDelete);
  customButtons->addStretch(1);
  custom->addLayout(customButtons);
  addLayout(opStatus, custom);
  connect(btnStatusAdd, &QPushButton::clicked, this, [this] { AddCustomStatus(); });
  connect(btnStatusDelete, &QPushButton::clicked, this, &TfrmOptions::DeleteCustomStatus);
  // Delete is enabled only while a custom status row is selected; each rebuild of the list
  // disables it again.
  connect(lvStatusCustom, &QTreeWidget::itemSelectionChanged, this,
          [this] { btnStatusDelete->setEnabled(!lvStatusCustom->selectedItems().isEmpty()); });

  // Messages
  section(opMessages, "Messages");
  cbxMessageAutoPopUp = Check(this, "cbxMessageAutoPopUp");
  cbxMessageKeepOnTop = Check(this, "cbxMessageKeepOnTop");
  add(opMessages, cbxMessageAutoPopUp);
  add(opMessages, cbxMessageKeepOnTop);
  auto* enter = new QGroupBox("Pressing Enter will", this);
  auto* ev = new QVBoxLayout(enter);
  // Both radio buttons share the group box, so checking one unchecks the other.
  rbMessageEnterSend = Named(new QRadioButton(Control("rbMessageEnterSend").Caption, enter), "rbMessageEnterSend");
  rbMessageEnterNextLine =
      Named(new QRadioButton(Control("rbMessageEnterNextLine").Caption, enter), "rbMessageEnterNextLine");
  ev->addWidget(rbMessageEnterSend);
  ev->addWidget(rbMessageEnterNextLine);
  add(opMessages, enter);

  // File Transfer
  section(opFileTransfer, "File Transfer");
  auto* folder = new QGridLayout;
  folder->setContentsMargins(8, 0, 0, 0);
  folder->addWidget(new QLabel(Control("edtFileReceivedFolder").Caption, this), 0, 0, 1, 2);
  edtFileReceivedFolder = Named(new QLineEdit(this), "edtFileReceivedFolder");
  // The folder can only be changed through Change..., which passes the choice through
  // ChosenFolderText.
  edtFileReceivedFolder->setReadOnly(true);
  btnFileChangeFolder = Named(new QPushButton("Change...", this), "btnFileChangeFolder");
  folder->addWidget(edtFileReceivedFolder, 1, 0);
  folder->addWidget(btnFileChangeFolder, 1, 1);
  addLayout(opFileTransfer, folder);
  connect(btnFileChangeFolder, &QPushButton::clicked, this, [this] { ChangeReceivedFolder(); });
  // These boxes are kept in no member; they are read and set only by name.
  for (const char* name : {"cbxFileCreateSubfolder", "cbxFileAutoAccept", "cbxFileOpenFolder", "cbxFileCloseWindow"})
    add(opFileTransfer, Check(this, name));

  // Archive
  section(opArchive, "Archive");
  auto* archive = new QGridLayout;
  archive->setContentsMargins(8, 0, 0, 0);
  // Tags 1 to 4 follow this order, which the message arrays in DeleteArchive and the
  // btnArchiveDelete slots also use; e.g. cbxArchiveConference is tag 3, button btnArchiveDelete3
  // and slot 2.
  int tag = 1;
  for (const char* name : {"cbxArchiveMessage", "cbxArchiveAnnouncement", "cbxArchiveConference",
                           "cbxArchiveScreenshot"}) {
    archive->addWidget(Check(this, name), tag - 1, 0);
    auto* del = new QPushButton("Delete", this);
    del->setObjectName(QString("btnArchiveDelete%1").arg(tag));
    // A Delete button works only when the hook is set and the user is logged in; the tooltip
    // explains only the missing hook.
    del->setEnabled(static_cast<bool>(OptionsDialogHooks.DeleteArchive) && loggedIn_);
    if (!OptionsDialogHooks.DeleteArchive) del->setToolTip("The local archive is not available.");
    connect(del, &QPushButton::clicked, this, [this, tag] { DeleteArchive(tag); });
    archive->addWidget(del, tag - 1, 1);
    btnArchiveDelete[static_cast<size_t>(tag - 1)] = del;
    ++tag;
  }
  archive->setColumnStretch(0, 1);
  addLayout(opArchive, archive);

  // Sounds
  section(opSounds, "Sounds");
  auto* sounds = new QGridLayout;
  sounds->setContentsMargins(8, 0, 0, 0);
  sounds->setVerticalSpacing(2);
  // Each row's 1-based Tag picks array slot Tag-1 and grid row Tag-1. The box name "cbxSound" plus
  // the element must be in the control table, or Check throws.
  for (const TSoundRow& row : SoundRows()) {
    const size_t i = static_cast<size_t>(row.Tag - 1);
    const std::string name = std::string("cbxSound") + row.Element;
    cbxSound[i] = Check(this, name.c_str());
    auto* file = new QLabel(this);
    // ShowSoundFile finds this label later by the name lblSoundFile<tag>.
    file->setObjectName(QString("lblSoundFile%1").arg(row.Tag));
    QPalette fp = file->palette();
    fp.setColor(QPalette::WindowText, QColor(110, 110, 110));
    file->setPalette(fp);
    btnSoundPlay[i] = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), "", this);
    btnSoundPlay[i]->setObjectName(QString("btnSoundPlay%1").arg(row.Tag));
    btnSoundPlay[i]->setToolTip("Play");
    btnSoundBrowse[i] = new QPushButton("...", this);
    btnSoundBrowse[i]->setObjectName(QString("btnSoundBrowse%1").arg(row.Tag));
    btnSoundBrowse[i]->setToolTip("Choose a sound file");
    for (QPushButton* b : {btnSoundPlay[i], btnSoundBrowse[i]}) b->setFixedSize(28, 22);
    // The tag is captured by value, so each button plays or browses its own row.
    const int t = row.Tag;
    connect(btnSoundPlay[i], &QPushButton::clicked, this, [this, t] { PlaySound(t); });
    connect(btnSoundBrowse[i], &QPushButton::clicked, this, [this, t] { BrowseSound(t); });
    const int r = row.Tag - 1;
    sounds->addWidget(cbxSound[i], r, 0);
    sounds->addWidget(file, r, 1);
    sounds->addWidget(btnSoundPlay[i], r, 2);
    sounds->addWidget(btnSoundBrowse[i], r, 3);
  }
  sounds->setColumnStretch(1, 1);
  addLayout(opSounds, sounds);

  // Advanced
  section(opAdvanced, "Advanced");
  cbxAdvancedLaunchStartup = Check(this, "cbxAdvancedLaunchStartup");
  cbxAdvancedStartMinimized = Check(this, "cbxAdvancedStartMinimized");
  cbxAdvancedKeepTop = Check(this, "cbxAdvancedKeepTop");
  for (QCheckBox* b : {cbxAdvancedLaunchStartup, cbxAdvancedStartMinimized, cbxAdvancedKeepTop}) add(opAdvanced, b);

  // Connection
  section(opConnection, "Server Connection");
  auto* server = new QGridLayout;
  server->setContentsMargins(8, 0, 0, 0);
  edtConnectionHost = Named(new QLineEdit(this), "edtConnectionHost");
  edtConnectionHost->setPlaceholderText("server name or address");
  edtConnectionPort = Named(new QLineEdit(this), "edtConnectionPort");
  edtConnectionPort->setMaxLength(5);
  edtConnectionPort->setFixedWidth(70);
  TKeyFilter::Install(edtConnectionPort, AcceptsDigitKey);
  server->addWidget(new QLabel(Control("edtConnectionHost").Caption, this), 0, 0);
  server->addWidget(edtConnectionHost, 0, 1);
  server->addWidget(new QLabel(Control("edtConnectionPort").Caption, this), 1, 0);
  server->addWidget(edtConnectionPort, 1, 1, Qt::AlignLeft);
  addLayout(opConnection, server);
  cbxKeepConnectionAlive = Check(this, "cbxKeepConnectionAlive");
  cbxPreferSecureServerConnection = Check(this, "cbxPreferSecureServerConnection");
  add(opConnection, cbxKeepConnectionAlive);
  add(opConnection, cbxPreferSecureServerConnection);
  section(opConnection, "Gateway Connection");
  cbxPreferSecureGatewayConnection = Check(this, "cbxPreferSecureGatewayConnection");
  cbxUseGateway = Check(this, "cbxUseGateway");
  add(opConnection, cbxPreferSecureGatewayConnection);
  add(opConnection, cbxUseGateway);

  // A final stretch on each page keeps its sections at the top; it is added only after all pages
  // are filled.
  for (int page = 0; page < OptionsPageCount; ++page) static_cast<QVBoxLayout*>(Page(page)->layout())->addStretch(1);
  resize(560, 430);

  // FormShow: the controls from the options, the first page, the focus.
  SetControlValues(LoadOptionControls(*OptionsXML));
  // On the Connection page the host edit gets focus; on any other page the user name edit does.
  SelectPage(FirstOptionsPage(loggedIn_));
  (CurrentPage() == opConnection ? edtConnectionHost : edtUserName)->setFocus();
}

QWidget* TfrmOptions::Page(int page) { return pcOptions->widget(page); }

// An unselectable page is refused with false and nothing changes. Otherwise both the selector row
// and the stack are set.
bool TfrmOptions::SelectPage(int page) {
  if (!OptionsPageSelectable(page, loggedIn_)) return false;
  sgBar->setCurrentRow(page);
  pcOptions->setCurrentIndex(page);
  return true;
}

int TfrmOptions::CurrentPage() const { return pcOptions->currentIndex(); }

TControlValues TfrmOptions::ControlValues() const {
  TControlValues values;
  for (const TOptionControl& c : OptionControls()) {
    // Table entries without a widget of that name are skipped. Line edits give their text,
    // checkable buttons (radio buttons too) give "true" or "false", and spin boxes give the number
    // in decimal. The custom status list is serialized from customRows_, and any other widget
    // gives an empty string.
    QWidget* w = findChild<QWidget*>(c.Name);
    if (!w) continue;
    std::string v;
    if (auto* e = qobject_cast<QLineEdit*>(w)) v = e->text().toStdString();
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) v = b->isChecked() ? "true" : "false";
    else if (auto* s = qobject_cast<QSpinBox*>(w)) v = std::to_string(s->value());
    else if (w == lvStatusCustom) v = BuildCustomStatusText(customRows_);
    values[c.Name] = v;
  }
  return values;
}

void TfrmOptions::SetControlValues(const TControlValues& values) {
  for (const auto& [name, v] : values) {
    // Unknown names are skipped. Only the exact text "true" checks a button, and any other value
    // unchecks it.
    QWidget* w = findChild<QWidget*>(QString::fromStdString(name));
    if (!w) continue;
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(Q(v));
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(v == "true");
    else if (auto* s = qobject_cast<QSpinBox*>(w)) s->setValue(std::atoi(v.c_str()));
  }
  // The two boxes that enable others do so as they are set.
  cbxAutoLogin->setEnabled(cbxRememberPassword->isChecked());
  // The away minutes are editable only while the away box is checked.
  edtStatusSetAway->setEnabled(cbxStatusSetAway->isChecked());
  // The custom status list is rebuilt from OptionsXML rather than from the given values.
  LoadCustomStatusList();
  // Each sound label is refreshed from the file stored in OptionsXML.
  for (const TSoundRow& row : SoundRows()) ShowSoundFile(row.Tag);
}

void TfrmOptions::btnOkClick() {
  // When storing fails, the message is shown, the failing control's page is selected when it can
  // be, the control gets focus, and the dialog stays open.
  const TStoreResult r = StoreOptionControls(*OptionsXML, ControlValues());
  if (!r.Ok) {
    ShowMessageBox(this, QMessageBox::Warning, msgWarning, Q(r.Message));
    if (const TOptionControl* c = FindOptionControl(r.Control)) SelectPage(c->Page);
    if (QWidget* w = findChild<QWidget*>(Q(r.Control))) w->setFocus();
    return;
  }
  // The program path and config home come from the hooks when they are set. Launch on startup is
  // applied from the value just stored, and only after a successful store.
  const std::string program = OptionsDialogHooks.ProgramPath ? OptionsDialogHooks.ProgramPath()
                                                             : QCoreApplication::applicationFilePath().toStdString();
  const std::string config = OptionsDialogHooks.ConfigHome ? OptionsDialogHooks.ConfigHome() : DefaultConfigHome();
  SetLaunchOnStartup(OptionsXML->Other.LaunchStartup, config, program);
  accept();
}

// ---- Actions that take effect at once ----

void TfrmOptions::ShowSoundFile(int tag) {
  // The tag is a 1-based index into SoundRows. The label shows only the file name, and the tooltip
  // shows the full path.
  const TSoundOption& s = SoundOption(*OptionsXML, SoundRows()[static_cast<size_t>(tag - 1)].Event);
  auto* label = findChild<QLabel*>(QString("lblSoundFile%1").arg(tag));
  if (!label) return;
  label->setText(QFileInfo(Q(s.File)).fileName());
  label->setToolTip(Q(s.File));
}

void TfrmOptions::PlaySound(int tag) {
  // Tags outside 1 to SoundEventCount are ignored.
  if (tag < 1 || tag > SoundEventCount) return;
  PlaySoundFile(SoundOption(*OptionsXML, SoundRows()[static_cast<size_t>(tag - 1)].Event).File);
}

void TfrmOptions::BrowseSound(int tag, const std::string& chosenPath) {
  if (tag < 1 || tag > SoundEventCount) return;
  // A non-empty chosenPath is used as it is; only an empty one opens a dialog, which starts in the
  // folder of the current file.
  TSoundOption& s = SoundOption(*OptionsXML, SoundRows()[static_cast<size_t>(tag - 1)].Event);
  std::string path = chosenPath;
  if (path.empty()) {
    QFileDialog dialog(this, "Open", QFileInfo(Q(s.File)).absolutePath(), "Sound Files (*.wav)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    path = dialog.selectedFiles().front().toStdString();
  }
  // The new file is written into OptionsXML at once rather than on OK.
  s.File = path;
  ShowSoundFile(tag);
}

void TfrmOptions::ChangeReceivedFolder(const std::string& chosenFolder) {
  std::string folder = chosenFolder;
  if (folder.empty()) {
    // The dialog opens at the current folder text and lists directories only.
    QFileDialog dialog(this, "Please select a folder for received files", edtFileReceivedFolder->text());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    folder = dialog.selectedFiles().front().toStdString();
  }
  // The folder text reaches OptionsXML only when OK stores the control values.
  edtFileReceivedFolder->setText(Q(ChosenFolderText(folder)));
}

void TfrmOptions::LoadCustomStatusList() {
  // The :: prefix calls the free function of the same name instead of recursing into this member.
  // Rows are added in order, so row i shows customRows_[i].
  customRows_ = ::LoadCustomStatusList(OptionsXML->Status.CustomStatus);
  lvStatusCustom->clear();
  for (const TCustomStatusRow& r : customRows_) {
    auto* item = new QTreeWidgetItem(lvStatusCustom);
    item->setIcon(0, StatusIcon(r.Status));
    item->setText(0, Q(StatusDisplayName(StatusToText(r.Status))));
    item->setText(1, Q(r.Message));
  }
  // No row is selected after a rebuild, so Delete starts disabled.
  btnStatusDelete->setEnabled(false);
}

// A non-empty entry is used as it is; only an empty one opens TfrmAddCustomStatus, and cancelling
// it adds nothing.
void TfrmOptions::AddCustomStatus(const std::string& entry) {
  std::string e = entry;
  if (e.empty()) {
    TfrmAddCustomStatus dlg(this);
    if (dlg.exec() != QDialog::Accepted) return;
    e = dlg.Entry();
  }
  // The entry is appended to the stored text exactly as given, and the list is rebuilt from that
  // text.
  OptionsXML->Status.CustomStatus += e;
  LoadCustomStatusList();
}

void TfrmOptions::DeleteCustomStatus() {
  // Deletion needs a current row that is in range for customRows_ and a non-empty selection.
  const int row = lvStatusCustom->indexOfTopLevelItem(lvStatusCustom->currentItem());
  if (row < 0 || row >= static_cast<int>(customRows_.size()) || lvStatusCustom->selectedItems().isEmpty()) return;
  // The row's entry is removed from the stored text at once, and the list is rebuilt to match it.
  OptionsXML->Status.CustomStatus =
      RemoveCustomStatusEntry(OptionsXML->Status.CustomStatus, customRows_[static_cast<size_t>(row)]);
  LoadCustomStatusList();
}

void TfrmOptions::DeleteArchive(int tag) {
  // Both arrays are indexed by tag-1, in the same order as the archive checkboxes.
  static const char* const questions[] = {msgConfirmDeleteMessageArchive, msgConfirmDeleteAnnouncementArchive,
                                          msgConfirmDeleteConferenceArchive, msgConfirmDeleteScreenshotArchive};
  static const char* const done[] = {msgMessageArchiveDeleted, msgAnnouncementArchiveDeleted,
                                     msgConferenceArchiveDeleted, msgScreenshotArchiveDeleted};
  // Tags outside 1 to 4, or a missing hook, do nothing.
  if (tag < 1 || tag > 4 || !OptionsDialogHooks.DeleteArchive) return;
  const size_t i = static_cast<size_t>(tag - 1);
  if (ShowMessageBox(this, QMessageBox::Warning, msgWarning, questions[i], QMessageBox::Yes | QMessageBox::No) !=
      QMessageBox::Yes)
    return;
  // The hook's result decides between the done message and the error box.
  if (OptionsDialogHooks.DeleteArchive(tag))
    ShowMessageBox(this, QMessageBox::Information, "Information", done[i]);
  else
    ShowMessageBox(this, QMessageBox::Critical, msgError, "The archive could not be deleted.");
}
