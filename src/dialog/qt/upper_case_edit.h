// One-line edit fields of the dialogs.
#pragma once

#include <QLineEdit>

namespace zentrik::qt {

/// A one-line edit; `upper_case` turns what the user types or pastes into capitals. Text the
/// program sets stays as it is ("Invalid" in a start field): a validator would also change that,
/// so the capitals are made only from the user's own edits.
inline QLineEdit* make_line_edit(QWidget* parent, bool upper_case) {
  auto* edit = new QLineEdit(parent);
  if (upper_case) {
    // Connected first, so that whoever else listens to the edit reads the capitals already.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
      const QString upper = text.toUpper();
      if (upper == text) return;
      const int cursor = edit->cursorPosition();
      edit->setText(upper);
      edit->setCursorPosition(cursor);
    });
  }
  return edit;
}

}  // namespace zentrik::qt
