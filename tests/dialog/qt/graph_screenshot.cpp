// Renders the graph window to PNGs: ripme.exe opened in the dialog, check_serial traced with its
// identifier, the graph window opened from its button and fitted with its Fit button. The first
// file gets the graph window alone; a second one the desktop with the dialog and the graph window
// beside it, as the dialog places it. Run it under QT_QPA_PLATFORM=offscreen on a screen wide
// enough for both (tests/dialog/qt/screenshot.sh --graph).
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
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

namespace {

/// A window as a desktop shows it: a title bar with its title above its contents.
void draw_window(QPainter& painter, QWidget& window, QPoint at) {
  constexpr int kTitleBar = 24;
  const QRect bar(at.x(), at.y() - kTitleBar, window.width(), kTitleBar);
  painter.fillRect(bar, QColor(0x3C, 0x4A, 0x5E));
  painter.setPen(Qt::white);
  painter.drawText(bar.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   window.windowTitle());
  painter.drawPixmap(at, window.grab());
  painter.setPen(QColor(0x3C, 0x4A, 0x5E));
  painter.setBrush(Qt::NoBrush);
  const QRect frame(bar.topLeft(), QSize(window.width(), window.height() + kTitleBar));
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: zentrik_graph_screenshot OUTPUT.png [BESIDE.png]\n");
    return 2;
  }
  const auto check_serial = testing::symbol_address("ripme.exe", "check_serial");
  if (!check_serial) {
    std::fprintf(stderr, "zentrik_graph_screenshot: the ripme.exe fixture is missing\n");
    return 1;
  }
  // The outputs are named from the folder the program was started in.
  const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  const QString beside =
      argc == 3 ? QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath() : QString();
  MainDialog dialog;
  // Opened from its own folder, so that the input field shows the file's name and no build path.
  const QString exe = QString::fromStdString(testing::fixture_path("ripme.exe"));
  QDir::setCurrent(QFileInfo(exe).absolutePath());
  dialog.port().open_file_hook = [](const FileChooserOptions&) { return std::string("ripme.exe"); };
  // Room above the dialog for its title bar in the picture.
  dialog.move(24, 40);
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 1;
  dialog.command(IDC_BROWSE, NOTIFY_CLICKED);
  char address[16];
  std::snprintf(address, sizeof address, "%X", *check_serial);
  auto* va = dynamic_cast<QLineEdit*>(dialog.control(IDC_VIRTUAL_ADDRESS));
  QTest::mouseClick(va, Qt::LeftButton);
  QTest::keyClicks(va, QString::fromLatin1(address));
  auto* identifier = dynamic_cast<QLineEdit*>(dialog.control(IDC_IDENTIFIER));
  QTest::mouseClick(identifier, Qt::LeftButton);
  QTest::keyClicks(identifier, QStringLiteral("check_serial"));
  QTest::keyClick(identifier, Qt::Key_Return);
  QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("graph-button")), Qt::LeftButton);
  GraphWindow* graph = dialog.graph_window();
  if (graph == nullptr || !QTest::qWaitForWindowExposed(graph)) return 1;
  for (QPushButton* button : graph->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Fit")) QTest::mouseClick(button, Qt::LeftButton);
  }
  QTest::qWait(50);
  if (!graph->grab().save(out)) {
    std::fprintf(stderr, "zentrik_graph_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    // The desktop around both windows, each where it stands.
    const QRect both = dialog.geometry().united(graph->geometry()).adjusted(-24, -40, 24, 24);
    QPixmap desktop(both.size());
    desktop.fill(QColor(0xD8, 0xDE, 0xE6));
    QPainter painter(&desktop);
    draw_window(painter, dialog, dialog.geometry().topLeft() - both.topLeft());
    draw_window(painter, *graph, graph->geometry().topLeft() - both.topLeft());
    painter.end();
    if (!desktop.save(beside)) {
      std::fprintf(stderr, "zentrik_graph_screenshot: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
