#include "dialog/data_ref_panel.h"

#include <cstdio>
#include <vector>

#include "base/messages.h"
#include "dialog/control_ids.h"
#include "dialog/file_view.h"
#include "dialog/message_log.h"

namespace zentrik {

void fill_data_ref_list(AppState& app) {
  std::vector<std::string> items;
  for (std::uint32_t va : app.session.unprocessed_refs())
    items.push_back(string_format("%08X", va));
  app.port.list_fill(IDC_DATAREF_LIST, std::move(items));
  app.port.repaint(IDC_DATAREF_LIST);
}

namespace {

/// The reference named by the selected item of list box 1001, or nullptr.
const DataRef* selected_data_ref(AppState& app, bool report_missing) {
  const int selection = app.port.list_selection(IDC_DATAREF_LIST);
  if (selection < 0) return nullptr;
  const HexValue value = parse_hex_logged(app.log, app.port.list_text(IDC_DATAREF_LIST, selection));
  if (!value.valid) return nullptr;
  const DataRef* ref = app.session.find_ref(value.number);
  if (ref == nullptr && report_missing) log_message(app.port, msg::kReferenceNotFound);
  return ref;
}

}  // namespace

namespace {

/// A choice in the words of the panel's buttons: "Ignore", "Code", "String", "Byte", "Word" or
/// "Dword", an array with its count in hex ("Dword[100]").
std::string choice_words(std::uint32_t flags) {
  if ((flags & DataRefIgnore) != 0) return "Ignore";
  if ((flags & DataRefCode) != 0) return "Code";
  std::string text = (flags & DataRefString) != 0  ? "String"
                     : (flags & DataRefByte) != 0  ? "Byte"
                     : (flags & DataRefWord) != 0  ? "Word"
                     : (flags & DataRefDword) != 0 ? "Dword"
                                                   : "Data";
  if ((flags & DataRefArray) != 0) text += string_format("[%X]", flags >> 16);
  return text;
}

}  // namespace

std::string data_ref_choice_text(AppState& app, const std::string& item) {
  const HexValue value = parse_hex(item);
  if (!value.valid) return {};
  const DataRef* ref = app.session.find_ref(value.number);
  if (ref == nullptr) return {};
  return choice_words(ref->flags);
}

void log_data_ref_guess(AppState& app) {
  const int selection = app.port.list_selection(IDC_DATAREF_LIST);
  if (selection < 0) return;
  const HexValue value = parse_hex(app.port.list_text(IDC_DATAREF_LIST, selection));
  if (!value.valid) return;
  const DataRef* ref = app.session.find_ref(value.number);
  if (ref == nullptr) return;
  log_message(app.port, string_format(msg::kFirstGuess, ref->va, choice_words(ref->guess).c_str(),
                                      guess_reason_name(ref->reason))
                            .c_str());
}

void refresh_data_ref_panel(AppState& app) {
  ControlPort& port = app.port;
  bool selected = false, process = false, data = false, array = false;
  if (const DataRef* ref = selected_data_ref(app, true)) {
    selected = true;
    show_data_bytes(app, ref->va);
    const std::uint32_t flags = ref->flags;
    // The count field shows this reference's count (1 for one element), never a count typed
    // for another one, which a click on Array would otherwise store with this one.
    const bool is_array =
        (flags & (DataRefIgnore | DataRefCode)) == 0 && (flags & DataRefArray) != 0;
    port.set_text(IDC_ARRAY_COUNT, is_array ? string_format("%X", flags >> 16) : std::string("1"));
    if ((flags & DataRefIgnore) != 0) {
      port.set_checked(IDC_IGNORE, true);
      port.set_checked(IDC_PROCESS_AS, false);
    } else {
      port.set_checked(IDC_PROCESS_AS, true);
      port.set_checked(IDC_IGNORE, false);
      process = true;
      if ((flags & DataRefCode) != 0) {
        port.set_checked(IDC_CODE, true);
        port.set_checked(IDC_DATA, false);
      } else {
        port.set_checked(IDC_DATA, true);
        port.set_checked(IDC_CODE, false);
        data = true;
        if ((flags & DataRefArray) != 0) {
          port.set_checked(IDC_ARRAY, true);
          array = true;
        } else {
          port.set_checked(IDC_ARRAY, false);
        }
        port.set_checked(IDC_STRING, (flags & DataRefString) != 0);
        port.set_checked(IDC_BYTE, (flags & DataRefByte) != 0);
        port.set_checked(IDC_WORD, (flags & DataRefWord) != 0);
        port.set_checked(IDC_DWORD, (flags & DataRefDword) != 0);
      }
    }
    const DataRefSite& site = *app.session.current_site(ref->va);
    clear_file_view(app);
    // The site's row is the one above the referring instruction's row, which is marked.
    app.view.marked_row = static_cast<std::uint32_t>(site.row + 1);
    // A site whose instruction is the listing's first row sits at row -1: show from the top.
    show_from_row(app, site.row < 0 ? 0u : static_cast<std::uint32_t>(site.row));
  } else {
    // Nothing selected (also after a refill that dropped the selected reference): no dump of a
    // reference the list no longer shows.
    port.set_text(IDC_DATA_DUMP, "");
  }
  port.set_enabled(IDC_IGNORE, selected);
  port.set_enabled(IDC_PROCESS_AS, selected);
  port.set_enabled(IDC_CODE, process);
  port.set_enabled(IDC_DATA, process);
  for (int id : {IDC_STRING, IDC_BYTE, IDC_WORD, IDC_DWORD, IDC_ARRAY}) port.set_enabled(id, data);
  port.set_enabled(IDC_ARRAY_COUNT, array);
}

void next_data_ref_site(AppState& app) {
  if (const DataRef* ref = selected_data_ref(app, false)) app.session.next_site(ref->va);
}

bool store_data_ref_choice(AppState& app) {
  const DataRef* ref = selected_data_ref(app, false);
  if (ref == nullptr) return true;
  ControlPort& port = app.port;
  if (port.is_checked(IDC_IGNORE)) {
    app.session.set_choice(ref->va, DataChoice::single(DataKind::Ignore));
    return true;
  }
  if (port.is_checked(IDC_CODE)) {
    app.session.set_choice(ref->va, DataChoice::single(DataKind::Code));
    return true;
  }
  DataKind kind = DataKind::Dword;
  if (port.is_checked(IDC_STRING)) {
    kind = DataKind::String;
  } else if (port.is_checked(IDC_BYTE)) {
    kind = DataKind::Byte;
  } else if (port.is_checked(IDC_WORD)) {
    kind = DataKind::Word;
  }
  DataChoice choice = DataChoice::single(kind);
  if (port.is_checked(IDC_ARRAY)) {
    std::string text = port.get_text(IDC_ARRAY_COUNT);
    if (text.size() > 29) text.resize(29);
    // Only a count the user gave is stored: no default for a text that is none, no cut digits.
    const HexValue count = parse_hex_logged(app.log, text);
    if (!count.valid) return false;
    const std::optional<DataChoice> array = DataChoice::array(kind, count.number);
    if (!array) {
      log_message(app.port, string_format(msg::kArrayCountRange, text.c_str()).c_str());
      return false;
    }
    choice = *array;
  }
  app.session.set_choice(ref->va, choice);
  return true;
}

void refresh_after_choice(AppState& app, bool stored) {
  const std::string typed = app.port.get_text(IDC_ARRAY_COUNT);
  refresh_data_ref_panel(app);
  if (!stored) app.port.set_text(IDC_ARRAY_COUNT, typed);
}

void show_data_bytes(AppState& app, std::uint32_t va) {
  app.port.set_text(IDC_DATA_DUMP, data_bytes_text(app.session, va));
}

}  // namespace zentrik
