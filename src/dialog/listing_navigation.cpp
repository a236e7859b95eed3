#include "dialog/listing_navigation.h"

#include <algorithm>
#include <cctype>

#include "base/hex.h"
#include "base/messages.h"
#include "dialog/file_view.h"
#include "dialog/message_log.h"

namespace zentrik {

namespace {

/// Index of the row map entry that holds `row`, or nothing past the end.
std::optional<std::size_t> entry_index_of_row(const RowMap& rows, std::uint32_t row) {
  const auto& map = rows.entries;
  auto it = std::upper_bound(map.begin(), map.end(), row,
                             [](std::uint32_t r, const RowMapEntry& e) { return r < e.first_row; });
  if (it == map.begin() || row >= std::prev(it)->end_row) return std::nullopt;
  return static_cast<std::size_t>(std::prev(it) - map.begin());
}

/// Splits a block of CR LF rows; calls `each(row_text)` for every row in order.
template <class Each>
void for_each_block_row(const std::string& block, Each each) {
  std::size_t begin = 0;
  while (begin < block.size()) {
    std::size_t end = block.find('\n', begin);
    if (end == std::string::npos) end = block.size();
    std::size_t cut = end;
    if (cut > begin && block[cut - 1] == '\r') --cut;
    each(std::string_view(block).substr(begin, cut - begin));
    begin = end + 1;
  }
}

bool contains_caseless(std::string_view haystack, std::string_view needle) {
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                              [](char a, char b) {
                                return std::tolower(static_cast<unsigned char>(a)) ==
                                       std::tolower(static_cast<unsigned char>(b));
                              });
  return it != haystack.end();
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

/// The address a word names, or nothing for a word that is no address.
std::optional<std::uint32_t> word_address(std::string_view word) {
  bool marked = false;
  if (word.size() > 4 && word.substr(0, 4) == "LOC_") {
    word.remove_prefix(4);
    marked = true;
  }
  if (!word.empty() && (word.back() == 'h' || word.back() == 'H')) {
    word.remove_suffix(1);
    marked = true;
  }
  // MASM writes a hex number that starts with a letter after a 0: 0004040C0h.
  while (word.size() > 8 && word.front() == '0') word.remove_prefix(1);
  if (word.empty() || word.size() > 8) return std::nullopt;
  if (!marked && word.size() != 8) return std::nullopt;
  if (!std::all_of(word.begin(), word.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  const HexValue value = parse_hex(word);
  if (!value.valid) return std::nullopt;
  return value.number;
}

/// The row the view stands on: the marked row, else the top row.
std::uint32_t current_row(const AppState& app) {
  return app.view.marked_row != kNoMarkedRow ? app.view.marked_row : app.view.view_top_row;
}

/// Marks `row` and shows it, the top row moving only when the row is out of view.
void show_marked(AppState& app, std::uint32_t row) {
  FileViewState& view = app.view;
  view.marked_row = row;
  const std::int64_t row_count = app.session.rows().row_count;
  const std::int64_t view_rows = view.view_rows;
  std::int64_t top = view.view_top_row;
  if (row < top || row >= top + view_rows) {
    // A row brought into view stands a third down the pane, with the rows above it in sight.
    top = std::int64_t{row} - view_rows / 3;
    if (top + view_rows > row_count) top = row_count - (view_rows - 1);
    if (top < 0) top = 0;
  }
  show_from_row(app, static_cast<std::uint32_t>(top));
}

}  // namespace

std::optional<std::string> listing_row_text(AppState& app, std::uint32_t row) {
  const RowMap& rows = app.session.rows();
  const auto index = entry_index_of_row(rows, row);
  if (!index) return std::nullopt;
  const RowMapEntry& entry = rows.entries[*index];
  std::optional<std::string> found;
  std::uint32_t at = entry.first_row;
  for_each_block_row(line_block_text(app, entry.line), [&](std::string_view text) {
    if (at++ == row) found = std::string(text);
  });
  return found;
}

std::optional<std::uint32_t> find_row(AppState& app, std::string_view text, std::uint32_t from,
                                      bool forward) {
  const RowMap& rows = app.session.rows();
  const std::size_t entries = rows.entries.size();
  if (text.empty() || entries == 0) return std::nullopt;
  if (from >= static_cast<std::uint32_t>(rows.row_count)) from = rows.row_count - 1;
  const std::size_t start = *entry_index_of_row(rows, from);
  // The start entry is walked twice: first for its rows past `from`, last for the others.
  for (std::size_t k = 0; k <= entries; ++k) {
    const std::size_t index =
        forward ? (start + k) % entries : (start + entries - k % entries) % entries;
    const RowMapEntry& entry = rows.entries[index];
    std::vector<std::string_view> block_rows;
    const std::string block = line_block_text(app, entry.line);
    for_each_block_row(block, [&](std::string_view row_text) { block_rows.push_back(row_text); });
    const std::size_t count = block_rows.size();
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t j = forward ? i : count - 1 - i;
      const std::uint32_t row = entry.first_row + static_cast<std::uint32_t>(j);
      if (k == 0 && (forward ? row <= from : row >= from)) continue;
      if (k == entries && (forward ? row > from : row < from)) continue;
      if (contains_caseless(block_rows[j], text)) return row;
    }
  }
  return std::nullopt;
}

bool find_in_listing(AppState& app, std::string_view text, bool forward) {
  const std::int32_t row_count = app.session.rows().row_count;
  const std::string shown(text);
  if (row_count <= 0 || text.empty()) {
    if (!text.empty())
      log_message(app.port, string_format(msg::kFindNotFound, shown.c_str()).c_str());
    return false;
  }
  const bool marked = app.view.marked_row != kNoMarkedRow;
  const std::uint32_t origin = current_row(app);
  std::uint32_t from = origin;
  // Without a marked row the top row itself is the first one searched going down.
  if (!marked && forward) from = from == 0 ? static_cast<std::uint32_t>(row_count - 1) : from - 1;
  const auto row = find_row(app, text, from, forward);
  if (!row) {
    log_message(app.port, string_format(msg::kFindNotFound, shown.c_str()).c_str());
    return false;
  }
  const bool wrapped = forward ? (marked ? *row <= origin : *row < origin) : *row >= origin;
  if (wrapped) {
    log_message(app.port, forward ? msg::kFindWrappedToTop : msg::kFindWrappedToBottom);
  }
  go_to_row(app, *row);
  return true;
}

void go_to_row(AppState& app, std::uint32_t row) {
  FileViewState& view = app.view;
  const std::uint32_t left = current_row(app);
  // A top row past the listing (an empty pane) is no place to come back to.
  if (left != row && left < static_cast<std::uint32_t>(std::max(0, app.session.rows().row_count))) {
    view.back_rows.push_back(left);
    view.forward_rows.clear();
  }
  show_marked(app, row);
}

std::optional<std::uint32_t> row_of_address(AppState& app, std::uint32_t va) {
  const LineId line = app.session.line_holding(va);
  if (line == kNoLine) return std::nullopt;
  const RowMapEntry* entry = app.session.rows().entry_for(line);
  if (entry == nullptr) return std::nullopt;
  return entry->end_row - 1;
}

bool go_to_address(AppState& app, std::string_view text) {
  std::string_view word = text;
  while (!word.empty() && std::isspace(static_cast<unsigned char>(word.front())))
    word.remove_prefix(1);
  while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back())))
    word.remove_suffix(1);
  if (word.size() > 4 && (word.substr(0, 4) == "LOC_" || word.substr(0, 4) == "loc_")) {
    word.remove_prefix(4);
  }
  if (!word.empty() && (word.back() == 'h' || word.back() == 'H')) word.remove_suffix(1);
  const HexValue value = parse_hex_logged(app.log, word.empty() ? text : word);
  if (!value.valid) return false;
  const auto row = row_of_address(app, value.number);
  if (!row) {
    log_message(app.port, string_format(msg::kGoToNoLine, value.number).c_str());
    return false;
  }
  go_to_row(app, *row);
  return true;
}

