/*
 * Builds the reminder window: a gradient header, a toolbar of three actions whose icons are
 * painted at run time, a tree view over a TReminderListModel, and a status line with the model's
 * status text. The toolbar actions only send requests. Rows change when the server's messages
 * reach the handlers that RegisterReminders installs, and those handlers forward to the global
 * frmReminder. A WM_FORM_NOTIFY event carrying ntDisconnected empties the list. The model's
 * insert, remove and reset signals refresh the status text and widen the date column when needed.
 */
#include "client/ui/uReminder.h"

#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "client/core/uConstants.h"
#include "client/core/uDispatch.h"
#include "client/core/uReminderList.h"
#include "client/core/uWindowMessages.h"
#include "client/ui/uAddReminder.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uGradientPanel.h"
#include "client/ui/uReminderAlert.h"

// Every handler below checks this pointer first, so server messages that arrive while it is null
// are dropped.
TfrmReminder* frmReminder = nullptr;

namespace {

// The pictures of the toolbar (0 Add, 1 Delete, 2 Exit) and of the rows (3), 16 pixels square.
QIcon ReminderImage(int index) {
  // The pixmap is 32 by 32 device pixels at ratio 2, so it is 16 by 16 logical pixels drawn at
  // double resolution; the coordinates below are in that 0 to 16 range.
  QPixmap pixmap(32, 32);
  pixmap.setDevicePixelRatio(2);
  // A transparent fill leaves only the strokes visible on the toolbar or the row.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 0:  // a green plus
      p.setPen(QPen(QColor(46, 139, 60), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 3), QPointF(8, 13));
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case 1:  // a red cross
      p.setPen(QPen(QColor(200, 45, 40), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case 2: {  // a door with an arrow leaving it
      p.setPen(QPen(QColor(90, 90, 90), 1.4));
      p.setBrush(QColor(235, 225, 200));
      p.drawRect(QRectF(2.5, 2.5, 7, 11));
      p.setPen(QPen(QColor(40, 90, 170), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(7, 8), QPointF(14, 8));
      p.drawLine(QPointF(11.5, 5.5), QPointF(14, 8));
      p.drawLine(QPointF(11.5, 10.5), QPointF(14, 8));
      break;
    }
    // Any index other than 0, 1 or 2 gives the bell; the row delegate asks for 3.
    default: {  // a small bell
      QPainterPath bell;
      bell.moveTo(3, 12);
      bell.cubicTo(5, 10.5, 4, 3, 8, 3);
      bell.cubicTo(12, 3, 11, 10.5, 13, 12);
      bell.closeSubpath();
      p.setPen(QPen(QColor(150, 110, 20), 1));
      p.setBrush(QColor(245, 196, 60));
      p.drawPath(bell);
      p.drawEllipse(QPointF(8, 13.2), 1.5, 1.5);
      break;
    }
  }
  return QIcon(pixmap);
}

// The rows' picture beside the date.
class TReminderItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Only the date column gets the picture; the other columns keep the default item look.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != TReminderListModel::colDate) return;
    // Being static, the bell is painted once, on the first date cell drawn, and then shared by
    // every row.
    static const QIcon bell = ReminderImage(3);
    option->icon = bell;
    option->features |= QStyleOptionViewItem::HasDecoration;
    // Sixteen matches the pixmap's logical size, so the icon is drawn without scaling.
    option->decorationSize = QSize(16, 16);
  }
};

}  // namespace

