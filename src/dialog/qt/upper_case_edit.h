// One-line edit fields of the dialogs.
#pragma once

#include <QLineEdit>
#include <QValidator>

namespace zentrik::qt {

/// Turns what the user types or pastes into capitals; text the program sets stays as it is.
class UpperCaseValidator final : public QValidator {
  Q_OBJECT

public:
  using QValidator::QValidator;
  State validate(QString& input, int& position) const override {
    (void)position;
    input = input.toUpper();
    return Acceptable;
  }
};

/// A one-line edit; `upper_case` makes typed letters capitals.
inline QLineEdit* make_line_edit(QWidget* parent, bool upper_case) {
  auto* edit = new QLineEdit(parent);
  if (upper_case) edit->setValidator(new UpperCaseValidator(edit));
  return edit;
}

}  // namespace zentrik::qt