std::optional<std::uint32_t> address_at(AppState& app, std::uint32_t row, std::size_t column) {
  const auto text = listing_row_text(app, row);
  if (!text || column > text->size()) return std::nullopt;
  // A click just past a word's last character still names the word.
  std::size_t begin = column;
  if (begin == text->size() || !is_word_char((*text)[begin])) {
    if (begin == 0 || !is_word_char((*text)[begin - 1])) return std::nullopt;
    --begin;
  }
  while (begin > 0 && is_word_char((*text)[begin - 1])) --begin;
  std::size_t end = begin;
  while (end < text->size() && is_word_char((*text)[end])) ++end;
  return word_address(std::string_view(*text).substr(begin, end - begin));
}

std::optional<std::uint32_t> row_target(AppState& app, std::uint32_t row) {
  const RowMap& rows = app.session.rows();
  const auto index = entry_index_of_row(rows, row);
  if (!index) return std::nullopt;
  const RowMapEntry& entry = rows.entries[*index];
  const Session& s = app.session;
  const LineId line = entry.line;
  // The block's rows as line_block_text lays them out: the identifier, the label rows, the
  // instruction.
  std::uint32_t k = row - entry.first_row;
  if (line == s.start_line() && !identifier_text(app.port).empty()) {
    if (k == 0) return std::nullopt;
    --k;
  }
  const std::uint32_t label_rows = line_block_rows(s.line_ref_count(line), false) - 1;
  if (k >= label_rows) return s.line_target(line);
  // A label row leads to the first referrer it names.
  const std::vector<std::uint32_t> referrers = s.line_referrers(line);
  if (k * kReferrersPerRow >= referrers.size()) return std::nullopt;
  return referrers[k * kReferrersPerRow];
}

