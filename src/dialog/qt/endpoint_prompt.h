// Dialog 102, the endpoint address prompt: "Enter virtual address:", an upper-case edit (1035),
// OK (1, the default, also Enter) and Cancel (2, also Escape).
#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QPushButton;

namespace zentrik::qt {

class EndpointPrompt final : public QDialog {
  Q_OBJECT

public:
  /// `font` is the main dialog's font: the prompt is laid out in its dialog units.
  EndpointPrompt(QWidget* owner, const QFont& font);

  QLineEdit* edit() const { return edit_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

  /// The text typed when OK ended the prompt, nothing when it was cancelled or closed.
  std::optional<std::string> result_text() const { return result_; }

  /// Runs the prompt modally, owned by `owner`, with `text` in its field, all of it selected.
  static std::optional<std::string> ask(QWidget* owner, const QFont& font,
                                        std::string_view text = {});

private:
  QLineEdit* edit_;
  QPushButton* ok_;
  QPushButton* cancel_;
  std::optional<std::string> result_;
};

}  // namespace zentrik::qt
