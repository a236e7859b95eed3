// The listing pane (control 1016): a read-only text that holds exactly the rows the file view
// put in (at most 17), beside a scroll bar that counts listing rows. The scroll bar's arrows, page
// areas, thumb, the mouse wheel and the keys Up, Down, PgUp, PgDn, Ctrl+Home and Ctrl+End are
// turned into scroll codes for the file view, which decides the new top row and puts the rows in.
// The pane also finds its way in the listing: the row the file view marks is highlighted; Ctrl+F
// and Ctrl+G open the find bar, F3 and Shift+F3 find again; a double click or Enter on an address
// follows it, Alt+Left and Alt+Right go back and forward; Ctrl+B shows the address column;
// Ctrl+A selects the whole listing, which Ctrl+C then copies. The same actions are in the rows'
// context menu, each with its key. A horizontal bar (Shift+wheel) spans the widest row of the
// whole listing when it is wider than the pane; a click on a row reports it.
#pragma once

#include <QFrame>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QPlainTextEdit;
class QScrollBar;

namespace zentrik::qt {

class ListingFindBar;

class FileViewPane final : public QFrame {
  Q_OBJECT

public:
  explicit FileViewPane(QWidget* parent = nullptr);

  /// The rows as the file view produced them (CR LF line ends).
  const std::string& text() const { return text_; }
  void set_text(std::string_view text);
  /// Range 0..row_count and the thumb at `position`; reports no scroll of its own.
  void set_scroll(long long row_count, long long position);
  /// Applies a font to the rows, with tab stops every eight characters.
  void set_rows_font(const QFont& font);
  /// The listing's widest row in columns: the horizontal bar's range, shown only when the rows
  /// do not fit the pane's width.
  void set_width(std::uint32_t columns);

  QPlainTextEdit* rows() const { return rows_; }
  QScrollBar* scroll_bar() const { return bar_; }
  QScrollBar* horizontal_bar() const { return hbar_; }
  /// The find bar, made when Ctrl+F or Ctrl+G first opens it; nullptr before.
  ListingFindBar* find_bar() const { return find_bar_; }

  /// Highlights row `pane_row` of the rows in the pane across the pane's width; -1 for none.
  void mark_row(int pane_row);
  int marked_row() const { return marked_row_; }
  /// True after Select All until the selection changes: Copy then takes the whole listing.
  bool whole_listing_selected() const { return whole_selected_; }

  /// The pane's actions: find, find next, find previous, go to, follow, back, forward, the
  /// address column (checkable), select all, copy.
  QAction* find_action() const { return find_; }
  QAction* find_next_action() const { return find_next_; }
  QAction* find_previous_action() const { return find_previous_; }
  QAction* go_to_action() const { return go_to_; }
  QAction* back_action() const { return back_; }
  QAction* forward_action() const { return forward_; }
  QAction* addresses_action() const { return addresses_; }

  /// Called with a scroll code (0 line up .. 7 bottom) and, for the thumb codes, the thumb's
  /// position.
  std::function<void(int code, std::uint32_t thumb)> on_scroll;
  /// The address under character `column` of pane row `pane_row` is to be followed.
  std::function<void(int pane_row, int column)> on_follow;
  /// Find `text`, downwards when `forward`.
  std::function<void(const std::string& text, bool forward)> on_find;
  /// Go to the address `text`; true when the view went there.
  std::function<bool(const std::string& text)> on_go_to;
  std::function<void()> on_back;
  std::function<void()> on_forward;
  /// The address column was switched on or off.
  std::function<void(bool shown)> on_show_addresses;
  /// The whole listing's text for Copy after Select All; nothing copies nothing.
  std::function<std::optional<std::string>()> on_copy_all;
  /// Pane row `pane_row` was clicked.
  std::function<void(int pane_row)> on_click;
  /// The horizontal bar came or went: the rows have another height.
  std::function<void()> on_rows_resized;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  void bar_action(int action);
  bool handle_key(QKeyEvent* event);
  void handle_wheel(QWheelEvent* event);
  void scroll(int code, std::uint32_t thumb = 0);
  /// An action of the pane and its menu; `shown` is a key the rows handle themselves, named in
  /// the menu only.
  QAction* add_action(const char* text, const QKeySequence& key, const std::function<void()>& run,
                      const QKeySequence& shown = QKeySequence());
  void update_width();
  void find_again(bool forward);
  /// Follows the address at the text cursor (Enter) or at `position` of the viewport.
  void follow_cursor();
  void select_whole_listing();
  void copy();
  /// Opens the find bar for a text to find, or for an address when `go_to`.
  void open_find_bar(bool go_to);
  void place_find_bar();
  void resizeEvent(QResizeEvent* event) override;

  QPlainTextEdit* rows_;
  QScrollBar* bar_;
  /// The horizontal bar over the whole listing's width.
  QScrollBar* hbar_;
  std::uint32_t columns_ = 0;
  /// The rows are being replaced: their own bar's moves are not the user's.
  bool replacing_text_ = false;
  std::string text_;
  /// Wheel rotation not yet turned into line steps (high-resolution wheels send small deltas).
  int wheel_rest_ = 0;
  ListingFindBar* find_bar_ = nullptr;
  int marked_row_ = -1;
  bool whole_selected_ = false;
  /// The text last searched for, which F3 finds again.
  std::string last_find_;
  QAction* find_ = nullptr;
  QAction* find_next_ = nullptr;
  QAction* find_previous_ = nullptr;
  QAction* go_to_ = nullptr;
  QAction* back_ = nullptr;
  QAction* forward_ = nullptr;
  QAction* addresses_ = nullptr;
};

}  // namespace zentrik::qt
