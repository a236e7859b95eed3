// Renders the graph window to a PNG: ripme.exe opened in the dialog, check_serial traced, the
// graph window opened from its button and fitted. Run it under QT_QPA_PLATFORM=offscreen
// (tests/dialog/qt/screenshot.sh --graph).
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <string>

#include "dialog/control_ids.h"
#include "dialog/qt/graph_window.h"
#include "dialog/qt/main_dialog.h"
#include "support/fixtures.h"

using namespace zentrik;
using namespace zentrik::qt;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zentrik_graph_screenshot OUTPUT.png\n");
    return 2;
  }
  const auto check_serial = testing::symbol_address("ripme.exe", "check_serial");
  if (!check_serial) {
    std::fprintf(stderr, "zentrik_graph_screenshot: the ripme.exe fixture is missing\n");
    return 1;
  }
  MainDialog dialog;
  const std::string exe = testing::fixture_path("ripme.exe");
  dialog.port().open_file_hook = [&](const FileChooserOptions&) { return exe; };
  dialog.show();
  dialog.command(IDC_BROWSE, NOTIFY_CLICKED);
  char address[16];
  std::snprintf(address, sizeof address, "%X", *check_serial);
  dynamic_cast<QLineEdit*>(dialog.control(IDC_VIRTUAL_ADDRESS))->setText(QString::fromLatin1(address));
  dynamic_cast<QLineEdit*>(dialog.control(IDC_IDENTIFIER))->setText(QStringLiteral("check_serial"));
  dialog.command(IDC_VIRTUAL_ADDRESS, NOTIFY_KILLFOCUS);
  dialog.command(IDC_START_TRACE, NOTIFY_CLICKED);
  QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("graph-button")), Qt::LeftButton);
  GraphWindow* graph = dialog.graph_window();
  if (graph == nullptr || !QTest::qWaitForWindowExposed(graph)) return 1;
  graph->resize(1000, 760);
  graph->fit();
  QTest::qWait(50);
  if (!graph->grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "zentrik_graph_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
