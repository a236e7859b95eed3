/*
 * Keeps a list's items in ascending byte order and reports the user's actions on them. The model
 * owns the items and wraps each change in Qt's begin and end calls, which keep the view's rows and
 * selection in step. The list box raises programmatic_ around its own changes, and the selection
 * handler stays silent while it is set.
 */
#include "dialog/qt/sorted_list_box.h"

#include <QKeyEvent>

#include <algorithm>

#include "dialog/control_ids.h"
#include "dialog/qt/qt_text.h"

namespace zentrik::qt {

namespace {

/// Sets a flag for as long as it lives.
class FlagGuard {
public:
  // The old value is restored rather than false, so an inner guard does not end an outer one
  // early.
  explicit FlagGuard(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = old_; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

private:
  bool& flag_;
  bool old_;
};

}  // namespace

// A valid parent is an item, and items of a flat list have no children.
int SortedListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant SortedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(items_.size())) return {};
  if (role != Qt::DisplayRole) return {};
  const std::string& item = items_[static_cast<std::size_t>(index.row())];
  // The note is asked for only for the rows being drawn, so a long list costs nothing more.
  const std::string note = note_for ? note_for(item) : std::string();
  // The note exists only in the displayed text: "00401000" with note "main" shows as "00401000
  // main", while text() still returns "00401000".
  return note.empty() ? from_latin1(item)
                      : from_latin1(item) + QStringLiteral("  ") + from_latin1(note);
}

void SortedListModel::clear() {
  beginResetModel();
  items_.clear();
  endResetModel();
}

int SortedListModel::add(std::string_view item) {
  // Byte order: for the fixed-width upper-case hex items this is ascending address order.
  const auto at = std::upper_bound(items_.begin(), items_.end(), item,
                                   [](std::string_view a, const std::string& b) { return a < b; });
  // Adding "0040" to "0040", "0050" gives row 1, after its equal. The row is needed before the
  // insertion, because Qt must be told of it first.
  const int row = static_cast<int>(at - items_.begin());
  beginInsertRows(QModelIndex(), row, row);
  items_.insert(at, std::string(item));
  endInsertRows();
  return row;
}

void SortedListModel::remove(int row) {
  // The -1 that selection() returns for no selection is ignored here.
  if (row < 0 || row >= static_cast<int>(items_.size())) return;
  beginRemoveRows(QModelIndex(), row, row);
  items_.erase(items_.begin() + row);
  endRemoveRows();
}

void SortedListModel::fill(std::vector<std::string> items) {
  // This is the same byte order that add() relies on for its binary search.
  std::stable_sort(items.begin(), items.end());
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

SortedListBox::SortedListBox(QWidget* parent)
    : QListView(parent), model_(new SortedListModel(this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Every row has the same height: the view then lays out a huge list without measuring each item.
  setUniformItemSizes(true);
  // Must follow setModel, which installs the selection model connected to here.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!programmatic_ && on_notify) on_notify(NOTIFY_SELCHANGE);
  });
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
    if (on_notify) on_notify(NOTIFY_DBLCLK);
  });
}

std::string SortedListBox::text(int row) const {
  if (row < 0 || row >= count()) return {};
  return items()[static_cast<std::size_t>(row)];
}

int SortedListBox::selection() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.first().row();
}

void SortedListBox::select(int row) {
  FlagGuard guard(programmatic_);
  if (row < 0 || row >= count()) {
    selectionModel()->clearSelection();
    // Clearing the selection leaves the current index in place, so it is reset separately.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return;
  }
  const QModelIndex index = model_->index(row);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
}

void SortedListBox::clear() {
  FlagGuard guard(programmatic_);
  model_->clear();
}

void SortedListBox::add(std::string_view item) {
  // The selection stays with its item: with row 3 selected, an insertion at row 1 makes
  // selection() return 4.
  FlagGuard guard(programmatic_);
  model_->add(item);
}

void SortedListBox::remove(int row) {
  // Removing the selected row makes Qt change the selection, which must not be reported as the
  // user's doing.
  FlagGuard guard(programmatic_);
  model_->remove(row);
}

void SortedListBox::fill(std::vector<std::string> items) {
  FlagGuard guard(programmatic_);
  model_->fill(std::move(items));
}

void SortedListBox::keyPressEvent(QKeyEvent* event) {
  // The modifier test also excludes the keypad's Delete, which carries KeypadModifier.
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && on_delete_key) {
    on_delete_key();
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace zentrik::qt
