// The control port kept in memory: the tests drive the dialog's commands through it. (The
// command-line tool runs no dialog command; it calls the session.)
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dialog/control_port.h"

namespace zentrik {

class MemoryPort final : public ControlPort {
public:
  MemoryPort();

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
  void mark_view_row(int pane_row) override { marked_view_row = pane_row; }
  void set_view_width(std::uint32_t columns) override { view_columns = columns; }

  /// What a user's click does to a check box or an automatic radio button before the dialog
  /// hears of it: the box toggles, the radio button is checked and its group's others unchecked.
  void click(int id);

  /// The items of a list box in their order.
  const std::vector<std::string>& list_items(int id) { return lists_[id].items; }

  // Scripted answers. When a queue is empty the default answers are used: questions get
  // `default_answer`, file choosers and the endpoint prompt are cancelled.
  std::deque<bool> answers;
  bool default_answer = false;
  std::deque<std::string> open_file_answers;
  std::deque<std::string> save_file_answers;
  std::deque<std::optional<std::string>> endpoint_answers;

  // What the commands asked and showed.
  std::vector<std::string> questions;
  std::vector<FileChooserOptions> open_dialogs;
  std::vector<FileChooserOptions> save_dialogs;
  /// The text each endpoint prompt opened with.
  std::vector<std::string> endpoint_prompts;
  long long scroll_range = 0;
  long long scroll_position = 0;
  /// The pane row last highlighted, -1 for none.
  int marked_view_row = -1;
  /// The listing's width in columns the file view last gave.
  std::uint32_t view_columns = 0;

  /// Receives every piece of log text as it is appended (CR LF line ends).
  std::function<void(std::string_view)> log_sink;
  /// Keep the log's text (control 1000); off for long command-line runs.
  bool keep_log = true;

private:
  struct ListBox {
    std::vector<std::string> items;
    int selection = -1;
  };
  std::map<int, std::string> texts_;
  std::map<int, bool> enabled_;
  std::map<int, bool> checked_;
  std::map<int, ListBox> lists_;
};

}  // namespace zentrik