bool follow_address_at(AppState& app, std::uint32_t row, std::size_t column) {
  const Session& s = app.session;
  auto va = address_at(app, row, column);
  // Away from an address (on the mnemonic, a blank, a number that is no address of the image)
  // the row's own target is followed.
  if (!va || !s.address_position(*va)) va = row_target(app, row);
  if (!va) return false;
  const auto target = row_of_address(app, *va);
  if (!target) {
    if (!s.address_position(*va)) return false;
    log_message(app.port, string_format(msg::kGoToNoLine, *va).c_str());
    return false;
  }
  go_to_row(app, *target);
  return true;
}

void mark_row(AppState& app, std::uint32_t row) {
  FileViewState& view = app.view;
  if (row >= static_cast<std::uint32_t>(std::max(0, app.session.rows().row_count))) return;
  view.marked_row = row;
  // Only the highlight moves: the pane's rows (and a selection in them) stay as they are.
  const bool in_view = row >= view.view_top_row && row - view.view_top_row < view.view_rows;
  app.port.mark_view_row(in_view ? static_cast<int>(row - view.view_top_row) : -1);
}

bool go_back(AppState& app) {
  FileViewState& view = app.view;
  if (view.back_rows.empty()) return false;
  const std::uint32_t row = view.back_rows.back();
  view.back_rows.pop_back();
  view.forward_rows.push_back(current_row(app));
  show_marked(app, row);
  return true;
}

bool go_forward(AppState& app) {
  FileViewState& view = app.view;
  if (view.forward_rows.empty()) return false;
  const std::uint32_t row = view.forward_rows.back();
  view.forward_rows.pop_back();
  view.back_rows.push_back(current_row(app));
  show_marked(app, row);
  return true;
}

void set_show_addresses(AppState& app, bool shown) {
  app.view.show_addresses = shown;
  // The column adds no rows: every row keeps its number.
  if (app.session.rows().row_count > 0) show_from_row(app, app.view.view_top_row);
}

std::optional<std::string> whole_listing_text(AppState& app, std::uint32_t question_rows) {
  const RowMap& rows = app.session.rows();
  const auto row_count = static_cast<std::uint32_t>(std::max(0, rows.row_count));
  if (row_count > question_rows &&
      !app.port.ask_yes_no(string_format(msg::kCopyLargeListing, row_count))) {
    return std::nullopt;
  }
  std::string text;
  for (const RowMapEntry& entry : rows.entries) {
    for_each_block_row(line_block_text(app, entry.line), [&](std::string_view row_text) {
      text += row_text;
      text += '\n';
    });
  }
  return text;
}

}  // namespace zentrik
