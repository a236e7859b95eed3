/*
 * Carries out the dialog commands' reads and writes on Qt widgets looked up by numeric id. Control
 * calls go through control() and then a dynamic_cast, so an id that is unknown or belongs to
 * another kind of widget changes nothing and reads as an empty or neutral value. Text crosses as
 * Latin-1, except paths, which use the file system's encoding. Questions and choosers try their
 * hook first and open a modal dialog only when none is set. Log lines and repaint requests end in
 * show_progress, which paints only while set_command_running has marked a command as running.
 */
#include "dialog/qt/qt_port.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStringList>

#include "dialog/control_ids.h"
#include "dialog/qt/endpoint_prompt.h"
#include "dialog/qt/file_view_pane.h"
#include "dialog/qt/message_log_view.h"
#include "dialog/qt/qt_text.h"
#include "dialog/qt/sorted_list_box.h"

namespace zentrik::qt {

namespace {

/// Texts that only the program sets (the input file's name, the data dump) are kept as the bytes
/// it set, so reading them back gives exactly those bytes whatever the widget shows.
const char* const kExactTextProperty = "zentrikExactText";

/// Paths are bytes as the file system names them; widgets show them decoded.
QString from_path(std::string_view path) {
  // The size is passed along because a string_view need not end in a null byte.
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string to_path(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

// Started here so that the timer is valid even before the first set_command_running.
QtPort::QtPort(QWidget* owner) : owner_(owner) { command_time_.start(); }

// Registering an id again replaces the earlier widget. The port takes no ownership.
void QtPort::add_control(int id, QWidget* widget) {
  widget->setObjectName(QString::number(id));
  controls_[id] = widget;
}

// The map holds QPointers, which turn null when their widget is destroyed, so even a registered id
// can give nullptr.
QWidget* QtPort::control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.data();
}

// The order of the tests matters. The log is itself a QPlainTextEdit, so it must be recognised
// before the general branch. The exact bytes come before the widget's text, because a path shown
// decoded may hold characters that to_latin1 would turn into '?'.
std::string QtPort::get_text(int id) {
  QWidget* widget = control(id);
  if (widget == nullptr) return {};
  if (auto* log = dynamic_cast<MessageLogView*>(widget)) return log->log_text();
  if (auto* pane = dynamic_cast<FileViewPane*>(widget)) return pane->text();
  const QVariant exact = widget->property(kExactTextProperty);
  if (exact.isValid()) return exact.toByteArray().toStdString();
  if (auto* edit = dynamic_cast<QLineEdit*>(widget)) return to_latin1(edit->text());
  if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) return crlf_text(text->toPlainText());
  if (auto* button = dynamic_cast<QAbstractButton*>(widget)) return to_latin1(button->text());
  return {};
}

void QtPort::set_text(int id, std::string_view text) {
  QWidget* widget = control(id);
  if (widget == nullptr) return;
  if (auto* log = dynamic_cast<MessageLogView*>(widget)) {
    // Clearing and then appending, rather than setting the text, also leaves the log scrolled to
    // its end.
    log->clear();
    log->append_text(text);
    return;
  }
  if (auto* pane = dynamic_cast<FileViewPane*>(widget)) {
    pane->set_text(text);
    return;
  }
  if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
    if (edit->isReadOnly()) {
      // The read-only one-line field shows a path: its end (the file's name) in the field, the
      // whole of it in the tooltip.
      widget->setProperty(kExactTextProperty,
                          QByteArray(text.data(), static_cast<qsizetype>(text.size())));
      // QLineEdit puts the cursor at the end on setText, which is what brings the end of a long
      // path into view.
      edit->setText(from_path(text));
      edit->setToolTip(from_path(text));
    } else {
      // No exact-text property is stored for an editable field: get_text would prefer it and miss
      // what the user typed afterwards.
      edit->setText(from_latin1(text));
    }
    return;
  }
  if (auto* plain = dynamic_cast<QPlainTextEdit*>(widget)) {
    // Read-only text needs the property renewed with every change, since get_text returns the
    // property and not the widget's contents.
    if (plain->isReadOnly()) {
      widget->setProperty(kExactTextProperty,
                          QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    }
    plain->setPlainText(display_text(text));
    return;
  }
  if (auto* button = dynamic_cast<QAbstractButton*>(widget)) button->setText(from_latin1(text));
}

void QtPort::set_enabled(int id, bool enabled) {
  if (QWidget* widget = control(id)) widget->setEnabled(enabled);
}

bool QtPort::is_enabled(int id) {
  QWidget* widget = control(id);
  // The control's own state, whatever its window's.
  return widget != nullptr && !widget->testAttribute(Qt::WA_Disabled);
}

bool QtPort::is_checked(int id) {
  auto* button = dynamic_cast<QAbstractButton*>(control(id));
  return button != nullptr && button->isChecked();
}

void QtPort::set_checked(int id, bool checked) {
  if (auto* button = dynamic_cast<QAbstractButton*>(control(id))) {
    // Keeps toggled and the button's other signals from reporting the program's change to
    // listeners as if the user had made it.
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
  }
}

void QtPort::list_reset(int id) {
  if (auto* list = dynamic_cast<SortedListBox*>(control(id))) list->clear();
}

void QtPort::list_add(int id, std::string_view item) {
  if (auto* list = dynamic_cast<SortedListBox*>(control(id))) list->add(item);
}

int QtPort::list_count(int id) {
  auto* list = dynamic_cast<SortedListBox*>(control(id));
  return list == nullptr ? 0 : list->count();
}

std::string QtPort::list_text(int id, int index) {
  auto* list = dynamic_cast<SortedListBox*>(control(id));
  return list == nullptr ? std::string() : list->text(index);
}

// The result is -1 both when nothing is selected and when the id is not a list.
int QtPort::list_selection(int id) {
  auto* list = dynamic_cast<SortedListBox*>(control(id));
  return list == nullptr ? -1 : list->selection();
}

void QtPort::list_select(int id, int index) {
  if (auto* list = dynamic_cast<SortedListBox*>(control(id))) list->select(index);
}

void QtPort::list_delete(int id, int index) {
  if (auto* list = dynamic_cast<SortedListBox*>(control(id))) list->remove(index);
}

void QtPort::list_fill(int id, std::vector<std::string> items) {
  if (auto* list = dynamic_cast<SortedListBox*>(control(id))) list->fill(std::move(items));
}

// The text is added first and painted afterwards, so a line whose painting is skipped for the
// budget is still in the log and appears with a later paint. The viewport is passed because a
// scroll area draws its contents there.
void QtPort::append_log(std::string_view text) {
  auto* log = dynamic_cast<MessageLogView*>(control(IDC_LOG));
  if (log == nullptr) return;
  log->append_text(text);
  show_progress(log->viewport());
}

void QtPort::clear_log() {
  if (auto* log = dynamic_cast<MessageLogView*>(control(IDC_LOG))) log->clear();
}

bool QtPort::ask_yes_no(std::string_view question) {
  if (question_hook) return question_hook(question);
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kWindowTitle), from_latin1(question),
                  QMessageBox::Yes | QMessageBox::No, owner_);
  // Anything but Yes, including closing the box, counts as no.
  return box.exec() == QMessageBox::Yes;
}

