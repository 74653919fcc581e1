/*
 * Presents the contact lists as a two-level Qt tree. The top rows are headers (Online/Offline,
 * departments, groups, or a single search-results header), and each holds sorted copies of its
 * contact records without pictures. Header indexes carry no internal pointer, while a contact
 * index points to its owning Header. Headers live in unique_ptrs, so these pointers survive
 * reordering of headers_. Rebuild resets the whole tree from the global lists; RefreshContact
 * moves, inserts or removes a single row after a change. Expanded state is kept as header keys,
 * not rows, so it survives rebuilds.
 */
#include "uContactTreeModel.h"

#include <algorithm>
#include <unordered_map>

#include "common/uFields.h"
#include "uConstants.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Lower case for matching the search text: every letter Qt knows, not ASCII only, so that a
// search for "émile" finds "Émile".
std::string FoldedText(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// Keys are compared with ASCII case folded.
bool KeyIn(const std::vector<std::string>& keys, std::string_view key) {
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return SameUserName(k, key); });
}

}  // namespace

// ---- Free helpers ----

std::string ContactCaption(const TContactRecord& c, int viewContactsBy) {
  // Without first and last names the user name stands in. For vcFullNameJobTitle, first name
  // "Ann", a blank job title and status message "lunch" give "Ann (n/a) - lunch". An unknown mode
  // shows the user name.
  std::string full = FullNameOf(c.FirstName, c.LastName);
  if (full.empty()) full = c.UserName;
  // The blank test trims, but a non-blank job title is shown as stored.
  std::string job = TrimText(c.JobTitle).empty() ? std::string(msgNotAvailable) : c.JobTitle;
  std::string caption;
  switch (viewContactsBy) {
    case vcFullName: caption = full; break;
    case vcFullNameDepartment: caption = full + " (" + c.Department + ")"; break;
    case vcFullNameJobTitle: caption = full + " (" + job + ")"; break;
    default: caption = c.UserName; break;
  }
  if (!c.StatusMessage.empty()) caption += " - " + c.StatusMessage;
  return caption;
}

// Online and Offline share the "ONF#" prefix, so their keys are "ONF#Online" and "ONF#Offline".
// Search results and unknown kinds get an empty key.
std::string TreeNodeKey(uint8_t kind, const std::string& name) {
  switch (kind) {
    case nkOnline:
    case nkOffline: return "ONF#" + name;
    case nkDepartment: return "DEP#" + name;
    case nkGroup: return "GRP#" + name;
    case nkContact: return "CNT#" + name;
    default: return "";
  }
}

