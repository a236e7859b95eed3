// The narrow seam between the dialog's command logic and a window system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/messages.h"

namespace zentrik {

/// What a file chooser shows: the title, the name filters (description, pattern list such as
/// "*.exe;*.dll") with the first one selected, the suffix added to a name typed without one, and
/// whether the file must exist (open) or an existing file is confirmed before it is replaced
/// (save).
struct FileChooserOptions {
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;
  std::string default_extension;
  bool must_exist = false;
  bool confirm_overwrite = false;
  /// The folder the chooser starts in; empty for the chooser's own choice.
  std::string directory;
  /// The file name the chooser suggests (a save chooser's); empty for none.
  std::string file_name;
};

/// The save-file chooser both Save commands show: the title "Select a filename to save to:", one
/// filter for the kind of file and one for all files, a default extension, and a question before
/// an existing file is replaced.
inline FileChooserOptions save_file_chooser(std::string kind, std::string pattern,
                                            std::string extension) {
  FileChooserOptions spec;
  spec.title = msg::kChooseSaveTitle;
  spec.filters = {{std::move(kind), std::move(pattern)}, {msg::kAllFilesFilter, "*.*"}};
  spec.default_extension = std::move(extension);
  spec.confirm_overwrite = true;
  return spec;
}

/// Operations on the dialog's controls, addressed by their numeric ids. The Qt dialog implements
/// them on real widgets; MemoryPort keeps them in memory for the tests.
class ControlPort {
public:
  virtual ~ControlPort() = default;

  // Text of an edit or static control (the log's text included).
  virtual std::string get_text(int id) = 0;
  virtual void set_text(int id, std::string_view text) = 0;

  virtual void set_enabled(int id, bool enabled) = 0;

  // Radio buttons and check boxes.
  virtual bool is_checked(int id) = 0;
  virtual void set_checked(int id, bool checked) = 0;

  // Sorted list boxes: items are kept in ascending text order, duplicates allowed.
  virtual void list_reset(int id) = 0;
  virtual void list_add(int id, std::string_view item) = 0;
  virtual int list_count(int id) = 0;
  virtual std::string list_text(int id, int index) = 0;
  /// Index of the selected item, or -1.
  virtual int list_selection(int id) = 0;
  virtual void list_select(int id, int index) = 0;
  virtual void list_delete(int id, int index) = 0;
  /// Replaces a list box's items at once (a reference list can hold many thousands).
  virtual void list_fill(int id, std::vector<std::string> items) {
    list_reset(id);
    for (const std::string& item : items) list_add(id, item);
  }

  /// Appends text whose line ends are already CR LF to the message log, scrolls it to its end and
  /// shows it at once, also while a long command runs.
  virtual void append_log(std::string_view text) = 0;
  virtual void clear_log() = 0;

  /// A Yes/No question captioned with the window title, without icon; true for Yes.
  virtual bool ask_yes_no(std::string_view question) = 0;

  /// File choosers; an empty string means the user cancelled.
  virtual std::string choose_open_file(const FileChooserOptions& spec) = 0;
  virtual std::string choose_save_file(const FileChooserOptions& spec) = 0;

  /// The endpoint prompt, opened with `text` in its field: the typed text, or nothing when it was
  /// cancelled or closed.
  virtual std::optional<std::string> prompt_endpoint(std::string_view text) = 0;

  /// The file view's vertical scroll bar: range 0..row_count, thumb at `position`.
  virtual void set_view_scroll(long long row_count, long long position) = 0;

  /// Highlights row `pane_row` of the rows the file view put into the pane (0 = the top row), or
  /// none for -1.
  virtual void mark_view_row(int pane_row) { (void)pane_row; }

  /// The widest row of the whole listing in character columns: the file view's horizontal scroll
  /// range, the same whichever rows are in view.
  virtual void set_view_width(std::uint32_t columns) { (void)columns; }

  /// Repaints a control at once (progress while a command runs); may do nothing.
  virtual void repaint(int id) { (void)id; }
};

}  // namespace zentrik
