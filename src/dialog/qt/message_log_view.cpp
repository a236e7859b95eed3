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
