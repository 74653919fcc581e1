/*
 * Shows the contact tree and its search box, with a TContactTreeModel under a QTreeView. The model
 * keeps the expanded headers, the selected key and the search text. The view reports user changes
 * to the model and, after each reset or new header row, takes the state back from it. The
 * applying_ flag stops the view's own expand, collapse and current-change signals from being
 * written back while this widget pushes state into the view. The context menus record the user
 * name or the header data at the moment they open. "Move To Group" is rebuilt each time it opens
 * and ends in a TSetGroup request. Group messages from the dispatcher change the lists and then
 * refresh the tree.
 */
#include "uSubContactList.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uConstants.h"
#include "client/core/uXML.h"
#include "uStatusDialogs.h"

// Indexes 0 to 3 reuse the status dots. Every other index draws a folder: 5 draws it open with a
// tilted front leaf, and any other value draws it closed.
QIcon ContactTreeImage(int index) {
  if (index >= 0 && index <= 3) return StatusIcon(index);
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0x8A, 0x6D, 0x1F));
  p.setBrush(QColor(0xF2, 0xC9, 0x4C));
  p.drawRoundedRect(QRectF(1.5, 3.5, 6, 3), 1, 1);
  if (index == 5) {  // open: the front leaf tilted
    p.drawRect(QRectF(1.5, 5.5, 12, 8));
    p.setBrush(QColor(0xF8, 0xDE, 0x8A));
    QPolygonF leaf({QPointF(3.5, 7.5), QPointF(15, 7.5), QPointF(13, 13.5), QPointF(1.5, 13.5)});
    p.drawPolygon(leaf);
  } else {
    p.drawRect(QRectF(1.5, 5.5, 13, 8));
  }
  return QIcon(pm);
}

// ---- The tree ----

namespace {

class TContactDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // The icon comes from the model's ImageIndexRole rather than from the decoration role, and
    // header rows are drawn bold.
    option->icon = ContactTreeImage(index.data(TContactTreeModel::ImageIndexRole).toInt());
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = QSize(16, 16);
    option->font.setBold(index.data(TContactTreeModel::IsHeaderRole).toBool());
    option->textElideMode = Qt::ElideRight;
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Every row is 20 pixels high, which matches the setUniformRowHeights promise made to the
    // view.
    s.setHeight(20);
    return s;
  }
};

}  // namespace

