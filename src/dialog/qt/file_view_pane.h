// The listing pane (control 1016): a read-only text that holds exactly the rows the file view
// put in (at most 17), beside a scroll bar that counts listing rows. The scroll bar's arrows, page
// areas, thumb, the mouse wheel and the keys Up, Down, PgUp, PgDn, Ctrl+Home and Ctrl+End are
// turned into scroll codes for the file view, which decides the new top row and puts the rows in.
#pragma once

#include <QFrame>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QPlainTextEdit;
class QScrollBar;

namespace zentrik::qt {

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

  QPlainTextEdit* rows() const { return rows_; }
  QScrollBar* scroll_bar() const { return bar_; }

  /// Called with a scroll code (0 line up .. 7 bottom) and, for the thumb codes, the thumb's
  /// position.
  std::function<void(int code, std::uint32_t thumb)> on_scroll;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  void bar_action(int action);
  bool handle_key(QKeyEvent* event);
  void handle_wheel(QWheelEvent* event);
  void scroll(int code, std::uint32_t thumb = 0);

  QPlainTextEdit* rows_;
  QScrollBar* bar_;
  std::string text_;
  /// Wheel rotation not yet turned into line steps (high-resolution wheels send small deltas).
  int wheel_rest_ = 0;
};

}  // namespace zentrik::qt
