/*
 * Lays out a small fixed-size modal prompt in dialog units and returns the typed address as text,
 * without checking it. OK stores the text before closing, while the other ways out leave the
 * result unset, so the caller can tell an empty entry from a cancelled prompt.
 */
#include "dialog/qt/endpoint_prompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialog/control_ids.h"
#include "dialog/qt/dialog_units.h"
#include "dialog/qt/qt_text.h"
#include "dialog/qt/upper_case_edit.h"

namespace zentrik::qt {

EndpointPrompt::EndpointPrompt(QWidget* owner, const QFont& font)
    : QDialog(owner),
      edit_(make_line_edit(this, true)),
      ok_(new QPushButton(QStringLiteral("OK"), this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
  setObjectName(QStringLiteral("102"));
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setFont(font);
  const DialogUnits units = DialogUnits::from_font(font);
  // With base units of 6 by 13 pixels this gives 186 * 6 / 4 = 279 wide and 46 * 13 / 8 = 74.75,
  // rounded to 75, high.
  setFixedSize(units.x(186), units.y(46));

  auto* label = new QLabel(QStringLiteral("Enter virtual address:"), this);
  label->setGeometry(units.rect(7, 7, 97, 9));
  edit_->setObjectName(QString::number(IDC_ENDPOINT_EDIT));
  edit_->setGeometry(units.rect(7, 19, 110, 14));
  ok_->setObjectName(QStringLiteral("1"));
  ok_->setGeometry(units.rect(129, 7, 50, 14));
  ok_->setDefault(true);
  cancel_->setObjectName(QStringLiteral("2"));
  cancel_->setGeometry(units.rect(129, 25, 50, 14));
  // Keeps OK the default button even while Cancel has the focus.
  cancel_->setAutoDefault(false);

  connect(ok_, &QPushButton::clicked, this, [this] {
    result_ = to_latin1(edit_->text());
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  edit_->setFocus();
}

std::optional<std::string> EndpointPrompt::ask(QWidget* owner, const QFont& font,
                                               std::string_view text) {
  EndpointPrompt prompt(owner, font);
  prompt.edit()->setText(from_latin1(text));
  prompt.edit()->selectAll();
  // Blocks until the prompt closes; its return code is not needed because result_ is set only by
  // OK.
  prompt.exec();
  return prompt.result_text();
}

}  // namespace zentrik::qt
