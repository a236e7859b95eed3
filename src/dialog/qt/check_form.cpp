/*
 * Builds the form's widgets and turns its fields into a check request. A run packs the fields with
 * values(), hands them to on_run and keeps the returned findings in shown_, from which the list is
 * filled in the same order. A row number in the list is therefore also an index into shown_, which
 * go_to() relies on to hand the right finding to on_go_to. Both callbacks are set from outside,
 * and until then running and going to a row do nothing.
 */
#include "dialog/qt/check_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/messages.h"
#include "dialog/qt/qt_text.h"

namespace zentrik::qt {

CheckForm::CheckForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("check-form"));
  setWindowTitle(QString::fromLatin1(msg::kCheckFormTitle));
  setModal(false);

  convention_ = new QComboBox(this);
  for (const char* name : {"cdecl", "stdcall", "fastcall", "thiscall"}) {
    convention_->addItem(QString::fromLatin1(name));
  }
  arguments_ = new QLineEdit(this);
  arguments_->setPlaceholderText(QStringLiteral("int:5 str:hello wstr:hi buf:100 hex:DEADBEEF"));
  import_results_ = new QLineEdit(this);
  import_results_->setPlaceholderText(QStringLiteral("GetModuleFileNameA=7"));
  adopt_ = new QCheckBox(QString::fromLatin1(msg::kCheckFormAdopt), this);
  run_button_ = new QPushButton(QString::fromLatin1(msg::kCheckFormRun), this);
  // Enter in the arguments field already calls run() through returnPressed; as an auto-default
  // button, Run would be clicked by the same key press and the check would run twice.
  run_button_->setAutoDefault(false);
  auto* close = new QPushButton(QString::fromLatin1(msg::kCheckFormClose), this);
  close->setAutoDefault(false);
  findings_ = new QListWidget(this);
  status_ = new QLabel(this);

  auto* form = new QFormLayout;
  form->addRow(QString::fromLatin1(msg::kCheckFormConvention), convention_);
  form->addRow(QString::fromLatin1(msg::kCheckFormArguments), arguments_);
  form->addRow(QString::fromLatin1(msg::kCheckFormImports), import_results_);
  form->addRow(QString(), adopt_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status_, 1);
  buttons->addWidget(run_button_);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(findings_, 1);
  resize(460, 320);

  connect(run_button_, &QPushButton::clicked, this, [this] { run(); });
  connect(arguments_, &QLineEdit::returnPressed, this, [this] { run(); });
  // Closing only hides the form, so its fields and findings are still there when it is shown
  // again.
  connect(close, &QPushButton::clicked, this, &QDialog::hide);
  connect(findings_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { go_to(findings_->row(item)); });
  connect(findings_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { go_to(findings_->row(item)); });
}

CheckFormValues CheckForm::values() const {
  CheckFormValues v;
  v.convention = to_latin1(convention_->currentText());
  // Text arguments are UTF-8, as on the command line.
  const QByteArray arguments = arguments_->text().toUtf8();
  // The length is in bytes, not characters: "str:é" has five characters but gives six bytes.
  v.arguments.assign(arguments.constData(), static_cast<std::size_t>(arguments.size()));
  v.import_results = to_latin1(import_results_->text());
  v.adopt = adopt_->isChecked();
  return v;
}

void CheckForm::run() {
  if (!on_run) return;
  const CheckOutcome outcome = on_run(values());
  findings_->clear();
  // Replaced together with the list's rows, so that no row is left pointing at a finding of an
  // earlier run.
  shown_ = outcome.findings;
  for (const CheckFinding& finding : shown_) findings_->addItem(from_latin1(finding.text));
  // Tested first, so a check that did not run is never reported as lacking nothing.
  if (!outcome.ran) {
    status_->setText(QString::fromLatin1(msg::kCheckFormDidNotRun));
  } else if (!outcome.lacking) {
    status_->setText(QString::fromLatin1(msg::kCheckFormNothingLacking));
  } else {
    status_->setText(QString::fromLatin1(msg::kCheckFormLacking));
  }
}

void CheckForm::go_to(int row) {
  // QListWidget::row gives -1 for an item it does not hold; the sign is tested before the cast,
  // which would turn -1 into a huge index.
  if (row < 0 || static_cast<std::size_t>(row) >= shown_.size() || !on_go_to) return;
  on_go_to(shown_[static_cast<std::size_t>(row)]);
}

}  // namespace zentrik::qt
