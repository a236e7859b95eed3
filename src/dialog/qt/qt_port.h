// The control port on real Qt widgets. Controls are registered under their numeric ids (each
// widget also carries its id as its objectName, e.g. "1019"). Questions, file choosers and the
// endpoint prompt are modal dialogs; each can be answered by a hook instead, which is how tests
// answer them without a modal loop.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "dialog/control_port.h"

namespace zentrik::qt {

class QtPort final : public ControlPort {
public:
  /// `owner` owns the modal dialogs and gives the prompt its font.
  explicit QtPort(QWidget* owner);

  /// Registers a control under its id; the widget's objectName becomes the id in decimal.
  void add_control(int id, QWidget* widget);
  /// The control with id `id`, or nullptr.
  QWidget* control(int id) const;

  std::string get_text(int id) override;
  void set_text(int id, std::string_view text) override;
  void set_enabled(int id, bool enabled) override;
  bool is_enabled(int id);
  bool is_checked(int id) override;
  void set_checked(int id, bool checked) override;
  void list_reset(int id) override;
  void list_add(int id, std::string_view item) override;
  int list_count(int id) override;
  std::string list_text(int id, int index) override;
  int list_selection(int id) override;
  void list_select(int id, int index) override;
  void list_delete(int id, int index) override;
  void list_fill(int id, std::vector<std::string> items) override;
  void append_log(std::string_view text) override;
  void clear_log() override;
  bool ask_yes_no(std::string_view question) override;
  std::string choose_open_file(const FileChooserOptions& spec) override;
  std::string choose_save_file(const FileChooserOptions& spec) override;
  std::optional<std::string> prompt_endpoint(std::string_view text) override;
  void set_view_scroll(long long row_count, long long position) override;
  void mark_view_row(int pane_row) override;
  void set_view_width(std::uint32_t columns) override;
  void repaint(int id) override;

  /// While a command runs, the log and the listing are painted as they change, without taking
  /// any user input; between commands the event loop paints them.
  void set_command_running(bool running);
  /// The painting time a command may spend before the tenth-of-its-time budget applies (20 ms).
  void set_paint_allowance(qint64 nanoseconds) { paint_allowance_ = nanoseconds; }

  // Answers in place of the modal dialogs, when set.
  std::function<bool(std::string_view question)> question_hook;
  std::function<std::string(const FileChooserOptions& spec)> open_file_hook;
  std::function<std::string(const FileChooserOptions& spec)> save_file_hook;
  std::function<std::optional<std::string>(std::string_view text)> endpoint_hook;

private:
  std::string choose_file(const FileChooserOptions& spec, bool save);
  /// Paints `widget` and lets pending paints through while a command runs, within a budget.
  void show_progress(QWidget* widget);

  QWidget* owner_;
  std::map<int, QPointer<QWidget>> controls_;
  bool command_running_ = false;
  /// Time since the running command started, and how much of it went into painting.
  QElapsedTimer command_time_;
  qint64 paint_nanoseconds_ = 0;
  qint64 paint_allowance_ = 20'000'000;
};

}  // namespace zentrik::qt
