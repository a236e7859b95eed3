// Finding one's way in the listing of the desktop dialog, driven with real keys and mouse clicks
// on the offscreen platform: the marked referring line, the find bar, go to an address, following
// labels, referrers and operands, Back and Forward, the address column, Select All and Copy.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <tuple>

#include "support/fixtures.h"
#include "support/scroll_bar.h"
#include "dialog/control_ids.h"
#include "dialog/file_view.h"
#include "dialog/listing_navigation.h"
#include "dialog/qt/file_view_pane.h"
#include "dialog/qt/listing_find_bar.h"
#include "dialog/qt/main_dialog.h"
#include "dialog/qt/sorted_list_box.h"

using namespace zentrik;
using namespace zentrik::qt;
using zentrik::testing::fixture_path;
using zentrik::testing::symbol_address;

namespace {

/// The dialog with ripme.exe traced from check_serial, shown and active.
struct Traced {
  MainDialog dialog;

  Traced() {
    dialog.show();
    dialog.activateWindow();
    dialog.open_file(fixture_path("ripme.exe"));
    const auto start = symbol_address("ripme.exe", "check_serial");
    auto* field = dynamic_cast<QLineEdit*>(dialog.control(IDC_VIRTUAL_ADDRESS));
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    char text[16];
    std::snprintf(text, sizeof text, "%X", start.value_or(0));
    QTest::keyClicks(field, QString::fromLatin1(text));
    QTest::keyClick(field, Qt::Key_Return);
    dialog.port().clear_log();
  }
  FileViewPane* pane() { return dynamic_cast<FileViewPane*>(dialog.control(IDC_FILE_VIEW)); }
  QPlainTextEdit* rows() { return pane()->rows(); }
  AppState& app() { return dialog.app(); }
  std::string log() { return dialog.port().get_text(IDC_LOG); }
  std::uint32_t marked() { return app().view.marked_row; }
  /// The text of a pane row as shown.
  QString pane_row(int row) { return rows()->document()->findBlockByNumber(row).text(); }
  /// The pane highlights the app's marked row, the row shown there being the listing's.
  bool marked_shown() {
    const std::uint32_t top = app().view.view_top_row;
    if (marked() == kNoMarkedRow || marked() < top) return false;
    const int at = static_cast<int>(marked() - top);
    const auto marks = rows()->extraSelections();
    return pane()->marked_row() == at && marks.size() == 1 &&
           marks.front().cursor.blockNumber() == at &&
           pane_row(at) == QString::fromStdString(*listing_row_text(app(), marked()));
  }
  /// The viewport point of character `column` of pane row `row`.
  QPoint point_of(int row, int column) {
    QTextCursor cursor(rows()->document()->findBlockByNumber(row));
    cursor.setPosition(cursor.position() + column);
    const QRect r = rows()->cursorRect(cursor);
    return QPoint(r.left() + 3, r.center().y());
  }
  /// Shows listing row `row` at the top and gives its pane row (0) and a column inside `word`.
  std::pair<int, int> place(std::uint32_t row, const std::string& word) {
    show_from_row(app(), row);
    const std::string text = *listing_row_text(app(), row);
    return {0, static_cast<int>(text.find(word)) + 1};
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(rows(), k, mods); }
  /// The rows of the jump at 401603 to 4015EE: the target's label row (naming 401603), the
  /// target's instruction row and the jump's row.
  struct Jump {
    std::uint32_t label, target, referrer;
  };
  Jump jump_to_4015EE() {
    std::uint32_t label = 0;
    while (listing_row_text(app(), label)->rfind("LOC_004015EE:", 0) != 0) ++label;
    return {label, label + 1, *row_of_address(app(), 0x401603)};
  }
};

}  // namespace

