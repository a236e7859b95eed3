// The main dialog (dialog 101): every control at its place in dialog units, bound to the
// dialog's commands through the Qt control port. A click, a selection change, a double click or a
// lost focus becomes dispatch_command with the control's id and notification code.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialog/app_state.h"
#include "dialog/qt/dialog_units.h"
#include "dialog/qt/qt_port.h"

class QPushButton;

namespace zentrik::qt {

class CheckForm;
class GraphWindow;

/// What kind of control a row of the dialog's layout is.
enum class ControlKind {
  Group,         ///< a frame with a caption, no id
  Static,        ///< a text label, no id
  Edit,          ///< one-line edit
  UpperEdit,     ///< one-line edit that turns typed letters into capitals
  ReadOnlyEdit,  ///< one-line, read-only
  Button,        ///< push button
  ListBox,       ///< sorted list box that notifies selection changes and double clicks
  Radio,         ///< automatic radio button (its group: kRadioGroups)
  Check,         ///< automatic check box
  Dump,          ///< multi-line, read-only, fixed-pitch
  FileView,      ///< the listing pane with its own scroll bar
  Log,           ///< the message log
};

/// One control of the main dialog: id (0 for frames and labels), kind, caption and position in
/// dialog units.
struct ControlLayout {
  int id;
  ControlKind kind;
  const char* caption;
  int x, y, width, height;
};

/// The main dialog's size in dialog units.
inline constexpr int kDialogWidth = 531;
inline constexpr int kDialogHeight = 335;

/// The controls in creation order, which is also the keyboard's tab order.
extern const ControlLayout kMainDialogLayout[];
extern const std::size_t kMainDialogLayoutSize;

class MainDialog final : public QDialog {
  Q_OBJECT

public:
  explicit MainDialog(QWidget* parent = nullptr);
  ~MainDialog() override;

  QtPort& port() { return *port_; }
  AppState& app() { return *app_; }
  const DialogUnits& units() const { return units_; }
  /// The control with id `id`, or nullptr.
  QWidget* control(int id) const { return port_->control(id); }

  /// Runs the command of control `id` with notification `code`, as the control's own event does.
  /// A command that arrives while another one runs is dropped.
  void command(int id, int code);
  /// Opens `path` as Browse does once a file is chosen (a dropped file, the command line's file).
  void open_file(const std::string& path);

  /// Opens (or raises) the graph window of the routine at the listing's top.
  void open_graph();
  /// The graph window, or nullptr before it was first opened.
  GraphWindow* graph_window() const { return graph_; }

  /// Opens (or raises) the Check form.
  void open_check();
  /// The Check form, or nullptr before it was first opened.
  CheckForm* check_form() const { return check_; }

  /// Closing resets the database first; while a command runs the close waits for its end.
  void done(int result) override;

protected:
  void closeEvent(QCloseEvent* event) override;
  /// The file view, the hex dump and the log grow with the window; the controls keep their places.
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  /// One local file dragged onto the window opens as if chosen with Browse when it is dropped.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  /// Runs `body` as one command: one at a time, and a close that came meanwhile follows it.
  void run_command(const std::function<void()>& body);
  QWidget* create_control(const ControlLayout& layout);
  /// Binds the listing pane's search, go to, follow, back and forward, address column and copy
  /// to the dialog's listing commands.
  void connect_listing(class FileViewPane* pane);
  void click_radio(int id);
  /// Places every control for the window's size and lets the listing show the rows that fit.
  void place_controls();
  /// Counts the listing rows that fit the pane (above its horizontal bar when that is shown); with
  /// `redraw` shows them when the count changed since they were last shown.
  void update_view_rows(bool redraw);
  /// The window title: the open file's name in front of the tool's title.
  void update_title();

  /// Every control with its layout, in the layout's order.
  std::vector<std::pair<const ControlLayout*, QWidget*>> placed_;
  DialogUnits units_;
  std::unique_ptr<QtPort> port_;
  std::unique_ptr<AppState> app_;
  /// The graph window (a window of its own) and the button that opens it.
  GraphWindow* graph_ = nullptr;
  QPushButton* graph_button_ = nullptr;
  /// The Check form (a window of its own) and the button that opens it.
  CheckForm* check_ = nullptr;
  QPushButton* check_button_ = nullptr;
  /// True while a command runs.
  bool busy_ = false;
  /// The listing's row count changed and the pane has not been drawn with it by update_view_rows.
  bool rows_recounted_ = false;
  /// A close that arrived while a command ran.
  bool close_pending_ = false;
  /// The database has been reset for the close (or the dialog is being destroyed).
  bool closed_ = false;
};

}  // namespace zentrik::qt
