// Renders the dialog after a real piece of work to a PNG: ripme.exe opened, check_serial traced
// and its three data references classified and processed, then main traced as well, with one of
// its strings selected in the panel. Run it under QT_QPA_PLATFORM=offscreen (tests/dialog/qt/screenshot.sh).
// A second file name gets the window made larger, with the address column shown and a search hit
// marked in the listing.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QTest>

#include <cstdio>
#include <string>

#include "support/fixtures.h"
#include "dialog/control_ids.h"
#include "dialog/qt/file_view_pane.h"
#include "dialog/qt/listing_find_bar.h"
#include "dialog/qt/main_dialog.h"
#include "dialog/qt/sorted_list_box.h"

using namespace zentrik;
using namespace zentrik::qt;

namespace {

std::string hex(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", value);
  return buf;
}

void click(MainDialog& d, int id) {
  QWidget* w = d.control(id);
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
}

void type(MainDialog& d, int id, const std::string& text) {
  auto* edit = dynamic_cast<QLineEdit*>(d.control(id));
  QTest::mouseClick(edit, Qt::LeftButton);
  edit->selectAll();
  QTest::keyClicks(edit, QString::fromStdString(text));
}

void select_item(MainDialog& d, std::size_t row) {
  auto* list = dynamic_cast<SortedListBox*>(d.control(IDC_DATAREF_LIST));
  const QModelIndex index = list->model()->index(static_cast<int>(row), 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: zentrik_screenshot OUTPUT.png [LISTING.png]\n");
    return 2;
  }
  const auto check_serial = testing::symbol_address("ripme.exe", "check_serial");
  const auto main_function = testing::symbol_address("ripme.exe", "main");
  if (!check_serial || !main_function) {
    std::fprintf(stderr, "zentrik_screenshot: the ripme.exe fixture is missing\n");
    return 1;
  }

  MainDialog dialog;
  const std::string exe = testing::fixture_path("ripme.exe");
  dialog.port().open_file_hook = [&](const FileChooserOptions&) { return exe; };
  dialog.port().question_hook = [](std::string_view) { return true; };
  dialog.show();
  dialog.activateWindow();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 1;

  click(dialog, IDC_BROWSE);
  type(dialog, IDC_VIRTUAL_ADDRESS, hex(*check_serial));
  type(dialog, IDC_IDENTIFIER, "check_serial");
  click(dialog, IDC_START_TRACE);

  // The CRC table (the highest address) as 100h dwords; the prefix and the salt as strings.
  auto* list = dynamic_cast<SortedListBox*>(dialog.control(IDC_DATAREF_LIST));
  const std::size_t refs = list->items().size();
  for (std::size_t row = 0; row < refs; ++row) {
    select_item(dialog, row);
    click(dialog, IDC_PROCESS_AS);
    click(dialog, IDC_DATA);
    if (row + 1 == refs) {
      click(dialog, IDC_DWORD);
      click(dialog, IDC_ARRAY);
      type(dialog, IDC_ARRAY_COUNT, "100");
      click(dialog, IDC_DWORD);  // leaves the count field: the count is stored
    } else {
      click(dialog, IDC_STRING);
    }
  }
  click(dialog, IDC_PROCESS);

  // Then main as well; its references wait in the panel, a string of it selected.
  type(dialog, IDC_VIRTUAL_ADDRESS, hex(*main_function));
  click(dialog, IDC_START_TRACE);
  std::size_t pick = 0;
  for (std::size_t row = 0; row < list->items().size(); ++row) {
    select_item(dialog, row);
    if (dialog.port().is_checked(IDC_STRING) && dialog.port().is_checked(IDC_DATA)) {
      pick = row;
      break;
    }
  }
  select_item(dialog, pick);
  QApplication::processEvents();

  const QPixmap shot = dialog.grab();
  if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "zentrik_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    // Larger, with addresses and bytes, and a search for the CRC table's uses.
    dialog.resize(dialog.width() * 5 / 4, dialog.height() * 3 / 2);
    QApplication::processEvents();
    auto* pane = dynamic_cast<FileViewPane*>(dialog.control(IDC_FILE_VIEW));
    QWidget* rows = pane->rows();
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(rows, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(rows, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(pane->find_bar()->field(), QStringLiteral("EDX*4"));
    QTest::keyClick(pane->find_bar()->field(), Qt::Key_Return);
    QApplication::processEvents();
    if (!dialog.grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
      std::fprintf(stderr, "zentrik_screenshot: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  dialog.port().question_hook = [](std::string_view) { return false; };
  return 0;
}