// Qt::Window makes this a top-level window even when it is given a parent.
TfrmReminder::TfrmReminder(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("Reminders");
  resize(460, 320);

  auto* header = new TGradientPanel;
  header->SetBeginColor(QColor(221, 236, 254));
  header->SetEndColor(QColor(129, 169, 226));
  header->setFixedHeight(34);
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  header->SetCaption("  Reminder List");

  auto* toolbar = new QToolBar;
  toolbar->setIconSize(QSize(16, 16));
  toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  TBXItem1 = toolbar->addAction(ReminderImage(0), "Add");
  TBXItem2 = toolbar->addAction(ReminderImage(1), "Delete");
  toolbar->addSeparator();
  TBXItem3 = toolbar->addAction(ReminderImage(2), "Exit");
  connect(TBXItem1, &QAction::triggered, this, &TfrmReminder::TBItem1Click);
  connect(TBXItem2, &QAction::triggered, this, &TfrmReminder::TBItem2Click);
  connect(TBXItem3, &QAction::triggered, this, &TfrmReminder::TBItem3Click);

  Reminders = new TReminderListModel(this);
  lvReminder = new QTreeView;
  lvReminder->setModel(Reminders);
  // The delegate is parented to the view, so it is deleted together with the view.
  lvReminder->setItemDelegate(new TReminderItemDelegate(lvReminder));
  lvReminder->setRootIsDecorated(false);
  lvReminder->setItemsExpandable(false);
  lvReminder->setUniformRowHeights(true);
  // Sorting is off and the header cannot be clicked, so rows keep the model's order, which is the
  // order the server added them in.
  lvReminder->setSortingEnabled(false);
  lvReminder->setSelectionMode(QAbstractItemView::SingleSelection);
  lvReminder->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvReminder->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvReminder->setAllColumnsShowFocus(true);
  lvReminder->header()->setSectionsClickable(false);
  lvReminder->header()->setStretchLastSection(true);
  lvReminder->setColumnWidth(TReminderListModel::colDate, 100);
  lvReminder->setColumnWidth(TReminderListModel::colTime, 60);

  auto* status = new QStatusBar;
  status->setSizeGripEnabled(true);
  sbarReminder = new QLabel;
  status->addWidget(sbarReminder, 1);
  // The date column is 100 pixels wide, wider where a row's date and picture need it.
  auto showCount = [this] {
    // The status text and the column width are redone on every change. For example, contents that
    // need 130 pixels give 136, and contents that need 80 give 86, which is raised to 100.
    sbarReminder->setText(Reminders->StatusText());
    lvReminder->resizeColumnToContents(TReminderListModel::colDate);
    lvReminder->setColumnWidth(TReminderListModel::colDate,
                               std::max(100, lvReminder->columnWidth(TReminderListModel::colDate) + 6));
  };
  connect(Reminders, &QAbstractItemModel::rowsInserted, this, showCount);
  connect(Reminders, &QAbstractItemModel::rowsRemoved, this, showCount);
  connect(Reminders, &QAbstractItemModel::modelReset, this, showCount);
  // Calling it once now lets an empty list show its status text before any row arrives.
  showCount();

  auto* layout = new QVBoxLayout(this);
  // Zero margins and zero spacing stack the header, the toolbar, the list and the status bar flush
  // against each other.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header);
  layout->addWidget(toolbar);
  layout->addWidget(lvReminder, 1);
  layout->addWidget(status);
}

void TfrmReminder::AddReminderItem(int32_t id, TDateTime dateTime, const std::string& text) {
  // The status text follows through the model's rowsInserted signal, so nothing more is needed
  // here.
  Reminders->AddReminderItem(id, dateTime, text);
}

void TfrmReminder::DeleteReminderItem(int32_t id) {
  Reminders->DeleteReminderItem(id);
  // The count is shown even when no row carried the id.
  sbarReminder->setText(Reminders->StatusText());
}

std::optional<int32_t> TfrmReminder::SelectedId() const {
  const QModelIndexList rows = lvReminder->selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  // Selection is single and by rows, so the first selected row is the only one; its row number
  // indexes the model directly.
  return Reminders->At(rows.first().row()).ID;
}

void TfrmReminder::TBItem1Click() {
  TfrmAddReminder dialog(this);
  // A cancelled dialog sends nothing.
  if (dialog.exec() != QDialog::Accepted) return;
  // The list gains the row when the server answers.
  SendOrWarn(&dialog, Build(dialog.Request()));
}

void TfrmReminder::TBItem2Click() {
  const std::optional<int32_t> id = SelectedId();
  // With no selected row there is only a warning and no request is sent.
  if (!id) {
    ShowWarning(this, msgSelectReminderToDelete);
    return;
  }
  if (!AskConfirmation(this, msgConfirmDeleteReminder)) return;
  // The row goes when the server answers.
  SendOrWarn(this, Build(TDeleteReminder{*id}));
}

// The window is hidden rather than destroyed, so its list survives for ShowReminders.
void TfrmReminder::TBItem3Click() { hide(); }

bool TfrmReminder::event(QEvent* e) {
  // Every WM_FORM_NOTIFY event is consumed here, whatever its WParam; only ntDisconnected clears
  // the rows. All other events go to QWidget.
  if (e->type() == WM_FORM_NOTIFY) {
    if (static_cast<TWindowMessage*>(e)->WParam == ntDisconnected) Reminders->Clear();
    return true;
  }
  return QWidget::event(e);
}

// ---- Server messages ----

void RegisterReminders(TServerDispatcher& d) {
  d.On<TAddReminder>([](TAddReminder& m) {
    if (frmReminder) frmReminder->AddReminderItem(m.ID, m.DateTime, m.Text);
  });
  d.On<TDeleteReminder>([](TDeleteReminder& m) {
    if (frmReminder) frmReminder->DeleteReminderItem(m.ID);
  });
  // The alert does not depend on the reminder window, so it opens even while frmReminder is null.
  d.On<TReminder>([](TReminder& m) { ShowReminderAlert(m.Text, m.DateTime); });
}

void ShowReminders() {
  // Does nothing before the window has been created.
  if (frmReminder) RestoreWindow(frmReminder);
}