TfrmSubContactList::TfrmSubContactList(QWidget* parent) : QWidget(parent) {
  setObjectName("frmSubContactList");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  miedtSearch = new QLineEdit(this);
  miedtSearch->setObjectName("miedtSearch");
  miedtSearch->setPlaceholderText("Search contacts");
  miedtSearch->setClearButtonEnabled(true);
  layout->addWidget(miedtSearch);

  Model = new TContactTreeModel(this);
  vdtContact = new QTreeView(this);
  vdtContact->setObjectName("vdtContact");
  vdtContact->setHeaderHidden(true);
  vdtContact->setUniformRowHeights(true);
  vdtContact->setModel(Model);
  vdtContact->setItemDelegate(new TContactDelegate(vdtContact));
  vdtContact->setContextMenuPolicy(Qt::CustomContextMenu);
  vdtContact->setSelectionMode(QAbstractItemView::SingleSelection);
  vdtContact->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  vdtContact->setIconSize(QSize(16, 16));
  vdtContact->setAnimated(false);
  layout->addWidget(vdtContact, 1);

  pmActions = new QMenu(this);
  miSendMessage = pmActions->addAction("Send an Instant Message");
  QFont bold = miSendMessage->font();
  bold.setBold(true);
  miSendMessage->setFont(bold);
  connect(miSendMessage, &QAction::triggered, this,
          [this] { emit ContactActivated(QString::fromStdString(contextUser_)); });
  pmActions->addSeparator();
  miMoveToGroup = pmActions->addMenu("Move To Group");
  // The submenu is filled again just before each showing, so its groups reflect the lists as they
  // are at that moment.
  connect(miMoveToGroup, &QMenu::aboutToShow, this, &TfrmSubContactList::FillMoveToGroup);
  pmRootActions = new QMenu(this);
  QAction* expandCollapse = pmRootActions->addAction("Expand/Collapse");
  connect(expandCollapse, &QAction::triggered, this, [this] {
    QModelIndex i = vdtContact->currentIndex();
    if (i.isValid()) vdtContact->setExpanded(i, !vdtContact->isExpanded(i));
  });
  connect(this, &TfrmSubContactList::MoveContactToGroup, this, [](const QString& user, int groupId) {
    // Only a request is sent here. The lists change later, when a setgroup message is dispatched
    // to SetGroup.
    SendRequest(Build(TSetGroup{user.toStdString(), groupId}));
  });

  connect(miedtSearch, &QLineEdit::textChanged, this,
          [this](const QString& text) { Model->SetSearchText(text.toStdString()); });

  // The model keeps the state; the view follows it after every reset and new header.
  auto scroll = std::make_shared<std::pair<int, int>>();
  // A QTreeView forgets its expanded nodes on a model reset, so the scroll place is saved before
  // the reset and restored only after ApplyTreeState has expanded the headers again.
  connect(Model, &QAbstractItemModel::modelAboutToBeReset, this, [this, scroll] {
    *scroll = {vdtContact->horizontalScrollBar()->value(), vdtContact->verticalScrollBar()->value()};
  });
  connect(Model, &QAbstractItemModel::modelReset, this, [this, scroll] {
    ApplyTreeState();
    vdtContact->horizontalScrollBar()->setValue(scroll->first);
    vdtContact->verticalScrollBar()->setValue(scroll->second);
  });
  connect(Model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
    // Only top-level rows, which are headers, get their expansion from the model. applying_ stops
    // the resulting expanded and collapsed signals from writing the same state back.
    if (parent.isValid()) return;
    applying_ = true;
    for (int r = first; r <= last; ++r) vdtContact->setExpanded(Model->index(r, 0), Model->IsExpanded(Model->index(r, 0)));
    applying_ = false;
  });
  connect(vdtContact, &QTreeView::expanded, this, [this](const QModelIndex& i) {
    if (!applying_) Model->SetExpanded(i, true);
  });
  connect(vdtContact, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
    if (!applying_) Model->SetExpanded(i, false);
  });
  connect(vdtContact->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // The selection is kept as a key rather than an index, so that it survives a rebuild.
            if (!applying_ && current.isValid())
              Model->SetSelectedKey(current.data(TContactTreeModel::KeyRole).toString().toStdString());
          });
  connect(vdtContact, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
    std::string user = Model->UserNameAt(i);
    // UserNameAt is empty for header rows, so double-clicking a header emits nothing.
    if (!user.empty()) emit ContactActivated(QString::fromStdString(user));
  });
  connect(vdtContact, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ContextPopup(pos); });
  // Mouse presses go to the viewport, not to the tree view, so the filter is installed there.
  vdtContact->viewport()->installEventFilter(this);
}

