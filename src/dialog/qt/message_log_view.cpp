#include "dialog/qt/message_log_view.h"

#include <QScrollBar>
#include <QTextCursor>

#include "dialog/qt/qt_text.h"

namespace zentrik::qt {

MessageLogView::MessageLogView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setMaximumBlockCount(kLineLimit);
  // Read, selected and walked with the keys (Ctrl+Home, Ctrl+End, PgUp, PgDn) like any text.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // A log that shows its last line keeps showing it when its lines are laid out anew (the
  // window resized): the range grows below a value that stayed.
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this,
          [this, bar](int value) { at_end_ = value >= bar->maximum(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (at_end_) bar->setValue(maximum);
  });
}

void MessageLogView::append_text(std::string_view text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(display_text(text));
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

std::string MessageLogView::log_text() const { return crlf_text(toPlainText()); }

}  // namespace zentrik::qt