std::string QtPort::choose_file(const FileChooserOptions& spec, bool save) {
  QFileDialog dialog(owner_, from_path(spec.title));
  // The dialog's own widgets: the same on every desktop, and answerable under any platform.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  QStringList filters;
  for (const auto& [description, patterns] : spec.filters) {
    // Qt separates the patterns of a filter with spaces, not semicolons: description "Text" with
    // patterns "*.txt;*.log" becomes "Text (*.txt *.log)".
    QString list = from_path(patterns);
    list.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << from_path(description) + QStringLiteral(" (") + list + QLatin1Char(')');
  }
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
  dialog.setDefaultSuffix(from_path(spec.default_extension));
  // The directory is set before the file name, so a relative name is taken within it.
  if (!spec.directory.empty()) dialog.setDirectory(from_path(spec.directory));
  if (!spec.file_name.empty()) dialog.selectFile(from_path(spec.file_name));
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's option is the negative one, hence the inversion: confirm_overwrite true leaves Qt's own
    // question on.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !spec.confirm_overwrite);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(spec.must_exist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  }
  // A cancelled dialog gives the empty string, the same as an empty selection.
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? std::string() : to_path(chosen.first());
}

std::string QtPort::choose_open_file(const FileChooserOptions& spec) {
  if (open_file_hook) return open_file_hook(spec);
  return choose_file(spec, false);
}

std::string QtPort::choose_save_file(const FileChooserOptions& spec) {
  if (save_file_hook) return save_file_hook(spec);
  return choose_file(spec, true);
}

std::optional<std::string> QtPort::prompt_endpoint(std::string_view text) {
  if (endpoint_hook) return endpoint_hook(text);
  // The owner is dereferenced for its font, so without a hook this call needs a non-null owner.
  return EndpointPrompt::ask(owner_, owner_->font(), text);
}

void QtPort::set_view_scroll(long long row_count, long long position) {
  if (auto* pane = dynamic_cast<FileViewPane*>(control(IDC_FILE_VIEW))) {
    pane->set_scroll(row_count, position);
  }
}

void QtPort::set_view_width(std::uint32_t columns) {
  if (auto* pane = dynamic_cast<FileViewPane*>(control(IDC_FILE_VIEW))) pane->set_width(columns);
}

void QtPort::mark_view_row(int pane_row) {
  if (auto* pane = dynamic_cast<FileViewPane*>(control(IDC_FILE_VIEW))) pane->mark_row(pane_row);
}

void QtPort::repaint(int id) {
  QWidget* widget = control(id);
  if (widget == nullptr) return;
  // Scroll areas draw on their viewport, so that is the widget to paint. Once replaced here, the
  // widget no longer matches the log test below and passes through unchanged.
  if (auto* pane = dynamic_cast<FileViewPane*>(widget)) widget = pane->rows()->viewport();
  if (auto* log = dynamic_cast<MessageLogView*>(widget)) widget = log->viewport();
  show_progress(widget);
}

// The clock and the painting total are reset together, so the budget in show_progress weighs only
// the current command's painting against its own time.
void QtPort::set_command_running(bool running) {
  command_running_ = running;
  command_time_.restart();
  paint_nanoseconds_ = 0;
}

void QtPort::show_progress(QWidget* widget) {
  if (!command_running_) return;
  // Every change is painted at once while painting has taken at most a tenth of the command's
  // time (plus a start allowance): a progress line is on screen before the long step after it
  // begins, and a flood of lines cannot slow a command down by much.
  if (paint_nanoseconds_ > command_time_.nsecsElapsed() / 10 + paint_allowance_) return;
  QElapsedTimer painting;
  painting.start();
  widget->repaint();
  // Layout and paint requests the command's changes queued; clicks and keys stay queued until
  // the command has finished.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // The total includes the time spent in processEvents, not just the repaint itself.
  paint_nanoseconds_ += painting.nsecsElapsed();
}

}  // namespace zentrik::qt