bool TfrmSubContactList::eventFilter(QObject* watched, QEvent* event) {
  // A left click on a header's icon opens or closes it, as a click on its arrow does.
  if (watched == vdtContact->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex i = vdtContact->indexAt(mouse->position().toPoint());
    // The check applies to header rows only. The icon strip is the icon width plus 6 pixels from
    // the item's left edge; with 16-pixel icons that is 22 pixels.
    if (mouse->button() == Qt::LeftButton && i.isValid() && Model->KindAt(i) != nkContact) {
      const QRect item = vdtContact->visualRect(i);
      const QRect icon(item.left(), item.top(), vdtContact->iconSize().width() + 6, item.height());
      if (icon.contains(mouse->position().toPoint())) {
        vdtContact->setExpanded(i, !vdtContact->isExpanded(i));
        // Returning true swallows the press, so the click only toggles the header and does not
        // also change the current node.
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmSubContactList::ApplyTreeState() {
  applying_ = true;
  for (int r = 0; r < Model->rowCount(); ++r) {
    QModelIndex h = Model->index(r, 0);
    vdtContact->setExpanded(h, Model->IsExpanded(h));
  }
  // Selecting a contact under a closed header leaves it closed: no scrolling to the node.
  QModelIndex selected = Model->IndexOfKey(Model->SelectedKey());
  const bool autoScroll = vdtContact->hasAutoScroll();
  vdtContact->setAutoScroll(false);
  if (selected.isValid()) vdtContact->setCurrentIndex(selected);
  // The previous auto-scroll setting is put back, so only this programmatic selection skips the
  // scrolling.
  vdtContact->setAutoScroll(autoScroll);
  applying_ = false;
}

void TfrmSubContactList::ShowContactList(const std::string& expandedNodes) {
  Model->SetExpandedNodes(expandedNodes);
  // The key is cleared first, so that the rebuild after login selects no node.
  Model->SetSelectedKey("");
  Model->Rebuild();
}

void TfrmSubContactList::RefreshContactTree() { Model->Rebuild(); }

void TfrmSubContactList::RestoreTreeState(const std::string& selectedKey, const std::string& expandedNodes) {
  Model->SetExpandedNodes(expandedNodes);
  Model->SetSelectedKey(selectedKey);
  Model->Rebuild();
}

void TfrmSubContactList::RefreshContact(const std::string& userName) { Model->RefreshContact(userName); }

std::string TfrmSubContactList::FocusedUserName() const { return Model->UserNameAt(vdtContact->currentIndex()); }

void TfrmSubContactList::ContextPopup(const QPoint& viewportPos, bool exec) {
  QModelIndex i = vdtContact->indexAt(viewportPos);
  if (!i.isValid()) return;
  // Setting the current index also reaches the currentChanged handler, which stores the node's key
  // in the model.
  vdtContact->setCurrentIndex(i);  // right click selects
  const QPoint global = vdtContact->viewport()->mapToGlobal(viewportPos);
  const uint8_t kind = Model->KindAt(i);
  if (kind == nkContact) {
    contextUser_ = Model->UserNameAt(i);
    if (exec) pmActions->popup(global);
  } else if (kind >= nkOnline && kind <= nkGroup) {
    contextHeaderKind_ = kind;
    std::string key = i.data(TContactTreeModel::KeyRole).toString().toStdString();
    // The first 4 characters of a header's key are dropped and the rest is kept as its name; a key
    // of 4 characters or fewer gives an empty name.
    contextHeaderName_ = key.size() > 4 ? key.substr(4) : std::string();
    contextHeaderGroupID_ = i.data(TContactTreeModel::GroupIDRole).toInt();
    if (exec) pmRootActions->popup(global);
  }
}

void TfrmSubContactList::FillMoveToGroup() {
  miMoveToGroup->clear();
  // The user is copied so that each action captures its own value; opening a menu on another
  // contact later does not change what these actions send.
  const std::string user = contextUser_;  // the contact the menu was opened for
  for (const TMoveToGroupChoice& c : MoveToGroupChoices(user)) {
    if (c.SeparatorBefore) miMoveToGroup->addSeparator();
    // "&" in a group's name is text, not a shortcut.
    QAction* a = miMoveToGroup->addAction(QString::fromStdString(c.Caption).replace("&", "&&"));
    const int id = c.GroupID;
    connect(a, &QAction::triggered, this, [this, user, id] { emit MoveContactToGroup(QString::fromStdString(user), id); });
  }
}

// ---- Groups ----

void TfrmSubContactList::RegisterGroups(TServerDispatcher& d) {
  // Each handler passes the dispatched message on to the member of the same name, and that member
  // updates the global lists and the tree.
  d.On<TCreateGroup>([this](TCreateGroup& m) { AddGroup(m); });
  d.On<TDeleteGroup>([this](TDeleteGroup& m) { DeleteGroup(m); });
  d.On<TRenameGroup>([this](TRenameGroup& m) { RenameGroup(m); });
  d.On<TSetGroup>([this](TSetGroup& m) { SetGroup(m); });
}

void TfrmSubContactList::AddGroup(const TCreateGroup& m) {
  ::AddGroup(m.GroupName, m.GroupID);
  RefreshContactTree();
}

void TfrmSubContactList::DeleteGroup(const TDeleteGroup& m) {
  ::DeleteGroup(m.GroupID);
  RefreshContactTree();
}

void TfrmSubContactList::RenameGroup(const TRenameGroup& m) {
  // The tree is refreshed only when the rename reports success.
  if (::RenameGroup(m.GroupID, m.NewGroupName)) RefreshContactTree();
}

void TfrmSubContactList::SetGroup(const TSetGroup& m) {
  // Only that contact's rows are refreshed, under the name SetContactGroupID returns rather than
  // the message's name. Nothing is refreshed when it returns none.
  if (std::optional<std::string> stored = SetContactGroupID(m.UserName, m.GroupID)) RefreshContact(*stored);
}
