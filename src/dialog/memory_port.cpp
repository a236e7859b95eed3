/*
 * Keeps the state of the dialog's controls in maps keyed by control id, so commands can run
 * without a window. What a command writes through the port is what later reads return, and an id
 * not yet written reads as empty text, unchecked or an empty list. Questions and choosers are
 * recorded first, then answered from the front of their queues, so answers must be queued in the
 * order they will be asked for.
 */
#include "dialog/memory_port.h"

#include <algorithm>

#include "dialog/control_ids.h"

namespace zentrik {

MemoryPort::MemoryPort() {
  for (int id : kInitiallyDisabled) enabled_[id] = false;
}

std::string MemoryPort::get_text(int id) {
  auto it = texts_.find(id);
  return it == texts_.end() ? std::string() : it->second;
}

void MemoryPort::set_text(int id, std::string_view text) { texts_[id] = std::string(text); }

void MemoryPort::set_enabled(int id, bool enabled) { enabled_[id] = enabled; }

// An id without an entry counts as enabled, which is why the constructor records just the disabled
// ones.
bool MemoryPort::is_enabled(int id) {
  auto it = enabled_.find(id);
  return it == enabled_.end() || it->second;
}

bool MemoryPort::is_checked(int id) {
  auto it = checked_.find(id);
  return it != checked_.end() && it->second;
}

void MemoryPort::set_checked(int id, bool checked) { checked_[id] = checked; }

void MemoryPort::list_reset(int id) { lists_[id] = {}; }

void MemoryPort::list_add(int id, std::string_view item) {
  ListBox& box = lists_[id];
  // Sorted as text; an item equal to others goes after them.
  auto at = std::upper_bound(box.items.begin(), box.items.end(), item,
                             [](std::string_view a, const std::string& b) { return a < b; });
  // The index is taken before the insert, which invalidates the iterator.
  const int index = static_cast<int>(at - box.items.begin());
  box.items.insert(at, std::string(item));
  // The selection stays on the same item: with item 2 selected, an insert at 2 moves it to 3. No
  // selection (-1) is below every index and stays.
  if (box.selection >= index) ++box.selection;
}

int MemoryPort::list_count(int id) { return static_cast<int>(lists_[id].items.size()); }

std::string MemoryPort::list_text(int id, int index) {
  const ListBox& box = lists_[id];
  if (index < 0 || index >= static_cast<int>(box.items.size())) return {};
  return box.items[static_cast<std::size_t>(index)];
}

int MemoryPort::list_selection(int id) { return lists_[id].selection; }

void MemoryPort::list_select(int id, int index) {
  ListBox& box = lists_[id];
  box.selection = (index >= 0 && index < static_cast<int>(box.items.size())) ? index : -1;
}

void MemoryPort::list_delete(int id, int index) {
  ListBox& box = lists_[id];
  if (index < 0 || index >= static_cast<int>(box.items.size())) return;
  box.items.erase(box.items.begin() + index);
  // Deleting the selected item leaves none selected; deleting one above it moves the selection up
  // with its item.
  if (box.selection == index) {
    box.selection = -1;
  } else if (box.selection > index) {
    --box.selection;
  }
}

void MemoryPort::list_fill(int id, std::vector<std::string> items) {
  // Same order as list_add gives, so later single adds find the list sorted.
  std::stable_sort(items.begin(), items.end());
  lists_[id] = {std::move(items), -1};
}

void MemoryPort::append_log(std::string_view text) {
  // The sink gets the text even when keep_log is off.
  if (keep_log) texts_[IDC_LOG].append(text);
  if (log_sink) log_sink(text);
}

void MemoryPort::clear_log() { texts_[IDC_LOG].clear(); }

bool MemoryPort::ask_yes_no(std::string_view question) {
  questions.emplace_back(question);
  if (answers.empty()) return default_answer;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

std::string MemoryPort::choose_open_file(const FileChooserOptions& spec) {
  open_dialogs.push_back(spec);
  if (open_file_answers.empty()) return {};
  std::string answer = std::move(open_file_answers.front());
  open_file_answers.pop_front();
  return answer;
}

std::string MemoryPort::choose_save_file(const FileChooserOptions& spec) {
  save_dialogs.push_back(spec);
  if (save_file_answers.empty()) return {};
  std::string answer = std::move(save_file_answers.front());
  save_file_answers.pop_front();
  return answer;
}

std::optional<std::string> MemoryPort::prompt_endpoint(std::string_view text) {
  endpoint_prompts.emplace_back(text);
  if (endpoint_answers.empty()) return std::nullopt;
  // A queued nullopt is a cancel, distinct from a queued empty text.
  std::optional<std::string> answer = std::move(endpoint_answers.front());
  endpoint_answers.pop_front();
  return answer;
}

void MemoryPort::set_view_scroll(long long row_count, long long position) {
  scroll_range = row_count;
  scroll_position = position;
}

void MemoryPort::click(int id) {
  if (id == IDC_ARRAY) {
    checked_[id] = !is_checked(id);
    return;
  }
  for (const auto& group : kRadioGroups) {
    if (std::find(std::begin(group), std::end(group), id) == std::end(group)) continue;
    for (int member : group) {
      // Zeros in a group are filler, not control ids. An id in no group changes nothing.
      if (member != 0) checked_[member] = member == id;
    }
    return;
  }
}

}  // namespace zentrik
