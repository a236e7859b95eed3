// The graph window under the offscreen platform, driven like a user: the flowgraph fixture traced
// in the dialog, the window opened from its button, zoomed with Ctrl+wheel, a block clicked, a
// call followed by a double click, and the listing followed.
#include <QApplication>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>

#include <cstdio>
#include <string>

#include "dialog/control_ids.h"
#include "dialog/file_view.h"
#include "dialog/graph_link.h"
#include "dialog/listing_navigation.h"
#include "dialog/qt/file_view_pane.h"
#include "dialog/qt/listing_find_bar.h"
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

// Gives uppercase digits without prefix or padding, the form in which the tests type addresses
// into the dialog: 0x00401160 becomes "401160". Eight digits and the terminator are the longest
// result, so the buffer cannot overflow.
std::string hex(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", value);
  return buf;
}

// A symbol that cannot be found gives 0 instead of stopping the test; initTestCase relies on this
// to detect a missing fixture through main.
std::uint32_t address(const char* symbol) { return symbol_address("flowgraph.exe", symbol).value_or(0); }

/// The dialog with the flowgraph fixture traced from main and the graph window open.
struct Traced {
  MainDialog dialog;
  GraphWindow* graph = nullptr;

  // Goes through the dialog in the order a user would. The chooser hook has to be in place before
  // Browse asks for a file, and the trace has to run before the graph button is clicked, so that
  // the window finds a listing to draw. If there is no button or no window, graph stays null,
  // which opensOnTheRoutineAtTheListingsTop checks.
  Traced() {
    dialog.port().open_file_hook = [](const FileChooserOptions&) {
      return fixture_path("flowgraph.exe");
    };
    dialog.show();
    dialog.command(IDC_BROWSE, NOTIFY_CLICKED);
    auto* va = dynamic_cast<QLineEdit*>(dialog.control(IDC_VIRTUAL_ADDRESS));
    // setText changes the field without the focus ever leaving it, so the kill-focus notification
    // is sent by hand afterwards.
    va->setText(QString::fromStdString(hex(address("main"))));
    dialog.command(IDC_VIRTUAL_ADDRESS, NOTIFY_KILLFOCUS);
    dialog.command(IDC_START_TRACE, NOTIFY_CLICKED);
    auto* button = dialog.findChild<QPushButton*>(QStringLiteral("graph-button"));
    if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton);
    graph = dialog.graph_window();
  }

  /// The viewport point of a scene point, after centring the view on it.
  QPoint show(QPointF scene_point) {
    // Centring comes first because the mapping depends on the scroll position; a point mapped
    // before it would be stale. Close to the scene's edge the view cannot centre fully, so callers
    // use the mapped point and not the viewport's middle.
    graph->canvas()->centerOn(scene_point);
    return graph->canvas()->mapFromScene(scene_point);
  }
  /// The scene point of the row that calls `callee` in the graph shown, if a row does.
  std::optional<QPointF> call_row(std::uint32_t callee) {
    const FlowGraph& g = graph->graph();
    const Workspace& ws = dialog.app().session.workspace();
    for (std::uint32_t b = 0; b < g.blocks.size(); ++b) {
      for (const BlockCall& call : g.blocks[b].calls) {
        // Call targets are stored as positions in the workspace, while callers pass virtual
        // addresses, so the target is converted before comparing.
        if (ws.position_to_va(call.target) != callee) continue;
        const GraphBox& box = graph->drawing().boxes[b];
        // Finds which of the block's lines holds the call. The loop has no end test: it relies on
        // the call's site being the address of one of the lines of the same block.
        std::size_t line = 0;
        while (ws.disasm.line(g.blocks[b].lines[line]).address != call.site) ++line;
        const TextMetrics& m = graph->metrics();
        // The line's index is turned into a drawn row through instruction_rows, as a box can have
        // rows that are not instructions. The added half aims at the row's middle: with padding 4,
        // line height 10 and row 2 the point lies 4 + 25 = 29 below the box's top, inside the
        // row's 24 to 34.
        return QPointF(box.x + box.width / 2,
                       box.y + m.padding + m.line_height * (box.instruction_rows[line] + 0.5));
      }
    }
    return std::nullopt;
  }
  std::uint32_t top_line_va() {
    const LineId line = line_at_top(dialog.app());
    const Workspace& ws = dialog.app().session.workspace();
    // 0 stands for a listing with no line at its top.
    return line == kNoLine ? 0 : ws.position_to_va(ws.disasm.line(line).address);
  }
};

}  // namespace