class ListingNavigationTest : public QObject {
  Q_OBJECT

private slots:
  void clickingAReferenceHighlightsItsReferringRow() {
    Traced t;
    auto* refs = dynamic_cast<SortedListBox*>(t.dialog.control(IDC_DATAREF_LIST));
    QVERIFY(refs->model()->rowCount() > 0);
    for (int i = 0; i < refs->model()->rowCount(); ++i) {
      const QModelIndex index = refs->model()->index(i, 0);
      refs->scrollTo(index);
      QTest::mouseClick(refs->viewport(), Qt::LeftButton, {}, refs->visualRect(index).center());
      QVERIFY(t.marked() != kNoMarkedRow);
      QVERIFY(t.marked_shown());
    }
    // Scrolled away and back, the same row is highlighted again.
    const std::uint32_t mark = t.marked();
    t.key(Qt::Key_End, Qt::ControlModifier);
    t.key(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(t.marked(), mark);
    QCOMPARE(t.pane()->marked_row() >= 0, mark < t.app().view.view_rows);
  }

  void ctrlFFindsWithEnterAndShiftEnterAndF3AndSaysWhenNothingIsFound() {
    Traced t;
    t.rows()->setFocus();
    t.key(Qt::Key_Home, Qt::ControlModifier);
    t.key(Qt::Key_F, Qt::ControlModifier);
    ListingFindBar* bar = t.pane()->find_bar();
    QVERIFY(bar->isVisible());
    QVERIFY(bar->field()->hasFocus());
    QTest::keyClicks(bar->field(), QStringLiteral("movzx"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QVERIFY(t.marked_shown());
    const std::uint32_t first = t.marked();
    QVERIFY(t.pane_row(t.pane()->marked_row()).contains(QStringLiteral("MOVZX")));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    const std::uint32_t second = t.marked();
    QVERIFY(second > first);
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(t.marked(), first);
    // Escape closes the bar (not the dialog); F3 and Shift+F3 go on in the rows.
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QVERIFY(t.dialog.isVisible());
    QVERIFY(t.rows()->hasFocus());
    t.key(Qt::Key_F3);
    QCOMPARE(t.marked(), second);
    t.key(Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(t.marked(), first);
    // Backwards from the first hit goes round to the last and says so.
    t.key(Qt::Key_F3, Qt::ShiftModifier);
    QVERIFY(t.marked() > second);
    QCOMPARE(t.log(), std::string("The search went on from the end of the listing.\r\n"));
    QVERIFY(t.marked_shown());

    t.dialog.port().clear_log();
    t.key(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(bar->field()->selectedText(), QStringLiteral("movzx"));
    QTest::keyClicks(bar->field(), QStringLiteral("no such text"));
    const std::uint32_t before = t.marked();
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QCOMPARE(t.log(), std::string("'no such text' is not in the listing.\r\n"));
    QCOMPARE(t.marked(), before);
    QVERIFY(bar->isVisible());
  }

  void ctrlGGoesToAnAddressAndClosesOrReportsAndStaysOpen() {
    Traced t;
    t.rows()->setFocus();
    t.key(Qt::Key_G, Qt::ControlModifier);
    ListingFindBar* bar = t.pane()->find_bar();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->mode(), ListingFindBar::Mode::GoTo);
    QTest::keyClicks(bar->field(), QStringLiteral("401000"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QCOMPARE(t.log(), std::string("00401000 is on no line of the listing.\r\n"));
    QVERIFY(bar->isVisible());
    bar->field()->selectAll();
    QTest::keyClicks(bar->field(), QStringLiteral("401671"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QVERIFY(!bar->isVisible());
    QCOMPARE(std::optional<std::uint32_t>(t.marked()), row_of_address(t.app(), 0x401671));
    QVERIFY(t.marked_shown());
    QVERIFY(t.pane_row(t.pane()->marked_row()).startsWith(QLatin1Char('\t')));
  }

  void doubleClickAndEnterFollowAddressesAndAltArrowsRetraceTheWay() {
    Traced t;
    // The label row of 4015EE names it and its referrer 401603.
    const auto [label, target, referrer] = t.jump_to_4015EE();

    // Double click on the referrer: its line.
    auto [row, column] = t.place(label, "00401603");
    QTest::mouseDClick(t.rows()->viewport(), Qt::LeftButton, {}, t.point_of(row, column));
    QCOMPARE(t.marked(), referrer);
    QVERIFY(t.marked_shown());
    // Enter on the jump's LOC_ operand, the cursor put there by a click: the label's line.
    const int at = t.pane()->marked_row();
    const int operand =
        static_cast<int>(listing_row_text(t.app(), referrer)->find("LOC_004015EE")) + 2;
    QTest::mouseClick(t.rows()->viewport(), Qt::LeftButton, {}, t.point_of(at, operand));
    QCOMPARE(t.rows()->textCursor().blockNumber(), at);
    t.key(Qt::Key_Return);
    QCOMPARE(t.marked(), target);
    QVERIFY(t.marked_shown());
    // A double click on a word that is no address changes nothing.
    const auto [mov_row, mov_column] = t.place(target, "CMP");
    (void)mov_row;
    QTest::mouseDClick(t.rows()->viewport(), Qt::LeftButton, {}, t.point_of(0, mov_column));
    QCOMPARE(t.marked(), target);
    QCOMPARE(t.log(), std::string());

    // Back: the referrer, then the row the first double click left (the label row's line was
    // not marked: the top row then).
    t.key(Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(t.marked(), referrer);
    QVERIFY(t.marked_shown());
    t.key(Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(t.marked(), label);
    t.key(Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(t.marked(), referrer);
    t.key(Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(t.marked(), target);
    QVERIFY(t.marked_shown());
  }

  void enterFollowsTheRowsTargetFromAnywhereOnItAndAClickMarksTheRow() {
    Traced t;
    const auto [label, target, referrer] = t.jump_to_4015EE();
    // A click on the jump's mnemonic marks its row; Enter there follows the jump.
    auto [row, column] = t.place(referrer, "J");
    QTest::mouseClick(t.rows()->viewport(), Qt::LeftButton, {}, t.point_of(row, column));
    QCOMPARE(t.marked(), referrer);
    QVERIFY(t.marked_shown());
    t.key(Qt::Key_Return);
    QCOMPARE(t.marked(), target);
    QVERIFY(t.marked_shown());
    // On the label row's ";Ref:" the first referrer is followed.
    std::tie(row, column) = t.place(label, ";Ref");
    QTest::mouseClick(t.rows()->viewport(), Qt::LeftButton, {}, t.point_of(row, column));
    QCOMPARE(t.marked(), label);
    t.key(Qt::Key_Return);
    QCOMPARE(t.marked(), referrer);
    QCOMPARE(t.log(), std::string());
  }

  void ctrlBBringsAHorizontalBarOverTheWholeListingsWidth() {
    Traced t;
    FileViewPane* pane = t.pane();
    QScrollBar* bar = pane->horizontal_bar();
    QVERIFY(bar->isHidden());  // the plain listing fits the dialog's own size
    QCOMPARE(t.app().view.view_rows, kViewRows);
    t.rows()->setFocus();
    t.key(Qt::Key_B, Qt::ControlModifier);
    QVERIFY(!bar->isHidden());
    QVERIFY(bar->maximum() > 0);
    // The bar takes a row's room: every row the pane holds is seen whole.
    const std::uint32_t rows = t.app().view.view_rows;
    QCOMPARE(static_cast<std::uint32_t>(t.rows()->document()->blockCount()), rows);
    QVERIFY(t.rows()->viewport()->height() >=
            static_cast<int>(rows) * QFontMetrics(t.rows()->font()).lineSpacing());
    // Paged to its right end with clicks, the bar shows the end of the widest row in view.
    for (int i = 0; i < 20 && bar->value() < bar->maximum(); ++i) {
      QTest::mouseClick(bar, Qt::LeftButton, {},
                        testing::scroll_bar_part(bar, QStyle::SC_ScrollBarAddPage));
    }
    QCOMPARE(bar->value(), bar->maximum());
    int widest = 0;
    for (QTextBlock b = t.rows()->document()->begin(); b.isValid(); b = b.next()) {
      QTextCursor end(b);
      end.movePosition(QTextCursor::EndOfBlock);
      widest = std::max(widest, t.rows()->cursorRect(end).right());
    }
    QVERIFY2(widest <= t.rows()->viewport()->width(), qPrintable(QString::number(widest)));
    // Scrolling down keeps the place across; Shift+wheel moves it back.
    const int across = bar->value();
    t.key(Qt::Key_PageDown);
    QCOMPARE(bar->value(), across);
    QWheelEvent wheel(QPointF(10, 10), t.rows()->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(t.rows()->viewport(), &wheel);
    QVERIFY(bar->value() < across);
    // The rows in view are scrolled as far as they reach.
    QCOMPARE(t.rows()->horizontalScrollBar()->value(),
             std::min(bar->value(), t.rows()->horizontalScrollBar()->maximum()));
    // Without the column the rows fit again: no bar, the dialog's own rows.
    t.key(Qt::Key_B, Qt::ControlModifier);
    QVERIFY(bar->isHidden());
    QCOMPARE(t.app().view.view_rows, kViewRows);
    QCOMPARE(static_cast<std::uint32_t>(t.rows()->document()->blockCount()), kViewRows);
  }

  void theContextMenuNamesEveryKey() {
    Traced t;
    QStringList seen;
    bool shown = false;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      shown = true;
      for (QAction* action : menu->actions()) {
        const bool shortcut_shown =
            !action->shortcut().isEmpty() && action->isShortcutVisibleInContextMenu();
        const bool named = shortcut_shown || action->text().contains(QLatin1Char('\t'));
        if (!named) seen << action->text();
      }
      menu->close();
    });
    // Through the window, as the window system delivers a right click (it makes the context
    // menu event).
    const QPoint at = t.rows()->viewport()->mapTo(&t.dialog, t.point_of(2, 3));
    QTest::mouseClick(t.dialog.windowHandle(), Qt::RightButton, {}, at);
    QTRY_VERIFY(shown);
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral(", "))));
  }

  void ctrlBShowsTheAddressColumnAndTheMenuActionFollows() {
    Traced t;
    t.rows()->setFocus();
    const std::uint32_t row = *row_of_address(t.app(), 0x4015D9);
    show_from_row(t.app(), row);
    QCOMPARE(t.pane_row(0), QStringLiteral("\tPUSH               EBP"));
    t.key(Qt::Key_B, Qt::ControlModifier);
    QVERIFY(t.pane()->addresses_action()->isChecked());
    QCOMPARE(t.app().view.view_top_row, row);
    QCOMPARE(t.pane_row(0),
             QStringLiteral("004015D9  55                      \tPUSH               EBP"));
    t.key(Qt::Key_B, Qt::ControlModifier);
    QVERIFY(!t.pane()->addresses_action()->isChecked());
    QCOMPARE(t.pane_row(0), QStringLiteral("\tPUSH               EBP"));
  }

  void selectAllAndCopyTakeTheWholeListingAndAMouseSelectionOnlyItself() {
    Traced t;
    t.rows()->setFocus();
    t.key(Qt::Key_B, Qt::ControlModifier);
    t.key(Qt::Key_A, Qt::ControlModifier);
    QVERIFY(t.pane()->whole_listing_selected());
    t.key(Qt::Key_C, Qt::ControlModifier);
    StringSink cli;
    t.app().session.write_listing(cli, true);
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied.count(QLatin1Char('\n')), t.app().session.rows().row_count);
    QCOMPARE(copied.toStdString(), cli.text);

    // A selection made with the mouse copies what it covers.
    QTest::mouseClick(t.rows()->viewport(), Qt::LeftButton, {}, t.point_of(1, 1));
    QTest::mouseClick(t.rows()->viewport(), Qt::LeftButton, Qt::ShiftModifier, t.point_of(1, 4));
    QVERIFY(!t.pane()->whole_listing_selected());
    t.key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), t.rows()->textCursor().selectedText());
    QVERIFY(QGuiApplication::clipboard()->text().size() < 10);
  }
};

QTEST_MAIN(ListingNavigationTest)
#include "listing_navigation_test.moc"
