// The listing pane's ways around the listing, bound to the dialog's listing commands. Each runs
// as a command: none cuts into another, and a close that comes meanwhile waits for it.
#include <QAction>

#include "dialog/listing_navigation.h"
#include "dialog/qt/file_view_pane.h"
#include "dialog/qt/main_dialog.h"

namespace zentrik::qt {

void MainDialog::connect_listing(FileViewPane* pane) {
  const auto top = [this] { return app_->view.view_top_row; };
  pane->on_follow = [this, top](int pane_row, int column) {
    if (pane_row < 0 || column < 0) return;
    run_command([&] {
      follow_address_at(*app_, top() + static_cast<std::uint32_t>(pane_row),
                        static_cast<std::size_t>(column));
    });
  };
  pane->on_find = [this](const std::string& text, bool forward) {
    run_command([&] { find_in_listing(*app_, text, forward); });
  };
  pane->on_go_to = [this](const std::string& text) {
    bool went = false;
    run_command([&] { went = go_to_address(*app_, text); });
    return went;
  };
  pane->on_click = [this, top](int pane_row) {
    if (pane_row < 0) return;
    run_command([&] { mark_row(*app_, top() + static_cast<std::uint32_t>(pane_row)); });
  };
  pane->on_back = [this] { run_command([this] { go_back(*app_); }); };
  pane->on_forward = [this] { run_command([this] { go_forward(*app_); }); };
  pane->on_show_addresses = [this](bool shown) {
    run_command([&] { set_show_addresses(*app_, shown); });
  };
  pane->on_copy_all = [this] {
    std::optional<std::string> text;
    run_command([&] { text = whole_listing_text(*app_); });
    return text;
  };
}

}  // namespace zentrik::qt
