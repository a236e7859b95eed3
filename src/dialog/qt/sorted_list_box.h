// A list box that keeps its items sorted as text, duplicates kept, and reports the user's
// selection changes and double clicks. The items live in a plain vector behind a list model, so
// a fill of a hundred thousand items is one sort and one model reset.
#pragma once

#include <QAbstractListModel>
#include <QListView>

#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace zentrik::qt {

class SortedListModel final : public QAbstractListModel {
  Q_OBJECT

public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  /// The items in their order, as 8-bit text.
  const std::vector<std::string>& items() const { return items_; }
  void clear();
  /// Inserts after every item that sorts equal or lower; returns the new item's row.
  int add(std::string_view item);
  void remove(int row);
  void fill(std::vector<std::string> items);

  /// A text shown after an item (the item itself stays what the commands read); none when unset.
  std::function<std::string(const std::string& item)> note_for;

private:
  std::vector<std::string> items_;
};

class SortedListBox final : public QListView {
  Q_OBJECT

public:
  explicit SortedListBox(QWidget* parent = nullptr);

  const std::vector<std::string>& items() const { return model_->items(); }
  int count() const { return static_cast<int>(items().size()); }
  /// The text of item `row`, or "" for a row that does not exist.
  std::string text(int row) const;
  /// The selected row, or -1.
  int selection() const;
  /// Selects `row` (any other value selects nothing). Not reported as a user's change.
  void select(int row);
  void clear();
  void add(std::string_view item);
  void remove(int row);
  void fill(std::vector<std::string> items);

  /// Called with 1 when the user changes the selection and with 2 on a double click.
  std::function<void(int code)> on_notify;
  /// Shows `note(item)` after each item, asked for again whenever the list is drawn.
  void set_note(std::function<std::string(const std::string& item)> note) {
    model_->note_for = std::move(note);
  }

  /// Called when the Delete key is pressed in the list; when unset the key does what the view does.
  std::function<void()> on_delete_key;

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  SortedListModel* model_;
  /// Set while the program changes the items or the selection: those changes are not the user's.
  bool programmatic_ = false;
};

}  // namespace zentrik::qt
