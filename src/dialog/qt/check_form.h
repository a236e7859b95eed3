// The Check form: a small window beside the main dialog with the calling convention, the
// arguments, the results of imported functions and Adopt; Run checks the routine the listing
// starts with (the report goes to the main dialog's log) and lists the untraced code that ran and
// the reads and writes outside the rip. A double click on a row goes to its instruction in the
// listing.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "dialog/check_command.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace zentrik::qt {

class CheckForm final : public QDialog {
  Q_OBJECT

public:
  explicit CheckForm(QWidget* parent = nullptr);

  /// Runs the check with the form's values (through the main dialog, one command at a time).
  std::function<CheckOutcome(const CheckFormValues&)> on_run;
  /// Goes to a finding's instruction.
  std::function<void(const CheckFinding&)> on_go_to;

  /// What the fields hold.
  CheckFormValues values() const;
  /// Run: the check, then the list of its findings.
  void run();
  /// A double click on row `row` of the list.
  void go_to(int row);

  QComboBox* convention() const { return convention_; }
  QLineEdit* arguments() const { return arguments_; }
  QLineEdit* import_results() const { return import_results_; }
  QCheckBox* adopt() const { return adopt_; }
  QPushButton* run_button() const { return run_button_; }
  QListWidget* findings() const { return findings_; }
  QLabel* status() const { return status_; }

private:
  QComboBox* convention_;
  QLineEdit* arguments_;
  QLineEdit* import_results_;
  QCheckBox* adopt_;
  QPushButton* run_button_;
  QListWidget* findings_;
  QLabel* status_;
  std::vector<CheckFinding> shown_;
};

}  // namespace zentrik::qt
