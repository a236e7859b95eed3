// The graph window under the offscreen platform, driven like a user: the flowgraph fixture traced
// in the dialog, the window opened from its button, zoomed with Ctrl+wheel, a block clicked, a
// call followed by a double click, and the listing followed.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cstdio>
#include <string>

#include "dialog/control_ids.h"
#include "dialog/graph_link.h"
#include "dialog/qt/graph_window.h"
#include "dialog/qt/main_dialog.h"
#include "support/fixtures.h"
#include "support/workspace_builder.h"
#include "trace/tracer.h"

using namespace zentrik;
using namespace zentrik::qt;
using zentrik::testing::fixture_path;
using zentrik::testing::symbol_address;

namespace {

std::string hex(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", value);
  return buf;
}

std::uint32_t address(const char* symbol) { return symbol_address("flowgraph.exe", symbol).value_or(0); }

/// The dialog with the flowgraph fixture traced from main and the graph window open.
struct Traced {
  MainDialog dialog;
  GraphWindow* graph = nullptr;

  Traced() {
    dialog.port().open_file_hook = [](const FileChooserOptions&) {
      return fixture_path("flowgraph.exe");
    };
    dialog.show();
    dialog.command(IDC_BROWSE, NOTIFY_CLICKED);
    auto* va = dynamic_cast<QLineEdit*>(dialog.control(IDC_VIRTUAL_ADDRESS));
    va->setText(QString::fromStdString(hex(address("main"))));
    dialog.command(IDC_VIRTUAL_ADDRESS, NOTIFY_KILLFOCUS);
    dialog.command(IDC_START_TRACE, NOTIFY_CLICKED);
    auto* button = dialog.findChild<QPushButton*>(QStringLiteral("graph-button"));
    if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton);
    graph = dialog.graph_window();
  }

  /// The viewport point of a scene point, after centring the view on it.
  QPoint show(QPointF scene_point) {
    graph->canvas()->centerOn(scene_point);
    return graph->canvas()->mapFromScene(scene_point);
  }
  std::uint32_t top_line_va() {
    const LineId line = line_at_top(dialog.app());
    const Workspace& ws = dialog.app().session.workspace();
    return line == kNoLine ? 0 : ws.position_to_va(ws.disasm.line(line).address);
  }
};

}  // namespace

class GraphWindowTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { QVERIFY2(address("main") != 0, "flowgraph fixture missing"); }

  void opensOnTheRoutineAtTheListingsTop() {
    Traced t;
    QVERIFY(t.graph != nullptr);
    QVERIFY(t.graph->isVisible());
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("main")));
    QVERIFY(!t.graph->graph().blocks.empty());
    QCOMPARE(t.graph->drawing().boxes.size(), t.graph->graph().blocks.size());
    QVERIFY(t.graph->notice().isEmpty());
    // The first box shows the start line's rows as the listing does.
    const auto& rows = t.graph->drawing().boxes[0].rows;
    QVERIFY(!rows.empty());
    QVERIFY(rows.back().find("PUSH") != std::string::npos || rows.size() > 1);
  }

  void ctrlWheelZoomsAndFitShowsTheWholeGraph() {
    Traced t;
    QWidget* viewport = t.graph->canvas()->viewport();
    const double before = t.graph->zoom();
    const QPoint at = viewport->rect().center();
    QWheelEvent in(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &in);
    QVERIFY(t.graph->zoom() > before * 1.2);
    QWheelEvent out(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -480), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &out);
    QVERIFY(t.graph->zoom() < before);
    // A wheel without Ctrl scrolls and leaves the zoom.
    const double now = t.graph->zoom();
    QWheelEvent plain(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &plain);
    QCOMPARE(t.graph->zoom(), now);

    t.graph->zoom_by(6);
    QVERIFY(t.graph->overview()->isVisible());  // zoomed in, the graph does not fit
    t.graph->fit();
    const QRectF seen =
        t.graph->canvas()->mapToScene(viewport->rect()).boundingRect().adjusted(-1, -1, 1, 1);
    QVERIFY(seen.contains(t.graph->canvas()->sceneRect()));
    QVERIFY(!t.graph->overview()->isVisible());
  }

  void clickingABlockScrollsTheListingToIt() {
    Traced t;
    QVERIFY(t.graph->show_routine(address("classify")));
    const GraphDrawing& d = t.graph->drawing();
    QCOMPARE(d.boxes.size(), std::size_t{8});
    const GraphBox& box = d.boxes.back();
    const QPoint p = t.show(QPointF(box.x + box.width / 2, box.y + box.height / 2));
    QTest::mouseClick(t.graph->canvas()->viewport(), Qt::LeftButton, {}, p);
    QCOMPARE(t.graph->selected_block(), box.block);
    const Workspace& ws = t.dialog.app().session.workspace();
    QCOMPARE(t.top_line_va(), ws.position_to_va(t.graph->graph().blocks[box.block].start));
    // The listing moved within the routine shown: the graph stays.
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("classify")));
  }

  void doubleClickingACallOpensTheCalledRoutine() {
    Traced t;
    const FlowGraph& g = t.graph->graph();
    const Workspace& ws = t.dialog.app().session.workspace();
    // The block of main that calls classify, and the row of that call.
    for (std::uint32_t b = 0; b < g.blocks.size(); ++b) {
      for (const BlockCall& call : g.blocks[b].calls) {
        if (ws.position_to_va(call.target) != address("classify")) continue;
        const GraphBox& box = t.graph->drawing().boxes[b];
        std::size_t line = 0;
        while (ws.disasm.line(g.blocks[b].lines[line]).address != call.site) ++line;
        const TextMetrics& m = t.graph->metrics();
        const double y = box.y + m.padding + m.line_height * (box.instruction_rows[line] + 0.5);
        const QPoint p = t.show(QPointF(box.x + box.width / 2, y));
        QTest::mouseDClick(t.graph->canvas()->viewport(), Qt::LeftButton, {}, p);
        QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("classify")));
        QCOMPARE(t.graph->graph().blocks.size(), std::size_t{8});
        return;
      }
    }
    QFAIL("main calls classify from no block");
  }

  void doubleClickingABranchCentresItsTarget() {
    Traced t;
    QVERIFY(t.graph->show_routine(address("classify")));
    const GraphDrawing& d = t.graph->drawing();
    const GraphBox& box = d.boxes[0];  // ends with JLE to the r = 4 block
    const TextMetrics& m = t.graph->metrics();
    const double y = box.y + m.padding + m.line_height * (box.instruction_rows.back() + 0.5);
    const QPoint p = t.show(QPointF(box.x + 20, y));
    QTest::mouseDClick(t.graph->canvas()->viewport(), Qt::LeftButton, {}, p);
    const std::uint32_t target = t.graph->graph().edges[0].to;
    QCOMPARE(t.graph->selected_block(), target);
    const GraphBox& shown = d.boxes[target];
    const QPointF centre = t.graph->canvas()->mapToScene(t.graph->canvas()->viewport()->rect().center());
    QVERIFY(std::abs(centre.x() - (shown.x + shown.width / 2)) < 2 ||
            t.graph->canvas()->horizontalScrollBar()->maximum() == 0 ||
            t.graph->canvas()->horizontalScrollBar()->value() == 0 ||
            t.graph->canvas()->horizontalScrollBar()->value() ==
                t.graph->canvas()->horizontalScrollBar()->maximum());
  }

  void followsTheListingToAnotherRoutineAndUpdatesAfterATrace() {
    Traced t;
    QVERIFY(show_line_in_listing(t.dialog.app(), address("sum_to") + 3));
    t.graph->follow_listing();
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("sum_to")));
    // Tracing again rebuilds the listing: the graph is drawn again for the new top line.
    auto* va = dynamic_cast<QLineEdit*>(t.dialog.control(IDC_VIRTUAL_ADDRESS));
    va->setText(QString::fromStdString(hex(address("dispatch"))));
    t.dialog.command(IDC_VIRTUAL_ADDRESS, NOTIFY_KILLFOCUS);
    t.dialog.command(IDC_START_TRACE, NOTIFY_CLICKED);
    QVERIFY(t.graph->routine().has_value());
    QCOMPARE(*t.dialog.app().session.routine_holding(t.top_line_va()), *t.graph->routine());
    // Discard leaves nothing to draw, and the window says so.
    t.dialog.port().question_hook = [](std::string_view) { return true; };
    t.dialog.command(IDC_DISCARD, NOTIFY_CLICKED);
    QVERIFY(!t.graph->routine().has_value());
    QVERIFY(!t.graph->notice().isEmpty());
  }

  void aRoutineAboveTheBlockLimitIsNotDrawnButNamed() {
    // JZ to the next instruction, over and over: every JZ ends a block and its target starts one.
    MainDialog dialog;
    Workspace& ws = dialog.app().session.edit_workspace();
    const std::uint32_t blocks = static_cast<std::uint32_t>(kMaxDrawnBlocks) + 1;
    testing::make_raw_image(ws, 2 * blocks + 16);
    for (std::uint32_t i = 0; i < blocks - 1; ++i) testing::put_bytes(ws, 2 * i, {0x74, 0x00});
    testing::put_bytes(ws, 2 * (blocks - 1), {0xC3});
    StringLog log;
    trace(ws, log, 0);
    ws.disasm.sort_lines_by_address();
    dialog.app().session.rebuild_listing();
    dialog.show();
    dialog.open_graph();
    GraphWindow* graph = dialog.graph_window();
    QVERIFY(graph->show_routine(0));
    QVERIFY(graph->drawing().boxes.empty());
    const std::string notice = graph->notice().toStdString();
    QVERIFY2(notice.find(std::to_string(blocks)) != std::string::npos, notice.c_str());
  }
};

QTEST_MAIN(GraphWindowTest)
#include "graph_window_test.moc"
