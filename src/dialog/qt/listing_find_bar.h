// The listing pane's find bar: a small field over the pane's top right corner that takes a text
// to find (Enter finds the next row, Shift+Enter the previous one) or an address to go to
// (Enter goes there and closes the bar). Escape closes it and gives the focus back to the rows.
#pragma once

#include <QFrame>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;

namespace zentrik::qt {

class ListingFindBar final : public QFrame {
  Q_OBJECT

public:
  enum class Mode { Find, GoTo };

  explicit ListingFindBar(QWidget* parent);

  /// Shows the bar in `mode` with the focus in its field, the field's text selected.
  void open(Mode mode);
  Mode mode() const { return mode_; }
  QLineEdit* field() const { return field_; }
  /// The field's text as Latin-1.
  std::string text() const;

  /// Enter in the field: the text and whether Shift was held.
  std::function<void(Mode mode, const std::string& text, bool shift)> on_enter;
  /// The bar closed (Escape, or the address was found).
  std::function<void()> on_close;

  void close_bar();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QLabel* label_;
  QLineEdit* field_;
  Mode mode_ = Mode::Find;
  /// What each mode's field held when the bar last closed in it.
  QString find_text_, go_to_text_;
};

}  // namespace zentrik::qt