// Qt Test runs initTestCase first and skips the other slots if it fails. Each slot that needs a
// dialog builds its own, so selection, zoom and Back history do not carry over from one slot to
// the next.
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
    // Other slots index boxes by block number, which needs exactly one box for each block.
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
    // Wheel angles come in eighths of a degree, 120 to a notch on a common mouse: 240 is two
    // notches in. The -480 sent next is four notches out, which undoes the two and goes two
    // further, so the zoom must end below where it began.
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
    // QCOMPARE compares doubles with a small relative tolerance, so rounding alone does not fail
    // this.
    QCOMPARE(t.graph->zoom(), now);

    // zoom_by takes a factor: 6 enlarges, while the 0.6 used further down shrinks.
    t.graph->zoom_by(6);
    QVERIFY(t.graph->overview()->isVisible());  // zoomed in, the graph does not fit
    t.graph->fit();
    // The visible area is widened by one scene unit on each side, because the viewport is measured
    // in whole pixels and a fitted graph may miss its edge by a fraction.
    const QRectF seen =
        t.graph->canvas()->mapToScene(viewport->rect()).boundingRect().adjusted(-1, -1, 1, 1);
    QVERIFY(seen.contains(t.graph->canvas()->sceneRect()));
    QVERIFY(!t.graph->overview()->isVisible());
  }

  void clickingABlockScrollsTheListingToIt() {
    Traced t;
    QVERIFY(t.graph->show_routine(address("classify")));
    const GraphDrawing& d = t.graph->drawing();
    // Pins the fixture's shape, so that a changed classify fails here and not in the click below.
    QCOMPARE(d.boxes.size(), std::size_t{8});
    const GraphBox& box = d.boxes.back();
    const QPoint p = t.show(QPointF(box.x + box.width / 2, box.y + box.height / 2));
    // The click goes to the viewport, since a scroll area gets its mouse events there and the
    // point is in viewport coordinates.
    QTest::mouseClick(t.graph->canvas()->viewport(), Qt::LeftButton, {}, p);
    QCOMPARE(t.graph->selected_block(), box.block);
    const Workspace& ws = t.dialog.app().session.workspace();
    // A block's start is a position like a call's target, so it too is converted before it is
    // compared with the address at the listing's top.
    QCOMPARE(t.top_line_va(), ws.position_to_va(t.graph->graph().blocks[box.block].start));
    // The listing moved within the routine shown: the graph stays.
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("classify")));
  }

  void doubleClickingACallOpensTheCalledRoutine() {
    Traced t;
    // The row of main that calls classify.
    const std::optional<QPointF> call = t.call_row(address("classify"));
    QVERIFY2(call.has_value(), "main calls classify from no block");
    // show() scrolls the row into view while the arguments are evaluated, so the double click
    // lands on the row even if it was outside the window before.
    QTest::mouseDClick(t.graph->canvas()->viewport(), Qt::LeftButton, {}, t.show(*call));
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("classify")));
    QCOMPARE(t.graph->graph().blocks.size(), std::size_t{8});
  }

  void doubleClickingABranchCentresItsTarget() {
    Traced t;
    QVERIFY(t.graph->show_routine(address("classify")));
    const GraphDrawing& d = t.graph->drawing();
    const GraphBox& box = d.boxes[0];  // ends with JLE to the r = 4 block
    const TextMetrics& m = t.graph->metrics();
    // The last entry of instruction_rows is the block's final instruction, here the branch.
    const double y = box.y + m.padding + m.line_height * (box.instruction_rows.back() + 0.5);
    const QPoint p = t.show(QPointF(box.x + 20, y));
    QTest::mouseDClick(t.graph->canvas()->viewport(), Qt::LeftButton, {}, p);
    // Takes the first edge of the graph as the one the branch follows when it jumps, so the test
    // depends on that edge being stored first.
    const std::uint32_t target = t.graph->graph().edges[0].to;
    QCOMPARE(t.graph->selected_block(), target);
    const GraphBox& shown = d.boxes[target];
    const QPointF centre = t.graph->canvas()->mapToScene(t.graph->canvas()->viewport()->rect().center());
    // Centred means within two scene units across. A box near the left or right edge cannot be
    // brought to the middle, so a scroll bar with no range, or standing at either end, is accepted
    // too.
    QVERIFY(std::abs(centre.x() - (shown.x + shown.width / 2)) < 2 ||
            t.graph->canvas()->horizontalScrollBar()->maximum() == 0 ||
            t.graph->canvas()->horizontalScrollBar()->value() == 0 ||
            t.graph->canvas()->horizontalScrollBar()->value() ==
                t.graph->canvas()->horizontalScrollBar()->maximum());
  }

  void followsTheListingToAnotherRoutineAndUpdatesAfterATrace() {
    Traced t;
    // Three bytes past the start, so the graph has to find the routine that holds the address;
    // matching routine starts alone would not do.
    QVERIFY(show_line_in_listing(t.dialog.app(), address("sum_to") + 3));
    t.graph->follow_listing();
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("sum_to")));
    // Tracing again rebuilds the listing: the graph is drawn again for the new top line.
    auto* va = dynamic_cast<QLineEdit*>(t.dialog.control(IDC_VIRTUAL_ADDRESS));
    va->setText(QString::fromStdString(hex(address("dispatch"))));
    t.dialog.command(IDC_VIRTUAL_ADDRESS, NOTIFY_KILLFOCUS);
    t.dialog.command(IDC_START_TRACE, NOTIFY_CLICKED);
    QVERIFY(t.graph->routine().has_value());
    // The expected routine is worked out from whatever line the new trace left at the top. The
    // check before it makes sure that the graph's routine has a value to read.
    QCOMPARE(*t.dialog.app().session.routine_holding(t.top_line_va()), *t.graph->routine());
    // Discard leaves nothing to draw, and the window says so.
    t.dialog.port().question_hook = [](std::string_view) { return true; };
    t.dialog.command(IDC_DISCARD, NOTIFY_CLICKED);
    QVERIFY(!t.graph->routine().has_value());
    QVERIFY(!t.graph->notice().isEmpty());
  }

  void followsTheLineGoneToOrClickedNotTheTopRow() {
    Traced t;
    FileViewPane* pane = dynamic_cast<FileViewPane*>(t.dialog.control(IDC_FILE_VIEW));
    // Ctrl+G to classify's start: the rows above it, the top row among them, are another's.
    pane->rows()->setFocus();
    QTest::keyClick(pane->rows(), Qt::Key_G, Qt::ControlModifier);
    QTest::keyClicks(pane->find_bar()->field(), QString::fromStdString(hex(address("classify"))));
    QTest::keyClick(pane->find_bar()->field(), Qt::Key_Return);
    // Establishes the case under test: the top row belongs to another routine. Without this, a
    // graph that merely followed the top row would pass the next check.
    QVERIFY(*t.dialog.app().session.routine_holding(t.top_line_va()) != address("classify"));
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("classify")));
    QCOMPARE(t.graph->selected_block(), 0u);
    // A click on a row of sum_to's first line: the graph goes with the click.
    AppState& app = t.dialog.app();
    const std::uint32_t row = *row_of_address(app, address("sum_to"));
    // Puts three rows above the wanted one. With the row at 100 the pane starts at 97, so the row
    // is the fourth text line, which is block number 3 counted from 0. The row number is unsigned
    // and must be at least 3.
    show_from_row(app, row - 3);
    QTextCursor cursor(pane->rows()->document()->findBlockByNumber(3));
    // A cursor's rectangle is a thin strip at the start of the line; four pixels to the right
    // moves the click onto the text.
    const QPoint at = pane->rows()->cursorRect(cursor).center() + QPoint(4, 0);
    QTest::mouseClick(pane->rows()->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(app.view.marked_row, row);
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("sum_to")));
  }

  void fitShowsEveryBlocksNameWhereItsRowsAreTooSmall() {
    Traced t;
    // A small window forces Fit to shrink the graph well below its normal size.
    t.graph->resize(520, 380);
    QApplication::processEvents();
    GraphCanvas* canvas = t.graph->canvas();
    // Fitted, then smaller and smaller: each box shows text, its rows or its name.
    QPushButton* fit = nullptr;
    for (QPushButton* button : t.graph->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Fit")) fit = button;
    }
    QVERIFY(fit != nullptr);
    // The first pass tests the fitted zoom, and the three after it multiply the zoom by 0.6 each,
    // ending at 0.216 of the fitted one.
    for (int step = 0; step < 4; ++step) {
      if (step == 0) {
        QTest::mouseClick(fit, Qt::LeftButton);
      } else {
        t.graph->zoom_by(0.6);
      }
      const double zoom = t.graph->zoom();
      const QImage image = canvas->viewport()->grab().toImage();
      int named = 0;
      for (const GraphBox& box : t.graph->drawing().boxes) {
        const QRect device =
            canvas->mapFromScene(QRectF(box.x, box.y, box.width, box.height)).boundingRect();
        // Boxes partly outside the viewport have no complete band to examine, and those under 40
        // pixels wide are not required to show text.
        if (!canvas->viewport()->rect().contains(device) || device.width() < 40) continue;
        // Black text across the box's middle: its name, cut to the box's width.
        const QRect band(device.left(), device.center().y() - 6, device.width(), 12);
        int ink = 0;
        // Clipped to the image because QImage::pixel needs coordinates inside it. The band is in
        // viewport coordinates and is used as pixels unchanged, which holds at a device pixel
        // ratio of 1.
        const QRect inside = band & image.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
          for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Adds one for each nearly black pixel, with all three channels below 48. More than
            // five in the band count as text.
            ink += qRed(p) < 0x30 && qGreen(p) < 0x30 && qBlue(p) < 0x30;
          }
        }
        QVERIFY2(ink > 5, box.name.c_str());
        ++named;
      }
      // Without this, a zoom at which every box was skipped would pass with nothing examined.
      QVERIFY2(named > 0, qPrintable(QString::number(zoom)));
    }
    // Zoom times line height is the height of a row on the screen: at 0.3 and 15 it is 4.5 pixels.
    // Below 6, the text found in the last pass has to be the names.
    QVERIFY(t.graph->zoom() * t.graph->metrics().line_height < 6);  // the rows were specks
  }

  void aRoutineShownAnewIsFittedAndAltLeftGoesBack() {
    Traced t;
    QVERIFY(QTest::qWaitForWindowActive(t.graph));
    QVERIFY(!t.graph->back_button()->isEnabled());
    // The first view shows the whole graph, its leftmost box too.
    GraphCanvas* canvas = t.graph->canvas();
    // A function and not a stored rectangle, because the visible area changes with each zoom and
    // each routine.
    const auto seen = [&] {
      return canvas->mapToScene(canvas->viewport()->rect()).boundingRect().adjusted(-1, -1, 1, 1);
    };
    for (const GraphBox& box : t.graph->drawing().boxes) {
      QVERIFY(seen().contains(QRectF(box.x, box.y, box.width, box.height)));
    }
    // Leaves main at a zoom that Fit would not choose, so that the comparison after Alt+Left tells
    // a restored zoom from a new fit.
    t.graph->zoom_by(4);
    const double main_zoom = t.graph->zoom();
    // Double click the call to classify.
    const std::optional<QPointF> call = t.call_row(address("classify"));
    QVERIFY(call.has_value());
    QTest::mouseDClick(canvas->viewport(), Qt::LeftButton, {}, t.show(*call));
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("classify")));
    QVERIFY(t.graph->zoom() < main_zoom);
    QVERIFY(seen().contains(canvas->sceneRect()));
    QVERIFY(t.graph->back_button()->isEnabled());
    // Alt+Left: main again, at the zoom it was left at; Alt+Right: classify.
    QTest::keyClick(canvas, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("main")));
    QCOMPARE(t.graph->zoom(), main_zoom);
    QVERIFY(t.graph->forward_button()->isEnabled());
    QTest::keyClick(canvas, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("classify")));
    // The Back button does the same.
    QTest::mouseClick(t.graph->back_button(), Qt::LeftButton);
    QCOMPARE(t.graph->routine(), std::optional<std::uint32_t>(address("main")));
  }

  void theTitleNamesTheRoutinesIdentifierAndANoticeIsSaidOnce() {
    Traced t;
    char label[32];
    // A routine without an identifier is titled by its address padded to eight digits: 0x00401160
    // gives LOC_00401160.
    std::snprintf(label, sizeof label, "Graph - LOC_%08X", address("main"));
    QCOMPARE(t.graph->windowTitle(), QString::fromLatin1(label));
    auto* identifier = dynamic_cast<QLineEdit*>(t.dialog.control(IDC_IDENTIFIER));
    QTest::mouseClick(identifier, Qt::LeftButton);
    QTest::keyClicks(identifier, QStringLiteral("main"));
    // Enter is not pressed and the field keeps the focus, so the title has to follow the
    // identifier as it is typed.
    QCOMPARE(t.graph->windowTitle(), QStringLiteral("Graph - main"));
    QVERIFY(t.graph->show_routine(address("classify")));
    std::snprintf(label, sizeof label, "Graph - LOC_%08X", address("classify"));
    QCOMPARE(t.graph->windowTitle(), QString::fromLatin1(label));

    // Nothing traced: the window says so once.
    t.dialog.port().question_hook = [](std::string_view) { return true; };
    QTest::mouseClick(t.dialog.control(IDC_DISCARD), Qt::LeftButton);
    QVERIFY(!t.graph->notice().isEmpty());
    // Counts the places that show the notice: the status text and each text item of the scene. The
    // sum must be exactly one, so both a missing and a repeated notice fail.
    int said = t.graph->status().contains(t.graph->notice()) ? 1 : 0;
    for (QGraphicsItem* item : t.graph->canvas()->scene()->items()) {
      if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) {
        said += text->text() == t.graph->notice();
      }
    }
    QCOMPARE(said, 1);
    // Discard must also empty the history, though two routines had been shown before it.
    QVERIFY(!t.graph->back_button()->isEnabled());
  }

  void aDoubleClickOnAnImportCallSaysWhereItsCodeIs() {
    const auto main_address = symbol_address("imports.exe", "main");
    QVERIFY(main_address.has_value());
    MainDialog dialog;
    dialog.port().open_file_hook = [](const FileChooserOptions&) {
      return fixture_path("imports.exe");
    };
    dialog.show();
    dialog.command(IDC_BROWSE, NOTIFY_CLICKED);
    auto* va = dynamic_cast<QLineEdit*>(dialog.control(IDC_VIRTUAL_ADDRESS));
    va->setText(QString::fromStdString(hex(*main_address)));
    dialog.command(IDC_START_TRACE, NOTIFY_CLICKED);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("graph-button")), Qt::LeftButton);
    GraphWindow* graph = dialog.graph_window();
    // The call may sit in a routine other than main, so the traced routines are searched in turn.
    // The first matching row is tested and ends the slot; finding none is a failure, so the test
    // cannot pass without a double click.
    for (std::uint32_t routine : dialog.app().session.routines()) {
    QVERIFY(graph->show_routine(routine));
    const GraphDrawing& d = graph->drawing();
    for (const GraphBox& box : d.boxes) {
      for (std::size_t r = 0; r < box.rows.size(); ++r) {
        if (box.rows[r].find("CALL") == std::string::npos ||
            box.rows[r].find("GetCurrentProcessId") == std::string::npos) {
          continue;
        }
        const TextMetrics& m = graph->metrics();
        // Here r already counts drawn rows, so it is used directly and not through
        // instruction_rows.
        const QPointF at(box.x + box.width / 2, box.y + m.padding + m.line_height * (r + 0.5));
        graph->canvas()->centerOn(at);
        // Emptied just before the double click, so that the whole log can be compared with the one
        // expected line.
        dialog.port().clear_log();
        QTest::mouseDClick(graph->canvas()->viewport(), Qt::LeftButton, {},
                           graph->canvas()->mapFromScene(at));
        const QString said =
            QStringLiteral("GetCurrentProcessId is imported: its code is not part of this file.");
        QCOMPARE(graph->status(), said);
        QCOMPARE(dialog.port().get_text(IDC_LOG), said.toStdString() + "\r\n");
        QCOMPARE(graph->routine(), std::optional<std::uint32_t>(routine));
        return;
      }
    }
    }
    QFAIL("no call of GetCurrentProcessId in the listing's graphs");
  }

  void opensBesideTheDialogClearOfTheListing() {
    const QRect screen(0, 0, 1920, 1080);
    const QSize wanted(900, 700);
    // The expected places follow from a gap of 8 pixels. On the right, 900 + 8 = 908; on the left,
    // 1010 - 8 - 900 = 102. Narrowed, the right side offers 1920 - 1308 = 612 against 392 on the
    // left. On the low dialog the top moves up to 1080 - 700 = 380. Beside the listing, 420 - 8 =
    // 412 is left, but with the listing at 300 only 292 remain, less than the minimum of 360, so
    // the window takes 360 and covers part of it.
    const struct {
      const char* name;
      QRect main, listing, screen;
      QRect placed;
    } cases[] = {
        {"room on the right", {0, 0, 900, 550}, {350, 100, 540, 240}, screen, {908, 0, 900, 700}},
        {"room on the left only", {1010, 50, 900, 550}, {1360, 150, 540, 240}, screen, {102, 50, 900, 700}},
        {"narrowed to the wider side", {400, 0, 900, 550}, {750, 100, 540, 240}, screen, {1308, 0, 612, 700}},
        {"kept on the screen's height", {0, 900, 900, 170}, {350, 920, 540, 100}, screen, {908, 380, 900, 700}},
        {"beside the listing, over the controls", {0, 0, 929, 544}, {420, 100, 500, 230},
         QRect(0, 0, 800, 800), {0, 0, 412, 700}},
        {"no room anywhere: the screen's left edge", {0, 0, 929, 544}, {300, 100, 500, 230},
         QRect(0, 0, 800, 800), {0, 0, 360, 700}},
        {"no taller than the screen", {0, 0, 900, 550}, {350, 100, 540, 240}, QRect(0, 0, 1920, 600),
         {908, 0, 900, 600}},
    };
    for (const auto& c : cases) {
      QCOMPARE(place_beside(c.main, c.listing, wanted, c.screen, 360), c.placed);
      // Only the case without room anywhere may overlap the listing; it is recognised by the start
      // of its name.
      QVERIFY2(!place_beside(c.main, c.listing, wanted, c.screen, 360).intersects(c.listing) ||
                   std::string(c.name).find("no room") == 0,
               c.name);
    }
    // The real window, opened from its button, stands where the rule puts it; on a screen with
    // room (the tests' offscreen screen is 2400 pixels wide) beside the dialog.
    MainDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget* listing = dialog.control(IDC_FILE_VIEW);
    // The listing's position is relative to its parent, while the dialog and screen rectangles are
    // in screen coordinates, so it is mapped to match them.
    const QRect listing_rect(listing->mapToGlobal(QPoint(0, 0)), listing->size());
    const QRect main = dialog.frameGeometry();
    const QRect available = dialog.screen()->availableGeometry();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("graph-button")), Qt::LeftButton);
    GraphWindow* graph = dialog.graph_window();
    // The window cannot be made narrower than its contents allow, so the minimum passed to the
    // rule is the larger of 360 and its own hint.
    const int narrowest = std::max(360, graph->minimumSizeHint().width());
    const QRect expected = place_beside(main, listing_rect, QSize(900, 700), available, narrowest);
    QCOMPARE(graph->pos(), expected.topLeft());
    QCOMPARE(graph->size(), expected.size());
    // QRect's right() is the last pixel inside, on both rectangles, so the difference is the free
    // width: 2399 - 899 leaves 1500. The 8 is the gap beside the dialog.
    if (available.right() - main.right() >= narrowest + 8) {
      QVERIFY(!graph->frameGeometry().intersects(main));
    }
  }

  void aRoutineAboveTheBlockLimitIsNotDrawnButNamed() {
    // JZ to the next instruction, over and over: every JZ ends a block and its target starts one.
    MainDialog dialog;
    Workspace& ws = dialog.app().session.edit_workspace();
    // One block more than may be drawn, the smallest count that crosses the limit.
    const std::uint32_t blocks = static_cast<std::uint32_t>(kMaxDrawnBlocks) + 1;
    testing::make_raw_image(ws, 2 * blocks + 16);
    // 74 00 is a JZ with displacement 0, so its target is the instruction after it. With four
    // blocks there would be JZs at 0, 2 and 4 and the closing RET (C3) at 6, each starting a
    // block.
    for (std::uint32_t i = 0; i < blocks - 1; ++i) testing::put_bytes(ws, 2 * i, {0x74, 0x00});
    testing::put_bytes(ws, 2 * (blocks - 1), {0xC3});
    StringLog log;
    trace(ws, log, 0);
    // The order matters: the trace makes the lines, the sort puts them in address order, and only
    // then are the listing's rows built from them.
    ws.disasm.sort_lines_by_address();
    dialog.app().session.rebuild_listing();
    dialog.show();
    dialog.open_graph();
    GraphWindow* graph = dialog.graph_window();
    // The routine is still accepted as shown; the limit shows in the empty drawing and in the
    // notice, which has to give the actual number of blocks.
    QVERIFY(graph->show_routine(0));
    QVERIFY(graph->drawing().boxes.empty());
    const std::string notice = graph->notice().toStdString();
    QVERIFY2(notice.find(std::to_string(blocks)) != std::string::npos, notice.c_str());
  }
};

// Supplies main with a QApplication and runs the slots. The moc output is included after the class
// because Q_OBJECT is used in a source file, and the generated code needs the full class
// definition.
QTEST_MAIN(GraphWindowTest)
#include "graph_window_test.moc"
