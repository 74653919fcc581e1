// The contact tree as a Qt item model over the three directory lists: headers (online/offline,
// departments or groups, or one header of search hits) with the contacts below them.
//
// The model holds copies of the records, never pointers into the lists; the main window tells
// it which user changed (RefreshContact) and it moves, inserts or removes that one row and
// updates the counts of the headers involved, so a presence change costs one row, not a rebuild,
// and the view keeps its selection and scroll position. Sort mode, group changes and the search
// text rebuild the whole tree (Rebuild).
//
// Which headers are expanded and which node is selected are kept here as text keys ("ONF#Online",
// "DEP#<department>", "GRP#<group>", "CNT#<user>"), so they survive rebuilds, searches and - as
// the ExpandedNodes option - sessions. The view reports its expand and collapse to the model and
// applies IsExpanded after every reset and header insertion.
#pragma once

#include <QAbstractItemModel>
#include <memory>
#include <string>
#include <vector>

#include "uContactLists.h"

// Grouping (option General/SortContactsBy).
inline constexpr int scByStatus = 0;
inline constexpr int scByDepartment = 1;
inline constexpr int scByGroup = 2;
// Contact captions (option General/ViewContactsBy).
inline constexpr int vcUserName = 0;
inline constexpr int vcFullName = 1;
inline constexpr int vcFullNameDepartment = 2;
inline constexpr int vcFullNameJobTitle = 3;

// Name of the header of contacts in no group.
inline constexpr const char* OtherContactsGroupName = "Other Contacts";

// A contact's caption in the tree for the given ViewContactsBy mode (status message appended).
std::string ContactCaption(const TContactRecord& contact, int viewContactsBy);
// The tree-state key of a node; empty for the search header.
std::string TreeNodeKey(uint8_t kind, const std::string& name);

// Comma text as the options store keeps lists: items separated by commas, an item holding a
// blank, comma or double quote enclosed in double quotes with inner quotes doubled.
std::string ToCommaText(const std::vector<std::string>& items);
// Reads comma text back; outside quotes both commas and blanks separate items.
std::vector<std::string> FromCommaText(std::string_view text);

class TContactTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Roles {
    KindRole = Qt::UserRole + 1,  // node kind (nkSearchResults .. nkContact)
    KeyRole,                      // tree-state key (QString)
    UserNameRole,                 // contacts: the user name (QString)
    StatusRole,                   // contacts: presence number
    ImageIndexRole,               // image of StatusImages: contacts their status, headers 4/5
    IsHeaderRole,                 // bool
    GroupIDRole,                  // group headers: the group's id (0 for contacts in no group)
  };

  explicit TContactTreeModel(QObject* parent = nullptr);
  ~TContactTreeModel() override;

  // ---- Settings; each rebuilds when it changes what the tree holds ----
  void SetSortContactsBy(int mode);
  int SortContactsBy() const { return sortBy_; }
  void SetViewContactsBy(int mode);  // captions only: no rebuild
  int ViewContactsBy() const { return viewBy_; }
  // Trimmed search text; not empty shows the search view.
  void SetSearchText(const std::string& text);
  const std::string& SearchText() const { return search_; }
  bool IsSearching() const { return !search_.empty(); }

  // ---- Updates from the lists ----
  // Builds the whole tree again from the three lists.
  void Rebuild();
  // The contact of that name was added, changed, or removed from ContactList: put its one row
  // where it now belongs (or take it out).
  void RefreshContact(const std::string& userName);

  // ---- Tree state ----
  // Expanded header keys as comma text (the ExpandedNodes option); headers not in the tree
  // right now keep their state.
  std::string ExpandedNodes() const { return ToCommaText(expanded_); }
  void SetExpandedNodes(const std::string& commaText);
  void SetExpanded(const QModelIndex& index, bool expanded);
  bool IsExpanded(const QModelIndex& index) const;
  const std::string& SelectedKey() const { return selected_; }
  void SetSelectedKey(const std::string& key) { selected_ = key; }
  // The index of the node with that key (case-insensitive), or an invalid index.
  QModelIndex IndexOfKey(const std::string& key) const;
  QModelIndex IndexOfContact(const std::string& userName) const;

  // ---- Reading ----
  std::string UserNameAt(const QModelIndex& index) const;  // empty for headers
  uint8_t KindAt(const QModelIndex& index) const;
  std::string CaptionAt(const QModelIndex& index) const;

  // QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Header {
    uint8_t Kind = nkOnline;
    std::string Name;  // caption text / department / group name
    int32_t GroupID = 0;
    std::vector<TContactRecord> Contacts;  // sorted; copies without pictures
  };

  static bool ContactLess(const TContactRecord& a, const TContactRecord& b);
  static bool HeaderLess(const Header& a, const Header& b);
  std::string HeaderKey(const Header& h) const;
  std::string HeaderCaption(const Header& h) const;
  bool Matches(const TContactRecord& c) const;
  // Where the contact belongs: the index of its header in headers_ (or -1 when it is not
  // shown); for the department view a missing header is reported by NeedDepartment.
  int TargetHeader(const TContactRecord& c, bool& needDepartment) const;
  int HeaderRow(const Header* h) const;
  int InsertHeaderSorted(std::unique_ptr<Header> h);
  void RemoveHeaderIfEmpty(int row);
  void HeaderCountChanged(int row);
  QModelIndex HeaderIndex(int row) const { return createIndex(row, 0, nullptr); }
  // Header and row of the contact currently shown, or {-1, -1}.
  std::pair<int, int> Locate(const std::string& userName) const;

  std::vector<std::unique_ptr<Header>> headers_;
  int sortBy_ = scByStatus;
  int viewBy_ = vcFullNameJobTitle;
  std::string search_;       // trimmed as typed
  std::string searchLower_;  // lower-cased for matching
  std::vector<std::string> expanded_;
  std::string selected_;
};
