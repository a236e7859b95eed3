// The message log (control 1000): read-only text that grows at its end, always scrolled to the
// last line (also after a resize), walked with the keys, and that drops its oldest lines past a
// bound instead of growing without end.
#pragma once

#include <QPlainTextEdit>

#include <string>
#include <string_view>

namespace zentrik::qt {

class MessageLogView final : public QPlainTextEdit {
  Q_OBJECT

public:
  /// Lines the log keeps; older ones are dropped.
  static constexpr int kLineLimit = 100000;

  explicit MessageLogView(QWidget* parent = nullptr);

  /// Appends text with CR LF line ends; text without a line end continues the last line.
  void append_text(std::string_view text);
  /// The whole log with CR LF line ends.
  std::string log_text() const;
  void set_line_limit(int lines) { setMaximumBlockCount(lines); }

private:
  /// The last line is in view (the scroll bar at its end).
  bool at_end_ = true;
};

}  // namespace zentrik::qt