std::string ToCommaText(const std::vector<std::string>& items) {
  // A single empty item is written as "" so that it reads back as one item. FromCommaText of an
  // empty text gives none.
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& s = items[i];
    // Items containing a blank, control character, quote or comma are quoted, with inner quotes
    // doubled: ab"c becomes "ab""c". An empty item among others is written as nothing between
    // commas.
    bool quote = std::any_of(s.begin(), s.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
    });
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Blanks (bytes up to ' ') around items are skipped. An unquoted item ends at a blank or comma,
// and a quoted item ends at a lone quote, with "" read as one quote. For example, a, "b c" gives
// ["a", "b c"].
std::vector<std::string> FromCommaText(std::string_view text) {
  std::vector<std::string> items;
  size_t p = 0;
  const auto blank = [&](size_t i) { return i < text.size() && static_cast<unsigned char>(text[i]) <= ' '; };
  while (blank(p)) ++p;
  while (p < text.size()) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < text.size()) {
        if (text[p] == '"') {
          if (p + 1 < text.size() && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      size_t start = p;
      while (p < text.size() && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    while (blank(p)) ++p;
    if (p < text.size() && text[p] == ',') {
      // A comma at the very end adds an empty item: "a," gives ["a", ""].
      if (p + 1 == text.size()) items.emplace_back();
      do ++p;
      while (blank(p));
    }
  }
  return items;
}

// ---- The model ----

TContactTreeModel::TContactTreeModel(QObject* parent) : QAbstractItemModel(parent) {}
TContactTreeModel::~TContactTreeModel() = default;

// Online contacts come first, then contacts ordered by folded name, with bytes breaking ties. The
// order is strict, so sorting and lower_bound give a single position. For example, "ann" (online)
// precedes "Bob" (online), which precedes "adam" (offline).
bool TContactTreeModel::ContactLess(const TContactRecord& a, const TContactRecord& b) {
  const bool aOnline = a.Status != 0, bOnline = b.Status != 0;
  if (aOnline != bOnline) return aOnline;
  int c = CompareFolded(a.UserName, b.UserName);
  if (c != 0) return c < 0;
  return a.UserName < b.UserName;
}

bool TContactTreeModel::HeaderLess(const Header& a, const Header& b) {
  // Kind numbers order the headers, so Online comes before Offline. Headers of the status and
  // search kinds compare equal, and stable sorting keeps their build order.
  if (a.Kind != b.Kind) return a.Kind < b.Kind;
  if (a.Kind == nkOnline || a.Kind == nkOffline || a.Kind == nkSearchResults) return false;
  int c = CompareFolded(a.Name, b.Name);
  if (c != 0) return c < 0;
  return a.Name < b.Name;
}

std::string TContactTreeModel::HeaderKey(const Header& h) const { return TreeNodeKey(h.Kind, h.Name); }

std::string TContactTreeModel::HeaderCaption(const Header& h) const {
  // For example, "Found (3)" or "Sales (3)".
  const std::string count = std::to_string(h.Contacts.size());
  if (h.Kind == nkSearchResults) return "Found (" + count + ")";
  return h.Name + " (" + count + ")";
}

bool TContactTreeModel::Matches(const TContactRecord& c) const {
  // Each field is folded through Qt's toLower before searching for the folded text. The joined
  // name also catches a search such as "ann smi" that spans first and last name.
  for (const std::string* field : {&c.UserName, &c.FirstName, &c.LastName, &c.Department, &c.JobTitle, &c.Email})
    if (FoldedText(*field).find(searchLower_) != std::string::npos) return true;
  return FoldedText(c.FirstName + " " + c.LastName).find(searchLower_) != std::string::npos;
}

void TContactTreeModel::SetSortContactsBy(int mode) {
  if (mode == sortBy_) return;
  sortBy_ = mode;
  Rebuild();
}

// Only contact captions change, so each header's rows are reported as changed instead of resetting
// the model.
void TContactTreeModel::SetViewContactsBy(int mode) {
  if (mode == viewBy_) return;
  viewBy_ = mode;
  for (size_t h = 0; h < headers_.size(); ++h) {
    int n = static_cast<int>(headers_[h]->Contacts.size());
    if (n == 0) continue;
    QModelIndex parentIndex = HeaderIndex(static_cast<int>(h));
    emit dataChanged(index(0, 0, parentIndex), index(n - 1, 0, parentIndex), {Qt::DisplayRole});
  }
}

void TContactTreeModel::SetSearchText(const std::string& text) {
  std::string trimmed = TrimText(text);
  // A change only in leading or trailing blanks does not rebuild.
  if (trimmed == search_) return;
  search_ = std::move(trimmed);
  searchLower_ = FoldedText(search_);
  Rebuild();
}

// Returns the row of the header the contact belongs in under the current mode, or -1 when it
// should not be shown. needDepartment is set when the contact's department has no header yet, and
// the caller must then create one.
int TContactTreeModel::TargetHeader(const TContactRecord& c, bool& needDepartment) const {
  needDepartment = false;
  auto find = [&](auto pred) -> int {
    for (size_t i = 0; i < headers_.size(); ++i)
      if (pred(*headers_[i])) return static_cast<int>(i);
    return -1;
  };
  if (IsSearching()) return Matches(c) ? find([](const Header& h) { return h.Kind == nkSearchResults; }) : -1;
  switch (sortBy_) {
    case scByStatus: {
      const uint8_t kind = c.Status != 0 ? nkOnline : nkOffline;
      return find([&](const Header& h) { return h.Kind == kind; });
    }
    case scByDepartment: {
      int row = find([&](const Header& h) { return h.Name == c.Department; });
      needDepartment = row < 0;
      return row;
    }
    case scByGroup: {
      int row = find([&](const Header& h) { return h.GroupID == c.GroupID; });
      // A group the list does not know files its contacts with those of no group.
      return row >= 0 ? row : find([](const Header& h) { return h.GroupID == 0; });
    }
    default: return -1;
  }
}

// Resets the whole tree. All headers and copies are rebuilt from the global lists, then pictures
// are dropped from the copies, contacts are sorted within each header, and headers are
// stable-sorted.
void TContactTreeModel::Rebuild() {
  beginResetModel();
  headers_.clear();
  auto add = [&](uint8_t kind, std::string name, int32_t groupId = 0) {
    auto h = std::make_unique<Header>();
    h->Kind = kind;
    h->Name = std::move(name);
    h->GroupID = groupId;
    headers_.push_back(std::move(h));
  };
  if (IsSearching()) {
    add(nkSearchResults, "");
    for (const TContactRecord& c : ContactList)
      if (Matches(c)) headers_[0]->Contacts.push_back(c);
  } else if (sortBy_ == scByStatus) {
    add(nkOnline, "Online");
    add(nkOffline, "Offline");
    // Online is row 0 and Offline row 1 as built. Their kinds keep that order through the final
    // sort.
    for (const TContactRecord& c : ContactList) headers_[c.Status != 0 ? 0 : 1]->Contacts.push_back(c);
  } else if (sortBy_ == scByDepartment) {
    // Departments in list order, then departments that only the contacts name: a contact is
    // never left out of the tree because its department is missing from the list.
    std::unordered_map<std::string, size_t> byName;
    for (const TDepartmentRecord& d : DepartmentList)
      if (!byName.count(d.Name)) {
        byName.emplace(d.Name, headers_.size());
        add(nkDepartment, d.Name);
      }
    for (const TContactRecord& c : ContactList) {
      auto it = byName.find(c.Department);
      if (it == byName.end()) {
        it = byName.emplace(c.Department, headers_.size()).first;
        add(nkDepartment, c.Department);
      }
      headers_[it->second]->Contacts.push_back(c);
    }
    // Listed departments without contacts are dropped. Only department mode removes empty headers.
    std::erase_if(headers_, [](const std::unique_ptr<Header>& h) { return h->Contacts.empty(); });
  } else if (sortBy_ == scByGroup) {
    std::unordered_map<int32_t, size_t> byId;
    for (const TGroupRecord& g : GroupList)
      if (g.GroupID != 0 && !byId.count(g.GroupID)) {
        byId.emplace(g.GroupID, headers_.size());
        add(nkGroup, g.Name, g.GroupID);
      }
    const size_t other = headers_.size();
    add(nkGroup, OtherContactsGroupName, 0);
    for (const TContactRecord& c : ContactList) {
      auto it = byId.find(c.GroupID);
      headers_[it == byId.end() ? other : it->second]->Contacts.push_back(c);
    }
  }
  for (auto& h : headers_) {
    for (TContactRecord& c : h->Contacts) c.Picture.reset();
    std::sort(h->Contacts.begin(), h->Contacts.end(), ContactLess);
  }
  std::stable_sort(headers_.begin(), headers_.end(),
                   [](const std::unique_ptr<Header>& a, const std::unique_ptr<Header>& b) { return HeaderLess(*a, *b); });
  endResetModel();
}

// Returns header and row of the first copy whose name matches with ASCII case folded, or {-1, -1}.
std::pair<int, int> TContactTreeModel::Locate(const std::string& userName) const {
  for (size_t h = 0; h < headers_.size(); ++h) {
    const auto& v = headers_[h]->Contacts;
    for (size_t r = 0; r < v.size(); ++r)
      if (SameUserName(v[r].UserName, userName)) return {static_cast<int>(h), static_cast<int>(r)};
  }
  return {-1, -1};
}

// Header rows shift when headers are inserted or removed, so rows are recomputed from pointers.
int TContactTreeModel::HeaderRow(const Header* h) const {
  for (size_t i = 0; i < headers_.size(); ++i)
    if (headers_[i].get() == h) return static_cast<int>(i);
  return -1;
}

int TContactTreeModel::InsertHeaderSorted(std::unique_ptr<Header> h) {
  // upper_bound places the new header after the headers that compare equal to it.
  auto pos = std::upper_bound(headers_.begin(), headers_.end(), h,
                              [](const std::unique_ptr<Header>& a, const std::unique_ptr<Header>& b) {
                                return HeaderLess(*a, *b);
                              });
  int row = static_cast<int>(pos - headers_.begin());
  beginInsertRows(QModelIndex(), row, row);
  headers_.insert(pos, std::move(h));
  endInsertRows();
  return row;
}

void TContactTreeModel::RemoveHeaderIfEmpty(int row) {
  // Empty headers are removed only in department mode while not searching. Status, group and
  // search headers stay even when empty.
  if (IsSearching() || sortBy_ != scByDepartment || row < 0 || !headers_[static_cast<size_t>(row)]->Contacts.empty())
    return;
  beginRemoveRows(QModelIndex(), row, row);
  headers_.erase(headers_.begin() + row);
  endRemoveRows();
}

void TContactTreeModel::HeaderCountChanged(int row) {
  QModelIndex i = HeaderIndex(row);
  emit dataChanged(i, i, {Qt::DisplayRole});
}

// The record is looked up afresh by name, and the row it is shown in is found separately. Changing
// the contact's values, status, department or group therefore moves, inserts or removes just that
// row.
void TContactTreeModel::RefreshContact(const std::string& userName) {
  std::optional<TContactRecord> record = FindContact(userName);
  auto [fromRow, row] = Locate(userName);
  bool needDepartment = false;
  int toRow = record ? TargetHeader(*record, needDepartment) : -1;

  // A contact that is gone, or that fits no header (for example, it fails the search), loses its
  // row if it has one.
  if (!record || (toRow < 0 && !needDepartment)) {
    if (fromRow < 0) return;
    auto& v = headers_[static_cast<size_t>(fromRow)]->Contacts;
    beginRemoveRows(HeaderIndex(fromRow), row, row);
    v.erase(v.begin() + row);
    endRemoveRows();
    HeaderCountChanged(fromRow);
    RemoveHeaderIfEmpty(fromRow);
    return;
  }

  TContactRecord copy = std::move(*record);
  copy.Picture.reset();
  // The source is kept as a pointer because inserting a new department header below can shift
  // header rows.
  Header* from = fromRow >= 0 ? headers_[static_cast<size_t>(fromRow)].get() : nullptr;
  Header* to = nullptr;
  if (needDepartment) {
    auto h = std::make_unique<Header>();
    h->Kind = nkDepartment;
    h->Name = copy.Department;
    to = h.get();
    InsertHeaderSorted(std::move(h));
  } else {
    to = headers_[static_cast<size_t>(toRow)].get();
  }
  // The target row is read after any insertion so that toIndex is current.
  const QModelIndex toIndex = HeaderIndex(HeaderRow(to));
  auto& dst = to->Contacts;

  if (!from) {
    int pos = static_cast<int>(std::lower_bound(dst.begin(), dst.end(), copy, ContactLess) - dst.begin());
    beginInsertRows(toIndex, pos, pos);
    dst.insert(dst.begin() + pos, std::move(copy));
    endInsertRows();
    HeaderCountChanged(toIndex.row());
    return;
  }

  const QModelIndex fromIndex = HeaderIndex(HeaderRow(from));
  // The row stays in its header but may move within it.
  if (from == to) {
    // Position among the other rows: those that sort before the new values.
    int lower = static_cast<int>(std::lower_bound(dst.begin(), dst.end(), copy, ContactLess) - dst.begin());
    // lower_bound also counts the row being changed when its old values sort before the new ones.
    // One is subtracted so that pos is the slot after that row is taken out. In [a,b,c,d], a
    // changed b that now sorts after c gives lower 3 and pos 2.
    int pos = lower - (ContactLess(dst[static_cast<size_t>(row)], copy) ? 1 : 0);
    if (pos != row) {
      // Qt expects the destination counted before the move, so a move downward passes pos+1 (row 1
      // to pos 2 passes 3).
      beginMoveRows(fromIndex, row, row, toIndex, pos > row ? pos + 1 : pos);
      TContactRecord moving = std::move(dst[static_cast<size_t>(row)]);
      dst.erase(dst.begin() + row);
      dst.insert(dst.begin() + pos, std::move(moving));
      endMoveRows();
    }
    // The moved element still holds the old values; the new ones are written into its final slot.
    dst[static_cast<size_t>(pos)] = std::move(copy);
    QModelIndex changed = index(pos, 0, toIndex);
    emit dataChanged(changed, changed);
    return;
  }

  // Moving across headers. Rows are reread from pointers after the move so the count changes and
  // the removal of an emptied source header use the current rows. The source is removed last
  // because removing it shifts rows.
  int pos = static_cast<int>(std::lower_bound(dst.begin(), dst.end(), copy, ContactLess) - dst.begin());
  beginMoveRows(fromIndex, row, row, toIndex, pos);
  auto& src = from->Contacts;
  src.erase(src.begin() + row);
  dst.insert(dst.begin() + pos, std::move(copy));
  endMoveRows();
  QModelIndex changed = index(pos, 0, HeaderIndex(HeaderRow(to)));
  emit dataChanged(changed, changed);
  HeaderCountChanged(HeaderRow(from));
  HeaderCountChanged(HeaderRow(to));
  RemoveHeaderIfEmpty(HeaderRow(from));
}

// ---- Tree state ----

void TContactTreeModel::SetExpandedNodes(const std::string& commaText) {
  expanded_.clear();
  // Empty keys and keys that repeat with ASCII case folded are dropped. With no roles passed,
  // every header is reported as changed, so views reread the expanded state.
  for (std::string& key : FromCommaText(commaText))
    if (!key.empty() && !KeyIn(expanded_, key)) expanded_.push_back(std::move(key));
  if (!headers_.empty()) emit dataChanged(HeaderIndex(0), HeaderIndex(static_cast<int>(headers_.size()) - 1));
}

void TContactTreeModel::SetExpanded(const QModelIndex& idx, bool expanded) {
  // Only header rows are expanded or collapsed. The search-results header is always expanded and
  // never stored.
  if (!idx.isValid() || idx.internalPointer() != nullptr) return;
  const Header& h = *headers_[static_cast<size_t>(idx.row())];
  if (h.Kind == nkSearchResults) return;
  std::string key = HeaderKey(h);
  const bool present = KeyIn(expanded_, key);
  if (expanded && !present) expanded_.push_back(std::move(key));
  if (!expanded && present) std::erase_if(expanded_, [&](const std::string& k) { return SameUserName(k, key); });
  emit dataChanged(idx, idx, {ImageIndexRole});
}

bool TContactTreeModel::IsExpanded(const QModelIndex& idx) const {
  if (!idx.isValid() || idx.internalPointer() != nullptr) return false;
  const Header& h = *headers_[static_cast<size_t>(idx.row())];
  // Expanded state is read by key, so it follows a header through rebuilds and reordering.
  return h.Kind == nkSearchResults || KeyIn(expanded_, HeaderKey(h));
}

QModelIndex TContactTreeModel::IndexOfKey(const std::string& key) const {
  if (key.empty()) return {};
  // The "CNT#" prefix is matched with ASCII case folded, and the rest is taken as a user name. The
  // bare "CNT#" key falls through to the header search.
  if (key.size() > 4 && SameUserName(std::string_view(key).substr(0, 4), "CNT#")) return IndexOfContact(key.substr(4));
  for (size_t h = 0; h < headers_.size(); ++h)
    if (headers_[h]->Kind != nkSearchResults && SameUserName(HeaderKey(*headers_[h]), key))
      return HeaderIndex(static_cast<int>(h));
  return {};
}

QModelIndex TContactTreeModel::IndexOfContact(const std::string& userName) const {
  auto [h, r] = Locate(userName);
  if (h < 0) return {};
  return createIndex(r, 0, headers_[static_cast<size_t>(h)].get());
}

// ---- Reading ----

std::string TContactTreeModel::UserNameAt(const QModelIndex& idx) const {
  // Header rows give an empty name.
  if (!idx.isValid() || idx.internalPointer() == nullptr) return "";
  const auto* h = static_cast<const Header*>(idx.internalPointer());
  return h->Contacts[static_cast<size_t>(idx.row())].UserName;
}

uint8_t TContactTreeModel::KindAt(const QModelIndex& idx) const {
  // 0xFF lies outside every node kind and marks an invalid index.
  if (!idx.isValid()) return 0xFF;
  if (idx.internalPointer() != nullptr) return nkContact;
  return headers_[static_cast<size_t>(idx.row())]->Kind;
}

std::string TContactTreeModel::CaptionAt(const QModelIndex& idx) const {
  if (!idx.isValid()) return "";
  if (idx.internalPointer() == nullptr) return HeaderCaption(*headers_[static_cast<size_t>(idx.row())]);
  const auto* h = static_cast<const Header*>(idx.internalPointer());
  return ContactCaption(h->Contacts[static_cast<size_t>(idx.row())], viewBy_);
}

QModelIndex TContactTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // Only column 0 exists. A contact index is made with its header as internal pointer, which is
  // how the other methods tell it from a header.
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) {
    if (row >= static_cast<int>(headers_.size())) return {};
    return HeaderIndex(row);
  }
  // Contact rows have no children.
  if (parent.internalPointer() != nullptr) return {};
  Header* h = headers_[static_cast<size_t>(parent.row())].get();
  if (row >= static_cast<int>(h->Contacts.size())) return {};
  return createIndex(row, 0, h);
}

QModelIndex TContactTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalPointer() == nullptr) return {};
  // The parent is found by pointer, so it stays right after headers are reordered.
  int row = HeaderRow(static_cast<const Header*>(child.internalPointer()));
  return row < 0 ? QModelIndex() : HeaderIndex(row);
}

int TContactTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(headers_.size());
  if (parent.internalPointer() != nullptr || parent.column() != 0) return 0;
  return static_cast<int>(headers_[static_cast<size_t>(parent.row())]->Contacts.size());
}

int TContactTreeModel::columnCount(const QModelIndex&) const { return 1; }

Qt::ItemFlags TContactTreeModel::flags(const QModelIndex& idx) const {
  if (!idx.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant TContactTreeModel::data(const QModelIndex& idx, int role) const {
  if (!idx.isValid()) return {};
  const bool header = idx.internalPointer() == nullptr;
  const Header& h = header ? *headers_[static_cast<size_t>(idx.row())] : *static_cast<const Header*>(idx.internalPointer());
  const TContactRecord* c = header ? nullptr : &h.Contacts[static_cast<size_t>(idx.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return Q(header ? HeaderCaption(h) : ContactCaption(*c, viewBy_));
    case KindRole: return static_cast<int>(header ? h.Kind : nkContact);
    case KeyRole: return Q(header ? HeaderKey(h) : TreeNodeKey(nkContact, c->UserName));
    case UserNameRole: return header ? QVariant() : Q(c->UserName);
    case StatusRole: return header ? QVariant() : QVariant(c->Status);
    // Headers give 4 when collapsed and 5 when expanded. Contacts give their status limited to
    // 0–3, so status 7 gives 3.
    case ImageIndexRole: return header ? (IsExpanded(idx) ? 5 : 4) : std::clamp(c->Status, 0, 3);
    case IsHeaderRole: return header;
    // Only group headers carry a group id.
    case GroupIDRole: return header && h.Kind == nkGroup ? QVariant(h.GroupID) : QVariant();
    default: return {};
  }
}
