// The desktop dialog under the offscreen platform, driven like a user: clicks, typing, the list
// boxes, the scroll bar, the wheel and the keys. Questions and file choosers are answered through
// the port's hooks; the endpoint prompt, the question box and the file chooser are also run as
// real modal dialogs once each.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QToolTip>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QWheelEvent>

#include <algorithm>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "support/dialog.h"
#include "support/fixtures.h"
#include "support/pe_builder.h"
#include "support/scroll_bar.h"
#include "support/temp_dir.h"
#include "dialog/commands.h"
#include "dialog/control_ids.h"
#include "dialog/data_ref_panel.h"
#include "dialog/file_view.h"
#include "dialog/memory_port.h"
#include "dialog/qt/endpoint_prompt.h"
#include "dialog/qt/file_view_pane.h"
#include "dialog/qt/launch.h"
#include "dialog/qt/main_dialog.h"
#include "dialog/qt/message_log_view.h"
#include "dialog/qt/qt_text.h"
#include "dialog/qt/sorted_list_box.h"

using namespace zentrik;
using namespace zentrik::qt;
using zentrik::testing::fixture_path;
using zentrik::testing::symbol_address;
using zentrik::testing::TempDir;

namespace {

// Upper-case hex without leading zeros, the form the address and offset fields hold: 0x4015D9
// gives "4015D9". A 32-bit value needs at most eight digits and the terminator, so 16 bytes leave
// room to spare.
std::string hex(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", value);
  return buf;
}

// Hex padded to eight digits, the form the list boxes hold: 0x4015D9 gives "004015D9". With every
// item equally wide, sorting as text is also sorting by address.
std::string hex8(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", value);
  return buf;
}

/// Rows of a CR LF text.
int row_count(const std::string& text) {
  if (text.empty()) return 0;
  // Breaks separate rows here, they do not end them: "a\r\nb" is 2 rows, and so is "a\r\n", whose
  // last row is empty. A pane that counts 17 rows therefore holds 16 breaks and none after its
  // last row, unless that row is blank.
  int rows = 1;
  // Stepping by two moves past the CR LF just found; otherwise find would return the same position
  // for ever.
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
  return rows;
}

/// A dialog shown and active, with every question and file chooser answered from queues.
struct Window {
  MainDialog dialog;
  std::deque<bool> answers;
  std::vector<std::string> questions;
  std::deque<std::string> open_answers;
  std::deque<std::string> save_answers;

  // The hooks capture this object by address, so a Window must stay where it was built; the tests
  // keep it as a local and pass it nowhere by value. A test fills the queues just before the click
  // that uses them.
  Window() {
    QtPort& port = dialog.port();
    // Each question is recorded before it is answered. With no answer queued the reply is No, so
    // an unexpected question refuses the action and still shows up in `questions`.
    port.question_hook = [this](std::string_view q) {
      questions.emplace_back(q);
      if (answers.empty()) return false;
      const bool a = answers.front();
      answers.pop_front();
      return a;
    };
    // The chooser's options are ignored here: the queue alone decides the path. Tests that care
    // about titles, folders or suffixes replace this hook or set it to null, which brings up the
    // real chooser.
    port.open_file_hook = [this](const FileChooserOptions&) { return take(open_answers); };
    port.save_file_hook = [this](const FileChooserOptions&) { return take(save_answers); };
    // Typing and leaving a field depend on keyboard focus, which needs an active window.
    // Activation may take a few events to arrive, hence the further wait with qWaitForWindowActive
    // in tests that use the keyboard.
    dialog.show();
    dialog.activateWindow();
  }

  // An empty queue yields the empty string, the same result choose_open_file gives for a cancelled
  // chooser. A test that queues nothing thus behaves like a user who backs out.
  static std::string take(std::deque<std::string>& queue) {
    if (queue.empty()) return {};
    std::string s = queue.front();
    queue.pop_front();
    return s;
  }

  // The cast gives null when the control is of another class, and callers use the result
  // unchecked. Name the class that belongs to the id's kind in the layout;
  // controlsHaveTheirIdsCaptionsKindsAndEnabling checks that pairing.
  template <class W = QWidget>
  W* control(int id) {
    return dynamic_cast<W*>(dialog.control(id));
  }
  FileViewPane* pane() { return control<FileViewPane>(IDC_FILE_VIEW); }
  SortedListBox* list(int id) { return control<SortedListBox>(id); }
  std::string text(int id) { return dialog.port().get_text(id); }
  std::string log() { return text(IDC_LOG); }

  // A real mouse click, so the field that had the focus loses it first, as it would for a user.
  // Several tests rely on that to have a typed value stored.
  void click(int id) {
    QWidget* w = dialog.control(id);
    // A failed check returns from this helper alone: the test is marked as failed but carries on
    // with its next line. The id in the message tells which control was missing or disabled.
    QVERIFY2(w != nullptr && w->isEnabled(), qPrintable(QString::number(id)));
    // Four pixels from the left edge lands on the box or circle of a check box or radio button.
    // Those widgets respond on their mark and caption, not over their full width, so a click in
    // the middle of a wide one could miss.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
  }
  /// Clicks into an edit, selects all and types.
  void type(int id, const char* text) {
    auto* edit = control<QLineEdit>(id);
    QTest::mouseClick(edit, Qt::LeftButton);
    // With everything selected the first key replaces the old text. An empty `text` sends no key
    // at all and leaves the field as it was.
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromLatin1(text));
  }
  // Clicks the item by its stored text, which for references is the bare address and not the
  // longer text drawn in the row. With equal items the first one is clicked.
  void click_item(int id, const std::string& item) {
    SortedListBox* box = list(id);
    const auto& items = box->items();
    const auto it = std::find(items.begin(), items.end(), item);
    QVERIFY2(it != items.end(), item.c_str());
    // The position in items() is used as the model's row, so the two must keep the same order.
    const QModelIndex index = box->model()->index(static_cast<int>(it - items.begin()), 0);
    // A row outside the visible part has a rectangle outside the viewport, and a click there would
    // hit nothing. The view is scrolled first and the rectangle asked for afterwards.
    box->scrollTo(index);
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualRect(index).center());
  }
  /// Browses to fixture `exe` and traces it from `symbol`, typing the address.
  void trace_fixture(const char* exe, const char* symbol) {
    // The order counts: the address field is disabled until a file is loaded, so browsing has to
    // come before typing. The temporary string from hex lives until type returns, which keeps its
    // c_str valid.
    open_answers = {fixture_path(exe)};
    click(IDC_BROWSE);
    type(IDC_VIRTUAL_ADDRESS, hex(*symbol_address(exe, symbol)).c_str());
    click(IDC_START_TRACE);
  }
  // Unlike click_item this does not scroll, so the row must already be in view.
  void double_click_item(int id, int row) {
    SortedListBox* box = list(id);
    const QModelIndex index = box->model()->index(row, 0);
    // What the window system delivers: a click, then the second press as a double click.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualRect(index).center());
    QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, box->visualRect(index).center());
  }
};

/// The same steps on the headless dialog, for the files the dialog writes.
struct MemorySession : zentrik::testing::Dialog {
  // Does in two steps what one real click does: the port's control changes first, then the command
  // handler runs on that new state. Plain push buttons are run in the tests with command alone.
  void click(int id) {
    port.click(id);
    command(id);
  }
  void select(const std::string& item) {
    // An item that is not listed would give the index one past the last, since find then returns
    // the end; callers pass items taken from a list just read.
    const auto& items = port.list_items(IDC_DATAREF_LIST);
    port.list_select(IDC_DATAREF_LIST,
                     static_cast<int>(std::find(items.begin(), items.end(), item) - items.begin()));
    command(IDC_DATAREF_LIST, NOTIFY_SELCHANGE);
  }
};

/// Every character of the font as wide as any other (what lines the dump's columns up).
bool fixed_pitch(const QFont& font) {
  // Compares a sample, not the whole font: narrow characters such as i, l and the dot, wide ones
  // such as M, a digit, the space and the backslash. In a proportional font i and W differ in
  // width, so the first step of the loop already fails.
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(QLatin1Char('W'));
  for (char c : std::string("il.:0Mm \\")) {
    if (metrics.horizontalAdvance(QLatin1Char(c)) != width) return false;
  }
  return true;
}

/// Closes whatever modal dialog is up, so that a failed check inside a timer cannot leave the
/// test waiting in a modal loop.
void close_modal() {
  // Does nothing when no modal widget is up, so timers can also call it after a successful answer,
  // when the dialog has gone already.
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
}

}  // namespace

// Qt Test runs each private slot as a test of its own, in the order declared. The class has no
// fields, so nothing passes from one test to the next: each one builds the windows and temporary
// folders it needs, and can be run alone by its name.
class MainDialogTest : public QObject {
  Q_OBJECT

private slots:
  // Runs once before the tests, and a failure here skips all of them. Later code dereferences
  // symbol_address without a check, which would be undefined behaviour if the fixture were absent.
  void initTestCase() {
    QVERIFY2(symbol_address("ripme.exe", "check_serial").has_value(), "ripme fixture missing");
  }

  void controlsHaveTheirIdsCaptionsKindsAndEnabling() {
    Window s;
    QCOMPARE(s.dialog.windowTitle(), QStringLiteral("Orlex Zentrik v0.03"));
    // Anything not in this set must start enabled, so the test fails on a control wrongly disabled
    // as well as on one wrongly enabled.
    const std::set<int> disabled(std::begin(kInitiallyDisabled), std::end(kInitiallyDisabled));
    std::vector<QString> groups, statics;
    for (std::size_t i = 0; i < kMainDialogLayoutSize; ++i) {
      const ControlLayout& c = kMainDialogLayout[i];
      const QString caption = QString::fromLatin1(c.caption);
      // Frames and plain labels share the id 0 and cannot be looked up one by one. Their captions
      // are collected here and compared as whole lists after the loop.
      if (c.id == 0) {
        (c.kind == ControlKind::Group ? groups : statics).push_back(caption);
        continue;
      }
      // Each control's object name is its id in decimal. Finding it by that name and through
      // control(id) must give the very same widget, which rules out a second widget with a stale
      // name being found first.
      QWidget* w = s.dialog.findChild<QWidget*>(QString::number(c.id));
      QVERIFY2(w != nullptr, qPrintable(QString::number(c.id)));
      QCOMPARE(w, s.dialog.control(c.id));
      QCOMPARE(w->isEnabled(), disabled.count(c.id) == 0);
      switch (c.kind) {
        case ControlKind::Button:
          QVERIFY(dynamic_cast<QPushButton*>(w) != nullptr);
          // The caption, with the '&' that underlines the button's accelerator.
          QCOMPARE(static_cast<QPushButton*>(w)->text().remove(QLatin1Char('&')), caption);
          break;
        case ControlKind::Radio:
          // The dynamic_cast check returns from the test when the class is wrong, so the
          // static_cast on the next line is reached with a button for certain.
          QVERIFY(dynamic_cast<QRadioButton*>(w) != nullptr);
          QCOMPARE(static_cast<QAbstractButton*>(w)->text(), caption);
          break;
        case ControlKind::Check:
          QVERIFY(dynamic_cast<QCheckBox*>(w) != nullptr);
          QCOMPARE(static_cast<QAbstractButton*>(w)->text(), caption);
          break;
        case ControlKind::ListBox: QVERIFY(dynamic_cast<SortedListBox*>(w) != nullptr); break;
        case ControlKind::Edit:
        case ControlKind::UpperEdit:
        case ControlKind::ReadOnlyEdit:
          // The three edit kinds share one widget class. Read-only must hold for ReadOnlyEdit and
          // fail for the other two, so the comparison tests both directions.
          QVERIFY(dynamic_cast<QLineEdit*>(w) != nullptr);
          QCOMPARE(static_cast<QLineEdit*>(w)->isReadOnly(), c.kind == ControlKind::ReadOnlyEdit);
          break;
        case ControlKind::Dump:
          QVERIFY(dynamic_cast<QPlainTextEdit*>(w) != nullptr);
          QVERIFY(static_cast<QPlainTextEdit*>(w)->isReadOnly());
          QVERIFY(fixed_pitch(w->font()));
          break;
        case ControlKind::FileView:
          QVERIFY(dynamic_cast<FileViewPane*>(w) != nullptr);
          // The font is taken from the inner text widget that draws the rows, because a font set
          // on the pane around it need not be the one in use there.
          QVERIFY(fixed_pitch(s.pane()->rows()->font()));
          break;
        case ControlKind::Log: QVERIFY(dynamic_cast<MessageLogView*>(w) != nullptr); break;
        // Reached when the layout gives an id to a kind not handled above, so a new kind of
        // control cannot slip through unchecked.
        default: QFAIL("a control with an id of a kind without one");
      }
    }
    // Frames and labels carry their captions, trailing spaces included.
    std::vector<QString> shown_groups, shown_statics;
    // findChildren searches the whole tree, so a stray frame or label inside one of the panes
    // would appear here as an extra entry and break the comparison.
    for (QGroupBox* g : s.dialog.findChildren<QGroupBox*>()) shown_groups.push_back(g->title());
    for (QLabel* l : s.dialog.findChildren<QLabel*>()) shown_statics.push_back(l->text());
    // Creation order and layout order may differ, so both lists are sorted. Comparing sorted lists
    // still counts repeated captions, which comparing sets would not.
    std::sort(groups.begin(), groups.end());
    std::sort(shown_groups.begin(), shown_groups.end());
    QCOMPARE(shown_groups, groups);
    QVERIFY(std::count(groups.begin(), groups.end(), QStringLiteral("Trace startpoint ")) == 1);
    QVERIFY(std::count(groups.begin(), groups.end(), QStringLiteral("Data-references ")) == 1);
    QVERIFY(std::count(groups.begin(), groups.end(), QStringLiteral("Messages ")) == 1);
    std::sort(statics.begin(), statics.end());
    std::sort(shown_statics.begin(), shown_statics.end());
    QCOMPARE(shown_statics, statics);

    QCOMPARE(s.text(IDC_ARRAY_COUNT), std::string("1"));
    // rfind with position 0 can match at the very start and nowhere else, so this means "starts
    // with". The same idiom is used throughout the tests.
    QVERIFY(s.log().rfind("Welcome to Orlex Zentrik v0.03\r\n", 0) == 0);

    // Upper-case fields turn typed letters into capitals; the identifier keeps them.
    s.dialog.port().set_enabled(IDC_FILE_OFFSET, true);
    s.dialog.port().set_enabled(IDC_IDENTIFIER, true);
    s.type(IDC_FILE_OFFSET, "4015d9");
    QCOMPARE(s.text(IDC_FILE_OFFSET), std::string("4015D9"));
    s.type(IDC_IDENTIFIER, "check_serial");
    QCOMPARE(s.text(IDC_IDENTIFIER), std::string("check_serial"));
  }

  void geometryFollowsTheDialogUnits() {
    Window s;
    const DialogUnits& u = s.dialog.units();
    // Zero base units would turn every expected rectangle below into an empty one, and the
    // comparisons would prove little.
    QVERIFY(u.base_x > 0 && u.base_y > 0);
    QCOMPARE(s.dialog.width(), u.x(kDialogWidth));
    QCOMPARE(s.dialog.height(), u.y(kDialogHeight));
    for (std::size_t i = 0; i < kMainDialogLayoutSize; ++i) {
      const ControlLayout& c = kMainDialogLayout[i];
      if (c.id == 0) continue;
      // Compared to the pixel: u.rect is the one conversion from dialog units, and a control
      // placed by any other rounding shows up here.
      QCOMPARE(s.dialog.control(c.id)->geometry(), u.rect(c.x, c.y, c.width, c.height));
    }
    // Proportions: the file view is 311/531 of the dialog's width and 144/335 of its height,
    // within the rounding of whole pixels.
    const auto near = [](double a, double b) { return std::abs(a - b) < 0.01; };
    const QRect view = s.dialog.control(IDC_FILE_VIEW)->geometry();
    QVERIFY(near(double(view.width()) / s.dialog.width(), 311.0 / 531.0));
    QVERIFY(near(double(view.height()) / s.dialog.height(), 144.0 / 335.0));
    const QRect log = s.dialog.control(IDC_LOG)->geometry();
    QVERIFY(near(double(log.y()) / s.dialog.height(), 269.0 / 335.0));
    const QRect browse = s.dialog.control(IDC_BROWSE)->geometry();
    QVERIFY(near(double(browse.x()) / s.dialog.width(), 143.0 / 531.0));
    // Every control lies inside the dialog.
    for (QWidget* w : s.dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      QVERIFY2(s.dialog.rect().contains(w->geometry()), qPrintable(w->objectName()));
    }
    // The listing pane shows its 17 rows in full.
    QPlainTextEdit* rows = s.pane()->rows();
    // Measured on the viewport, without the frame and scroll bars, and with the full line spacing.
    // If the font were too tall for the layout, the last of the 17 rows would be cut off.
    QVERIFY(rows->viewport()->height() >= 17 * QFontMetrics(rows->font()).lineSpacing());
  }

  void aUserRipsARoutineSavesAndReopensIt() {
    TempDir dir;
    const std::uint32_t check_serial = *symbol_address("ripme.exe", "check_serial");
    const std::string exe = fixture_path("ripme.exe");
    Window s;
    // Leaving a field is part of what is tested, and focus changes need an active window.
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));

    s.open_answers = {exe};
    s.click(IDC_BROWSE);
    QVERIFY(s.dialog.app().session.loaded());
    QCOMPARE(s.text(IDC_INPUT_FILE), exe);
    QVERIFY(s.control(IDC_VIRTUAL_ADDRESS)->isEnabled());

    // Type the address in lower case; leaving the field fills in the file offset.
    s.type(IDC_VIRTUAL_ADDRESS, QByteArray::fromStdString(hex(check_serial)).toLower().constData());
    // Clicking into the identifier takes the focus from the address field, so the address has been
    // both typed and left by the time it is checked.
    s.type(IDC_IDENTIFIER, "check_serial");
    const InputImage& input = s.dialog.app().session.workspace().input;
    std::string offset;
    // Works out the file offset independently of the dialog: address minus image base gives the
    // RVA, then the section's start is swapped for its place in the file. For example, 4015D9h
    // with base 400000h is RVA 15D9h; in a section at 1000h stored from 400h that is offset 9D9h.
    // If no section matches, the string stays empty and the comparison below fails.
    for (const SectionInfo& section : input.sections) {
      const std::uint32_t rva = check_serial - input.image_base;
      if (section.VirtualAddress <= rva && rva <= section.VirtualAddress + section.VirtualSize) {
        offset = hex(rva - section.VirtualAddress + section.PointerToRawData);
        break;
      }
    }
    QCOMPARE(s.text(IDC_VIRTUAL_ADDRESS), hex(check_serial));
    QCOMPARE(s.text(IDC_FILE_OFFSET), offset);

    s.click(IDC_START_TRACE);
    const std::string log = s.log();
    // The count in the log is written as two hex digits with an h, so three references read "03h".
    // The log itself is the failure message, which shows what the trace said instead.
    QVERIFY2(log.find("Trace complete. Found 03h datareferences.\r\n") != std::string::npos, log.c_str());
    QVERIFY(log.find("Done!\r\n") != std::string::npos);
    // The pane: 17 rows from the start line's block, the identifier row first.
    const std::string pane = s.text(IDC_FILE_VIEW);
    QCOMPARE(row_count(pane), 17);
    QVERIFY2(pane.rfind("check_serial:\r\n", 0) == 0, pane.c_str());
    // The port's text has CR LF breaks while the widget gives back bare line feeds, so the text
    // goes through display_text before the two are compared.
    QCOMPARE(s.pane()->rows()->toPlainText(), display_text(pane));
    // One text block for each row: a trailing break in the widget would add an empty eighteenth
    // block and let the pane scroll by itself.
    QCOMPARE(s.pane()->rows()->document()->blockCount(), 17);
    QCOMPARE(s.list(IDC_DATAREF_LIST)->count(), 3);

    // The same steps in memory, to compare the listing and later the source file.
    MemorySession m;
    m.port.open_file_answers = {exe};
    m.command(IDC_BROWSE);
    m.port.set_text(IDC_VIRTUAL_ADDRESS, hex(check_serial));
    m.port.set_text(IDC_IDENTIFIER, "check_serial");
    m.command(IDC_START_TRACE);
    QCOMPARE(m.port.get_text(IDC_FILE_VIEW), pane);
    QCOMPARE(m.port.list_items(IDC_DATAREF_LIST), s.list(IDC_DATAREF_LIST)->items());

    // Classify the three references: the first listed as a string, the second as a string,
    // the third (the CRC table) as an array of 100h dwords, which its byte index made the first
    // guess already.
    const std::vector<std::string> refs = s.list(IDC_DATAREF_LIST)->items();
    // The references are classified in the order 2, 0, 1 here and 0, 1, 2 in the headless run. The
    // flags must come out equal in spite of that.
    s.click_item(IDC_DATAREF_LIST, refs[2]);
    QCOMPARE(s.list(IDC_DATAREF_LIST)->selection(), 2);
    QVERIFY(s.text(IDC_DATA_DUMP).rfind(refs[2] + ": ", 0) == 0);
    // The dump must be exactly what data_bytes_text gives for the address. The item is the address
    // in hex, hence stoul with base 16.
    QCOMPARE(s.text(IDC_DATA_DUMP),
             data_bytes_text(s.dialog.app().session, std::stoul(refs[2], nullptr, 16)));
    QVERIFY(s.control(IDC_PROCESS_AS)->isEnabled());
    QVERIFY(s.control<QRadioButton>(IDC_DWORD)->isChecked());
    QVERIFY(s.control<QCheckBox>(IDC_ARRAY)->isChecked());
    // Counts are shown in hex: "100" is 256 elements.
    QCOMPARE(s.text(IDC_ARRAY_COUNT), std::string("100"));
    s.click(IDC_PROCESS_AS);
    s.click(IDC_DATA);
    s.click(IDC_DWORD);
    QVERIFY(s.control<QRadioButton>(IDC_DWORD)->isChecked());
    QVERIFY(!s.control<QRadioButton>(IDC_STRING)->isChecked());
    QVERIFY(s.control(IDC_ARRAY_COUNT)->isEnabled());
    // Typing alone does not prove that the count is stored; the next click moves the focus to the
    // list, and the flags are read after that.
    s.type(IDC_ARRAY_COUNT, "100");
    s.click_item(IDC_DATAREF_LIST, refs[0]);  // leaving the count field stores it
    const DataRef* table = s.dialog.app().session.find_ref(std::stoul(refs[2], nullptr, 16));
    // The element count sits in the upper 16 bits above the kind flags: 0x100 << 16 is 01000000h,
    // joined with the dword and array bits.
    QCOMPARE(table->flags, DataRefDword | DataRefArray | (0x100u << 16));
    s.click(IDC_PROCESS_AS);
    s.click(IDC_DATA);
    s.click(IDC_STRING);
    s.click_item(IDC_DATAREF_LIST, refs[1]);
    s.click(IDC_PROCESS_AS);
    s.click(IDC_DATA);
    s.click(IDC_STRING);
    // Clicking a checked automatic radio button keeps it checked.
    s.click(IDC_STRING);
    QVERIFY(s.control<QRadioButton>(IDC_STRING)->isChecked());

    for (const std::string& item : refs) {
      m.select(item);
      m.click(IDC_PROCESS_AS);
      m.click(IDC_DATA);
      if (item == refs[2]) {
        m.click(IDC_DWORD);
        // Set rather than clicked: this reference is guessed to be an array, so a click could
        // switch the box off. The command then runs as it would after a user's click.
        m.port.set_checked(IDC_ARRAY, true);
        m.command(IDC_ARRAY);
        m.port.set_text(IDC_ARRAY_COUNT, "100");
        // The headless port has no focus of its own, so leaving the count field must be sent as a
        // notification. In the window the click on the next item causes it.
        m.command(IDC_ARRAY_COUNT, NOTIFY_KILLFOCUS);
      } else {
        m.click(IDC_STRING);
      }
    }
    for (const std::string& item : refs) {
      const std::uint32_t va = std::stoul(item, nullptr, 16);
      QCOMPARE(s.dialog.app().session.find_ref(va)->flags, m.app.session.find_ref(va)->flags);
    }

    // Both show the site of the reference chosen last; processing keeps that line at the top.
    m.select(refs[1]);
    QCOMPARE(s.text(IDC_FILE_VIEW), m.port.get_text(IDC_FILE_VIEW));
    const std::uint32_t top_before = s.dialog.app().view.view_top_row;
    // With the top still at row 0 or 1, the check that processing keeps the line in place would
    // pass even if processing jumped back to the start.
    QVERIFY(top_before > 1);
    const std::string top_row_text = s.text(IDC_FILE_VIEW).substr(0, s.text(IDC_FILE_VIEW).find("\r\n"));
    s.click(IDC_PROCESS);
    m.command(IDC_PROCESS);
    QCOMPARE(s.dialog.app().view.view_top_row, top_before);
    // Compares the first eight characters of the top row, so the rest of the line is free to
    // change when its reference is processed.
    QCOMPARE(s.text(IDC_FILE_VIEW).rfind(top_row_text.substr(0, 8), 0), std::size_t{0});
    QCOMPARE(s.list(IDC_DATAREF_LIST)->count(), m.port.list_count(IDC_DATAREF_LIST));
    QCOMPARE(s.text(IDC_FILE_VIEW), m.port.get_text(IDC_FILE_VIEW));

    // Save to .asm: every reference processed, so no question; the file equals the memory run's.
    const std::size_t questions = s.questions.size();
    s.save_answers = {dir.path("dialog.asm")};
    s.click(IDC_SAVE_ASM);
    m.port.save_file_answers = {dir.path("memory.asm")};
    m.command(IDC_SAVE_ASM);
    QCOMPARE(s.questions.size(), questions);
    const std::string source = TempDir::read(dir.path("dialog.asm"));
    QVERIFY(source.find("check_serial:") != std::string::npos);
    QVERIFY(source == TempDir::read(dir.path("memory.asm")));

    // Save the project, discard, reopen it: the same listing and the same reference list.
    const std::string listing = s.text(IDC_FILE_VIEW);
    // The references still listed after processing. Reopening the project must bring back this
    // list and not the first one.
    const std::vector<std::string> left = s.list(IDC_DATAREF_LIST)->items();
    s.save_answers = {dir.path("rip.qov")};
    s.click(IDC_SAVE_PROJECT);
    QVERIFY2(s.log().find("Done.\r\n") != std::string::npos, s.log().c_str());
    // One Yes for the discard. The question is checked by its full text, since the hook would have
    // said yes to any other as well.
    s.answers = {true};
    s.click(IDC_DISCARD);
    QCOMPARE(s.questions.back(), std::string("Do you really want to discard the database?"));
    QVERIFY(!s.dialog.app().session.loaded());
    QCOMPARE(s.text(IDC_FILE_VIEW), std::string());
    QVERIFY(!s.control(IDC_VIRTUAL_ADDRESS)->isEnabled());
    QCOMPARE(s.list(IDC_DATAREF_LIST)->count(), 0);

    s.open_answers = {dir.path("rip.qov")};
    s.click(IDC_BROWSE);
    QVERIFY2(s.dialog.app().session.loaded(), s.log().c_str());
    // The field names the executable the project was made from, not the project file that was
    // chosen.
    QCOMPARE(s.text(IDC_INPUT_FILE), exe);
    QCOMPARE(s.text(IDC_IDENTIFIER), std::string("check_serial"));
    QCOMPARE(s.text(IDC_FILE_VIEW), listing);
    QCOMPARE(s.list(IDC_DATAREF_LIST)->items(), left);
  }

  void everyScrollCodeReachesTheFileView() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    // From the program's entry the trace runs through the start-up code: a long listing.
    s.trace_fixture("ripme.exe", "mainCRTStartup");
    AppState& app = s.dialog.app();
    // Signed, because the bounds below are worked out by subtraction. The check on the next line
    // makes room for the tops used later, such as 100 and 117, without meeting the clamp at the
    // end.
    const std::int32_t rows = app.session.rows().row_count;
    QVERIFY2(rows > 200, qPrintable(QString::number(rows)));

    FileViewPane* pane = s.pane();
    QScrollBar* bar = pane->scroll_bar();
    QPlainTextEdit* text = pane->rows();
    int scrolls = 0;
    // The pane's handler is copied and wrapped: the wrapper counts each request and passes it on,
    // so the dialog still scrolls as usual. Losing the forward call would leave the listing still
    // and fail the first arrow click.
    const auto forward = pane->on_scroll;
    pane->on_scroll = [&](int code, std::uint32_t thumb) {
      ++scrolls;
      forward(code, thumb);
    };

    // After every action: the top row expected, the bar on it, and the pane holding exactly
    // the rows show_from_row gives for that row.
    const auto expect_top = [&](std::int64_t wanted, const char* what) {
      // The last allowed top is rows - 16. With 300 rows, a wanted top of 283 stands, since 283 +
      // 17 is not above 300, while 290 becomes 284. Lists shorter than that would give a negative
      // top, which the next line raises to 0.
      if (wanted + 17 > rows) wanted = rows - 16;
      if (wanted < 0) wanted = 0;
      const std::string shown = s.text(IDC_FILE_VIEW);
      QVERIFY2(app.view.view_top_row == std::uint32_t(wanted),
               qPrintable(QStringLiteral("%1: top %2, wanted %3").arg(what).arg(app.view.view_top_row).arg(wanted)));
      QCOMPARE(bar->value(), int(wanted));
      // The maximum is the row count itself, not the count less a page, so the bar can ask for
      // tops beyond the last allowed one. The file view clamps those and puts the bar back.
      QCOMPARE(bar->maximum(), rows);
      QCOMPARE(text->toPlainText(), display_text(shown));
      // Asks for the same row directly and compares with the text saved before. A scroll that
      // moved the number but drew old rows would differ here. The call leaves the view on the same
      // row, so the next action starts from a known place.
      show_from_row(app, std::uint32_t(wanted));
      QCOMPARE(s.text(IDC_FILE_VIEW), shown);
    };
    const auto top = [&] { return std::int64_t(app.view.view_top_row); };
    // Moves the view through the program and not through the bar, so it must add nothing to
    // `scrolls`.
    const auto set_top = [&](std::uint32_t row) {
      show_from_row(app, row);
      QCOMPARE(bar->value(), int(row));
    };

    // Setting the bar from the file view scrolls nothing.
    set_top(100);
    QCOMPARE(scrolls, 0);
    QCOMPARE(app.view.view_top_row, 100u);

    // The bar's arrows and page areas.
    const auto part = [&](QStyle::SubControl sc) {
      return zentrik::testing::scroll_bar_part(bar, sc);
    };
    QTest::mouseClick(bar, Qt::LeftButton, {}, part(QStyle::SC_ScrollBarAddLine));
    expect_top(101, "arrow down");
    QTest::mouseClick(bar, Qt::LeftButton, {}, part(QStyle::SC_ScrollBarSubLine));
    expect_top(100, "arrow up");
    QTest::mouseClick(bar, Qt::LeftButton, {}, part(QStyle::SC_ScrollBarAddPage));
    // A page is the 17 rows shown: 100 + 17 = 117, and the click above goes back the same way.
    expect_top(117, "page area below");
    QTest::mouseClick(bar, Qt::LeftButton, {}, part(QStyle::SC_ScrollBarSubPage));
    expect_top(100, "page area above");
    set_top(5);
    // From row 5 a page up would be -12, which has to stop at 0.
    QTest::mouseClick(bar, Qt::LeftButton, {}, part(QStyle::SC_ScrollBarSubPage));
    expect_top(0, "page up clamped at the top");

    // Dragging the thumb: tracked while it moves, the last position when it is let go.
    set_top(0);
    // Taken with the bar at 0. The same point plus the same shift is used for the move and the
    // release, so letting go adds no movement of its own.
    const QPoint handle = part(QStyle::SC_ScrollBarSlider);
    QTest::mousePress(bar, Qt::LeftButton, {}, handle);
    QTest::mouseMove(bar, handle + QPoint(0, bar->height() / 3));
    // The row depends on the bar's height in pixels, so it is read from the view rather than
    // predicted. The bar must agree with it, and the release must leave it unchanged.
    const std::int64_t tracked = top();
    QVERIFY(tracked > 0);
    QCOMPARE(bar->value(), int(tracked));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, handle + QPoint(0, bar->height() / 3));
    expect_top(tracked, "thumb released");
    // The thumb's positions exactly, as the drag reports them, beyond the listing's end too.
    for (int position : {rows / 2, rows - 17, rows - 3, rows}) {
      // Marking the slider as held makes the position change count as tracking; letting it go
      // afterwards reports the final position. Both reports have to land on the same row.
      bar->setSliderDown(true);
      bar->setSliderPosition(position);
      expect_top(position, "thumb track");
      bar->setSliderDown(false);
      expect_top(position, "thumb position");
    }

    // Top and bottom, as the bar's context menu asks for them.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    expect_top(0, "top");
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    expect_top(rows, "bottom");
    QCOMPARE(app.view.view_top_row, std::uint32_t(rows - 16));

    // The wheel: line steps, as many per notch as the desktop says.
    const int lines = QApplication::wheelScrollLines();
    const auto wheel = [&](int delta) {
      const QPoint at = text->viewport()->rect().center();
      // The delta is in the y part of the angle: 120 is one notch, negative is towards the user
      // and scrolls down. The event goes to the viewport, the widget a real wheel event reaches.
      QWheelEvent event(at, text->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(text->viewport(), &event);
    };
    set_top(50);
    wheel(-120);
    expect_top(50 + lines, "wheel down");
    wheel(120);
    expect_top(50, "wheel up");
    wheel(-60);  // half a notch waits for the other half
    expect_top(50, "half a notch");
    wheel(-60);
    expect_top(50 + lines, "two halves");

    // The keys.
    text->setFocus();
    set_top(50);
    // The rows are a sequence, not separate cases: each key starts from the top the one before
    // left. 50 goes to 51, 50, 67, 50, then the end (clamped to rows - 16), 0, and 0 again.
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      std::int64_t top;
      const char* what;
    } keys[] = {
        {Qt::Key_Down, Qt::NoModifier, 51, "Down"},
        {Qt::Key_Up, Qt::NoModifier, 50, "Up"},
        {Qt::Key_PageDown, Qt::NoModifier, 67, "PgDn"},
        {Qt::Key_PageUp, Qt::NoModifier, 50, "PgUp"},
        {Qt::Key_End, Qt::ControlModifier, rows, "Ctrl+End"},
        {Qt::Key_Home, Qt::ControlModifier, 0, "Ctrl+Home"},
        {Qt::Key_Up, Qt::NoModifier, 0, "Up at the top"},
    };
    for (const auto& k : keys) {
      QTest::keyClick(text, k.key, k.modifiers);
      expect_top(k.top, k.what);
    }
    // A floor on the number of requests that went through on_scroll. It fails if the widgets move
    // the text by some other path that bypasses the handler.
    QVERIFY(scrolls > 20);
  }

  void thumbReachesRowsBeyondSixteenBits() {
    Window s;
    MainDialog& d = s.dialog;
    AppState& app = d.app();
    // A raw file of 70,000 NOPs: one row each.
    TempDir dir;
    s.answers = {true};
    // 90h is a one-byte instruction, so the number of bytes is also the number of rows. 70,000
    // lies above 65,535, the largest row a 16-bit thumb could carry.
    s.open_answers = {dir.write("nops.bin", std::vector<std::uint8_t>(70000, 0x90))};
    s.click(IDC_BROWSE);
    QVERIFY(app.session.loaded());
    s.dialog.port().set_text(IDC_FILE_OFFSET, "0");
    s.click(IDC_START_TRACE);
    QCOMPARE(app.session.rows().row_count, 70000);
    QScrollBar* bar = s.pane()->scroll_bar();
    QCOMPARE(bar->maximum(), 70000);
    bar->setSliderDown(true);
    bar->setSliderPosition(69000);
    bar->setSliderDown(false);
    // Cut to 16 bits, 69000 would be 69000 - 65536 = 3464. It also leaves more than 17 rows below
    // it, so the clamp at the end plays no part.
    QCOMPARE(app.view.view_top_row, 69000u);
    QCOMPARE(row_count(s.text(IDC_FILE_VIEW)), 17);
  }

  void listBoxesSortAndNotify() {
    Window s;
    QtPort& port = s.dialog.port();
    // A hundred thousand items at once, shuffled, with duplicates: sorted as text, all kept.
    std::vector<std::string> items;
    // The remainder repeats the first nine values: i = 99991 gives the same item as i = 0, up to i
    // = 99999. That puts nine duplicates into the list, which sorting must keep.
    for (std::uint32_t i = 0; i < 100000; ++i) items.push_back(hex8(0x00400000 + (i % 99991) * 4));
    // A fixed seed gives the same shuffle in each run, so a failure can be repeated.
    std::shuffle(items.begin(), items.end(), std::mt19937(7));
    port.list_fill(IDC_DATAREF_LIST, items);
    std::sort(items.begin(), items.end());
    QCOMPARE(s.list(IDC_DATAREF_LIST)->items(), items);
    QCOMPARE(port.list_count(IDC_DATAREF_LIST), 100000);
    // Filling a list selects nothing; code that acts on a selection must expect -1 afterwards.
    QCOMPARE(port.list_selection(IDC_DATAREF_LIST), -1);
    // Lets the view handle its pending layout work with the full list before the model is asked
    // again.
    QApplication::processEvents();
    QCOMPARE(s.list(IDC_DATAREF_LIST)->model()->rowCount(), 100000);

    // Adding keeps the order; equal items go after the ones there.
    port.list_reset(IDC_ENDPOINTS);
    for (const char* item : {"00401000", "00400000", "00402000", "00401000"}) port.list_add(IDC_ENDPOINTS, item);
    QCOMPARE(s.list(IDC_ENDPOINTS)->items(),
             (std::vector<std::string>{"00400000", "00401000", "00401000", "00402000"}));
    // Row 3 is 00402000. Deleting row 1 above it must move the selection to row 2, so that it
    // stays on the same item and not on the same number.
    port.list_select(IDC_ENDPOINTS, 3);
    port.list_delete(IDC_ENDPOINTS, 1);
    QCOMPARE(port.list_selection(IDC_ENDPOINTS), 2);
    QCOMPARE(port.list_text(IDC_ENDPOINTS, 2), std::string("00402000"));

    // The user's selection changes and double clicks are commands; the program's are not.
    std::vector<int> codes;
    // Replaces the handler, so from here on the endpoint list's notifications are recorded and no
    // longer run commands.
    s.list(IDC_ENDPOINTS)->on_notify = [&](int code) { codes.push_back(code); };
    port.list_select(IDC_ENDPOINTS, 0);
    // This item sorts before the others and pushes the selected row down by one, yet even that
    // shift must not be reported as a user's choice.
    port.list_add(IDC_ENDPOINTS, "00300000");
    QVERIFY(codes.empty());
    s.click_item(IDC_ENDPOINTS, "00402000");
    QCOMPARE(codes, (std::vector<int>{NOTIFY_SELCHANGE}));
    s.double_click_item(IDC_ENDPOINTS, 1);
    // The double click is preceded by an ordinary click, which may report a selection change as
    // well. The test therefore counts the double-click code alone: exactly one.
    QVERIFY(std::count(codes.begin(), codes.end(), NOTIFY_DBLCLK) == 1);
    QCOMPARE(port.list_selection(IDC_ENDPOINTS), 1);
  }

  void radioGroupsSwitchWithinThemselves() {
    Window s;
    // With nothing selected each click's refresh disables the choices again; enable them first.
    const auto click = [&](int id) {
      for (int disabled : kInitiallyDisabled) s.dialog.port().set_enabled(disabled, true);
      s.click(id);
    };
    // IDC_BYTE and IDC_WORD belong to the same group, so the last click must clear the first,
    // while the choices in the two other groups stay. That leaves three checked buttons out of
    // four clicks.
    click(IDC_BYTE);
    click(IDC_CODE);
    click(IDC_IGNORE);
    click(IDC_WORD);
    std::set<int> checked;
    for (const auto& group : kRadioGroups) {
      for (int id : group) {
        // An id of 0 in a group's row is no button, so it is skipped before the lookup.
        if (id != 0 && s.control<QRadioButton>(id)->isChecked()) checked.insert(id);
      }
    }
    QCOMPARE(checked, (std::set<int>{IDC_WORD, IDC_CODE, IDC_IGNORE}));
    // The commands may set any combination.
    s.dialog.port().set_checked(IDC_STRING, true);
    QVERIFY(s.control<QRadioButton>(IDC_WORD)->isChecked());
    // A checked automatic radio button stays checked when clicked again.
    click(IDC_WORD);
    QVERIFY(s.control<QRadioButton>(IDC_WORD)->isChecked());
    click(IDC_ARRAY);
    QVERIFY(s.control<QCheckBox>(IDC_ARRAY)->isChecked());
    click(IDC_ARRAY);
    QVERIFY(!s.control<QCheckBox>(IDC_ARRAY)->isChecked());
  }

  void endpointPromptIsARealModalDialog() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {fixture_path("ripme.exe")};
    s.click(IDC_BROWSE);

    // What the timer sees is stored here and checked after the prompt has closed. A failed QVERIFY
    // inside the timer would merely return from the lambda, with the prompt still waiting.
    struct Seen {
      bool prompt = false;
      QString title, label, edit_name, ok, cancel;
      QSize size, expected_size;
      QRect edit_geometry, expected_edit_geometry;
      bool ok_default = false;
    };
    // Queues the reaction before clicking. The click does not return until the prompt closes, and
    // the timer fires in the prompt's own event loop, while `seen` is still alive on the stack.
    const auto answer = [&](const char* typed, bool ok) {
      Seen seen;
      QTimer::singleShot(0, [&seen, typed, ok] {
        auto* prompt = dynamic_cast<EndpointPrompt*>(QApplication::activeModalWidget());
        if (prompt == nullptr) return close_modal();
        seen.prompt = true;
        seen.title = prompt->windowTitle();
        // The prompt is measured in units of its own font, which need not give the same pixels as
        // the main dialog's.
        const DialogUnits u = DialogUnits::from_font(prompt->font());
        seen.size = prompt->size();
        seen.expected_size = QSize(u.x(186), u.y(46));
        seen.edit_name = prompt->edit()->objectName();
        seen.edit_geometry = prompt->edit()->geometry();
        seen.expected_edit_geometry = u.rect(7, 19, 110, 14);
        seen.ok = prompt->ok_button()->text();
        seen.cancel = prompt->cancel_button()->text();
        seen.ok_default = prompt->ok_button()->isDefault();
        seen.label = prompt->findChild<QLabel*>()->text();
        QTest::keyClicks(prompt->edit(), QString::fromLatin1(typed));
        QTest::keyClick(prompt->edit(), ok ? Qt::Key_Return : Qt::Key_Escape);
        // If the entry was refused, a prompt may still be up after the key; closing it lets the
        // click return and the test go on.
        close_modal();
      });
      s.click(IDC_ADD_ENDPOINT);
      return seen;
    };
    // Typed short and in lower case, listed as eight capitals: "4015d9" becomes "004015D9".
    const Seen seen = answer("4015d9", true);
    QVERIFY(seen.prompt);
    QCOMPARE(seen.title, QStringLiteral("Orlex Zentrik v0.03"));
    QCOMPARE(seen.size, seen.expected_size);
    QCOMPARE(seen.edit_name, QStringLiteral("1035"));
    QCOMPARE(seen.edit_geometry, seen.expected_edit_geometry);
    QCOMPARE(seen.ok, QStringLiteral("OK"));
    QCOMPARE(seen.cancel, QStringLiteral("Cancel"));
    QVERIFY(seen.ok_default);
    QCOMPARE(seen.label, QStringLiteral("Enter virtual address:"));
    QCOMPARE(s.list(IDC_ENDPOINTS)->items(), (std::vector<std::string>{"004015D9"}));
    // Escape after a typed address: the prompt was there, but the list must still hold one item.
    QVERIFY(answer("401000", false).prompt);
    QCOMPARE(s.list(IDC_ENDPOINTS)->count(), 1);
    QVERIFY(answer("", true).prompt);  // nothing typed: nothing added and nothing said
    // An empty entry must not be read as address 0 and then reported as one that cannot be mapped.
    QVERIFY(s.log().find("00000000") == std::string::npos);
    QCOMPARE(s.list(IDC_ENDPOINTS)->count(), 1);
  }

  void endpointsAreAddedOnceARefusedEntryStaysInThePromptAndDeleteRemoves() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {fixture_path("ripme.exe")};
    s.click(IDC_BROWSE);

    // Each prompt that comes up is answered by the next step; what it opened with is kept.
    std::vector<QString> opened_with;
    std::vector<bool> all_selected;
    // Each step is what to type and whether to press Enter or Escape. The result is the number of
    // steps used, so a step whose prompt never came makes the count too small.
    const auto add = [&](std::vector<std::pair<const char*, bool>> steps) {
      std::size_t next = 0;
      // A repeating timer, since a refused entry brings up another prompt while the first click is
      // still running. A single shot would answer the first one and leave the next waiting.
      QTimer poll;
      poll.setInterval(5);
      QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* prompt = dynamic_cast<EndpointPrompt*>(QApplication::activeModalWidget());
        // The timer fires again while a prompt is up. The mark on the prompt makes sure that each
        // one is answered once; a prompt without it counts as new.
        if (prompt == nullptr || prompt->property("answered").toBool()) return;
        prompt->setProperty("answered", true);
        // One prompt more than planned is closed instead of reading past the last step.
        if (next == steps.size()) return close_modal();
        opened_with.push_back(prompt->edit()->text());
        // True for an empty field too, as nothing selected equals no text. The comparison says
        // something when the prompt opens with a refused entry in it.
        all_selected.push_back(prompt->edit()->selectedText() == prompt->edit()->text());
        const auto [typed, ok] = steps[next++];
        QTest::keyClicks(prompt->edit(), QString::fromLatin1(typed));
        QTest::keyClick(prompt->edit(), ok ? Qt::Key_Return : Qt::Key_Escape);
      });
      poll.start();
      opened_with.clear();
      all_selected.clear();
      s.click(IDC_ADD_ENDPOINT);
      return next;
    };

    QCOMPARE(add({{"4015d9", true}}), std::size_t{1});
    // Not hex: the prompt comes back holding "12G", all of it selected, so typing replaces it.
    QCOMPARE(add({{"12G", true}, {"4015b0", true}}), std::size_t{2});
    QCOMPARE(opened_with, (std::vector<QString>{QString(), QStringLiteral("12G")}));
    QCOMPARE(all_selected, (std::vector<bool>{true, true}));
    QVERIFY(s.log().find("'12G' is an invalid hexadecimal value.\r\n") != std::string::npos);
    // Outside the image: back again; Escape then adds nothing.
    QCOMPARE(add({{"12345678", true}, {"", false}}), std::size_t{2});
    QCOMPARE(opened_with.back(), QStringLiteral("12345678"));
    QVERIFY(s.log().find("12345678 could not be mapped in this file.\r\n") != std::string::npos);
    // 004015B0 was added second but sorts first. The refused 12345678 appears nowhere.
    QCOMPARE(s.list(IDC_ENDPOINTS)->items(), (std::vector<std::string>{"004015B0", "004015D9"}));

    // The same endpoint again: selected, not added.
    QCOMPARE(add({{"4015D9", true}}), std::size_t{1});
    QCOMPARE(s.list(IDC_ENDPOINTS)->items(), (std::vector<std::string>{"004015B0", "004015D9"}));
    // Row 1 is 004015D9, so the attempt to add it again points the user to the existing entry.
    QCOMPARE(s.list(IDC_ENDPOINTS)->selection(), 1);
    QVERIFY(s.log().find("004015D9 is an endpoint already.\r\n") != std::string::npos);

    // The Delete key removes the selected endpoint; with none selected it says so.
    s.click_item(IDC_ENDPOINTS, "004015B0");
    QTest::keyClick(s.list(IDC_ENDPOINTS), Qt::Key_Delete);
    QCOMPARE(s.list(IDC_ENDPOINTS)->items(), (std::vector<std::string>{"004015D9"}));
    // Clears the selection from the program, so the Delete key that follows has nothing to remove.
    s.dialog.port().list_select(IDC_ENDPOINTS, -1);
    QTest::keyClick(s.list(IDC_ENDPOINTS), Qt::Key_Delete);
    QCOMPARE(s.list(IDC_ENDPOINTS)->items(), (std::vector<std::string>{"004015D9"}));
    QVERIFY(s.log().find("Select the item to delete first.\r\n") != std::string::npos);
  }

  void buttonsHaveTheirOwnAcceleratorsThatPressThem() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    std::set<QChar> letters;
    for (std::size_t i = 0; i < kMainDialogLayoutSize; ++i) {
      if (kMainDialogLayout[i].kind != ControlKind::Button) continue;
      const QString text = s.control<QPushButton>(kMainDialogLayout[i].id)->text();
      const qsizetype at = text.indexOf(QLatin1Char('&'));
      // Exactly one '&' with a character after it: at the end of the text it would underline
      // nothing, and a second one would be ambiguous.
      QVERIFY2(at >= 0 && at + 1 < text.size() && text.count(QLatin1Char('&')) == 1, qPrintable(text));
      // insert reports false when the letter is there already. Letters are compared as capitals,
      // because Alt+b and Alt+B are the same key.
      QVERIFY2(letters.insert(text[at + 1].toUpper()).second, qPrintable(text));
    }
    QCOMPARE(letters.size(), std::size_t{9});

    // Alt and the letter press the button (its click follows the button's pressed look): About,
    // then Browse.
    QTest::keyClick(&s.dialog, Qt::Key_T, Qt::AltModifier);
    // The press is animated and its click comes later, so the check is repeated until it holds or
    // times out. The text must stand at the very start of the log, where the welcome line stood
    // before.
    QTRY_VERIFY2(s.log().rfind("Orlex Zentrik v0.03 - made by Orlex.", 0) == 0, s.log().c_str());
    s.open_answers = {fixture_path("ripme.exe")};
    QTest::keyClick(&s.dialog, Qt::Key_B, Qt::AltModifier);
    QTRY_VERIFY(s.dialog.app().session.loaded());
    QCOMPARE(s.text(IDC_INPUT_FILE), fixture_path("ripme.exe"));
    // Alt+S from the address field starts the trace.
    const auto check_serial = symbol_address("ripme.exe", "check_serial");
    QVERIFY(check_serial.has_value());
    s.type(IDC_VIRTUAL_ADDRESS, hex8(*check_serial).c_str());
    // Sent to the field that has the focus, not to the dialog: the accelerator must work while the
    // user is typing an address, and must not be taken as the letter S.
    QTest::keyClick(s.control(IDC_VIRTUAL_ADDRESS), Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(s.dialog.app().session.workspace().disasm.line_count() > 0);
    s.answers = {true};
  }

  void addressFieldsConvertAsTypedAndEnterStartsTheTrace() {
    const auto check_serial = symbol_address("ripme.exe", "check_serial");
    QVERIFY(check_serial.has_value());
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {fixture_path("ripme.exe")};
    s.click(IDC_BROWSE);
    const auto offset = s.dialog.app().session.address_to_offset(*check_serial);
    QVERIFY(offset.has_value());

    // Key by key into the Virtual address field: the offset field follows every keystroke,
    // without the field losing the focus.
    auto* va = s.control<QLineEdit>(IDC_VIRTUAL_ADDRESS);
    QTest::mouseClick(va, Qt::LeftButton);
    const std::string typed = hex(*check_serial);
    // Each prefix is an address in its own right: for 4015D9 the field goes through 4, 40, 401 and
    // so on. The expected offset is worked out for that prefix, and "Invalid" is expected where it
    // maps to nothing in the file.
    for (std::size_t n = 1; n <= typed.size(); ++n) {
      QTest::keyClick(va, typed[n - 1]);
      const auto expected = s.dialog.app().session.address_to_offset(
          static_cast<std::uint32_t>(std::stoul(typed.substr(0, n), nullptr, 16)));
      QCOMPARE(QString::fromStdString(s.text(IDC_FILE_OFFSET)),
               QString::fromStdString(expected ? hex(*expected) : std::string("Invalid")));
      // Shows that the conversion follows the typing. If it waited for the field to be left, the
      // offset would lag behind.
      QVERIFY(va->hasFocus());
    }
    QCOMPARE(s.text(IDC_FILE_OFFSET), hex(*offset));
    // Taking a digit back converts too.
    QTest::keyClick(va, Qt::Key_Backspace);
    // Shifting right by four bits drops the last hex digit, as Backspace does: 4015D9h becomes
    // 4015Dh.
    const auto shorter = s.dialog.app().session.address_to_offset(*check_serial >> 4);
    QCOMPARE(s.text(IDC_FILE_OFFSET), shorter ? hex(*shorter) : std::string("Invalid"));

    // Enter in the offset field traces from the address it converted to.
    auto* off = s.control<QLineEdit>(IDC_FILE_OFFSET);
    QTest::mouseClick(off, Qt::LeftButton);
    off->selectAll();
    QTest::keyClicks(off, QString::fromStdString(hex(*offset)));
    // The conversion runs the other way as well: typing the offset fills in the address it came
    // from.
    QCOMPARE(s.text(IDC_VIRTUAL_ADDRESS), hex(*check_serial));
    const auto traces = [&] {
      const std::string log = s.log();
      int n = 0;
      // Starting one character further on is enough, since the phrase cannot overlap with itself.
      for (std::size_t at = 0; (at = log.find("Trace complete.", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    QTest::keyClick(off, Qt::Key_Return);
    QCOMPARE(traces(), 1);
    // In a dialog Enter can press the default button or close the window; here it must start the
    // trace and leave the window open.
    QVERIFY(s.dialog.isVisible());
    const std::size_t lines = s.dialog.app().session.workspace().disasm.line_count();
    QVERIFY(lines > 0);
    // Enter (the keypad's too) in the Virtual address field traces again: the same routine,
    // no new lines. Enter in the identifier traces as well, now with its row above the start.
    QTest::mouseClick(va, Qt::LeftButton);
    QTest::keyClick(va, Qt::Key_Enter);
    QCOMPARE(traces(), 2);
    // A second trace over the same routine must find its lines again and not add them twice.
    QCOMPARE(s.dialog.app().session.workspace().disasm.line_count(), lines);
    s.type(IDC_IDENTIFIER, "check_serial");
    QTest::keyClick(s.control(IDC_IDENTIFIER), Qt::Key_Return);
    QCOMPARE(traces(), 3);
    QVERIFY2(s.text(IDC_FILE_VIEW).rfind("check_serial:\r\n", 0) == 0, s.text(IDC_FILE_VIEW).c_str());
    s.answers = {true};
  }

  void aFileDroppedOnTheWindowOpensAsBrowseWould() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    // The native window, which exists once the dialog has been shown. Events sent to it take the
    // same route through the widgets as a real drag.
    QWindow* window = s.dialog.windowHandle();
    QVERIFY(window != nullptr);
    // A drag and drop as the window system delivers it to the window, at a point over a control.
    const auto drop = [&](QWidget* over, const QList<QUrl>& urls) {
      QMimeData data;
      data.setUrls(urls);
      const QPointF at = QPointF(over->mapTo(&s.dialog, over->rect().center()));
      QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(window, &enter);
      QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      // Cleared before sending, so an accepted event afterwards means that a handler has accepted
      // it.
      move.ignore();
      QCoreApplication::sendEvent(window, &move);
      const bool accepted = enter.isAccepted() && move.isAccepted();
      QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(window, &dropped);
      QCoreApplication::processEvents();  // the open follows the end of the drop
      return accepted;
    };
    const QUrl ripme = QUrl::fromLocalFile(QString::fromStdString(fixture_path("ripme.exe")));
    const QUrl calls = QUrl::fromLocalFile(QString::fromStdString(fixture_path("calls.exe")));

    // Two files, a file that is not local, or a folder, are refused.
    QVERIFY(!drop(s.pane(), {ripme, calls}));
    QVERIFY(!drop(s.pane(), {QUrl(QStringLiteral("https://orlex.example/ripme.exe"))}));
    // An empty name gives the fixtures' folder itself, a local path that is no file.
    QVERIFY(!drop(s.pane(), {QUrl::fromLocalFile(QString::fromStdString(fixture_path("")))}));
    QVERIFY(!s.dialog.app().session.loaded());

    // One file over the listing opens it as Browse does.
    Window browsed;
    browsed.open_answers = {fixture_path("ripme.exe")};
    browsed.click(IDC_BROWSE);
    QVERIFY(drop(s.pane(), {ripme}));
    QVERIFY(s.dialog.app().session.loaded());
    QCOMPARE(s.text(IDC_INPUT_FILE), fixture_path("ripme.exe"));
    QCOMPARE(s.log(), browsed.log());
    QCOMPARE(s.dialog.windowTitle(), browsed.dialog.windowTitle());
    QVERIFY(s.questions.empty());

    // Over the log with a file loaded: the Discard question first, as Browse asks it.
    s.answers = {false};
    // The drop counts as accepted although the question is then answered No: accepting it concerns
    // the kind of data dropped, and the question comes when the file is opened.
    QVERIFY(drop(s.control(IDC_LOG), {calls}));
    QCOMPARE(s.questions, (std::vector<std::string>{"Do you really want to discard the database?"}));
    QCOMPARE(s.text(IDC_INPUT_FILE), fixture_path("ripme.exe"));
    s.answers = {true};
    QVERIFY(drop(s.control(IDC_INPUT_FILE), {calls}));
    QCOMPARE(s.text(IDC_INPUT_FILE), fixture_path("calls.exe"));
    browsed.answers = {true};
  }

  void inputFileFieldDoesNotLookEditable() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    auto* input = s.control<QLineEdit>(IDC_INPUT_FILE);
    auto* offset = s.control<QLineEdit>(IDC_FILE_OFFSET);
    QVERIFY(input->isReadOnly());
    QVERIFY(!input->hasFrame());
    QVERIFY(offset->hasFrame());
    // Drawn on the window's colour, not on an edit field's base colour.
    const QImage shot = input->grab().toImage();
    QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() / 2),
             s.dialog.palette().color(QPalette::Window));
    // Tab never stops in it, and typing into it changes nothing.
    QVERIFY((input->focusPolicy() & Qt::TabFocus) == 0);
    s.open_answers = {fixture_path("ripme.exe")};
    s.click(IDC_BROWSE);
    // The click gives the field the focus if it will take it, so the keys that follow are a fair
    // attempt at editing.
    QTest::mouseClick(input, Qt::LeftButton);
    QTest::keyClicks(input, QStringLiteral("xyz"));
    QTest::keyClick(input, Qt::Key_Backspace);
    QCOMPARE(s.text(IDC_INPUT_FILE), fixture_path("ripme.exe"));
  }

  void dataReferenceListNamesEachReferencesChoice() {
    const auto main_function = symbol_address("ripme.exe", "main");
    QVERIFY(main_function.has_value());
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {fixture_path("ripme.exe")};
    s.click(IDC_BROWSE);
    s.type(IDC_VIRTUAL_ADDRESS, hex8(*main_function).c_str());
    s.click(IDC_START_TRACE);
    SortedListBox* refs = s.list(IDC_DATAREF_LIST);
    QVERIFY(refs->count() > 1);
    // Reads what the row draws. items() and list_text give the address alone, and the two must
    // stay apart because the address is parsed as hex elsewhere.
    const auto shown = [&](int row) {
      return refs->model()->data(refs->model()->index(row, 0), Qt::DisplayRole).toString();
    };
    // Every row: its address, two spaces and the choice the panel would show.
    for (int row = 0; row < refs->count(); ++row) {
      const std::string item = refs->items()[static_cast<std::size_t>(row)];
      const std::string choice = data_ref_choice_text(s.dialog.app(), item);
      QVERIFY(!choice.empty());
      QCOMPARE(shown(row), QString::fromStdString(item + "  " + choice));
    }
    // Choosing Ignore for the first is named at once, and the row is drawn with it.
    const std::string first = refs->items().front();
    s.click_item(IDC_DATAREF_LIST, first);
    s.click(IDC_IGNORE);
    QCOMPARE(shown(0), QString::fromStdString(first + "  Ignore"));
    // The drawn text has changed, but the stored item is still the bare address.
    QCOMPARE(s.dialog.port().list_text(IDC_DATAREF_LIST, 0), first);
    s.answers = {true};
  }

  void saveChoosersAddLowerCaseSuffixes() {
    const auto check_serial = symbol_address("ripme.exe", "check_serial");
    QVERIFY(check_serial.has_value());
    TempDir dir;
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {fixture_path("ripme.exe")};
    s.click(IDC_BROWSE);
    s.type(IDC_VIRTUAL_ADDRESS, hex8(*check_serial).c_str());
    s.type(IDC_IDENTIFIER, "check_serial");
    s.click(IDC_START_TRACE);
    // Removing the hook brings up the real chooser for saving. The one for opening stays in place,
    // as the file has been loaded through it already.
    s.dialog.port().save_file_hook = nullptr;

    // The real chooser: a name typed without a suffix, then Enter.
    const auto save_as = [&](int button, const char* name) {
      bool seen = false;
      QTimer::singleShot(0, [&] {
        auto* chooser = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr) return close_modal();
        seen = true;
        // The typed name has no folder, so it is resolved against this one; the files must land in
        // the temporary folder and nowhere else.
        chooser->setDirectory(QString::fromStdString(dir.path("")));
        // The object name Qt gives the name field in its own file dialog. A native chooser has no
        // such widget, and in that case the dialog is closed and the check on the written files
        // fails.
        auto* name_edit = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name_edit == nullptr) return close_modal();
        QTest::keyClicks(name_edit, QString::fromLatin1(name));
        QTest::keyClick(name_edit, Qt::Key_Return);
        close_modal();
      });
      s.answers = {true};  // save although references are not processed
      s.click(button);
      return seen;
    };
    QVERIFY(save_as(IDC_SAVE_ASM, "routine"));
    QVERIFY(save_as(IDC_SAVE_PROJECT, "work"));
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(""))) {
      written.insert(entry.path().filename().string());
    }
    // The whole folder is compared, so a file without a suffix, one with a capital suffix, or a
    // leftover temporary file would each fail.
    QCOMPARE(written, (std::set<std::string>{"routine.asm", "work.qov"}));
    QVERIFY(TempDir::read(dir.path("routine.asm")).find("check_serial:") != std::string::npos);
  }

  void questionAndFileChooserAreRealModalDialogs() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    QtPort& port = s.dialog.port();
    port.question_hook = nullptr;
    port.open_file_hook = nullptr;

    struct Box {
      bool seen = false;
      QString title, text;
      // Starts as an icon other than the one expected, so the check for NoIcon cannot pass on a
      // value that was never read.
      QMessageBox::Icon icon = QMessageBox::Information;
      QMessageBox::StandardButtons buttons;
    } box_seen;
    QTimer::singleShot(0, [&box_seen] {
      auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return close_modal();
      box_seen = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
      if (QAbstractButton* no = box->button(QMessageBox::No)) no->click();
      close_modal();
    });
    QCOMPARE(port.ask_yes_no("Do you really want to discard the database?"), false);
    QVERIFY(box_seen.seen);
    QCOMPARE(box_seen.title, QStringLiteral("Orlex Zentrik v0.03"));
    QCOMPARE(box_seen.text, QStringLiteral("Do you really want to discard the database?"));
    QCOMPARE(box_seen.icon, QMessageBox::NoIcon);
    QCOMPARE(box_seen.buttons, QMessageBox::Yes | QMessageBox::No);

    const std::string exe = fixture_path("calls.exe");
    struct Chooser {
      bool seen = false;
      QString title, selected_filter, suffix;
      QStringList filters;
      // AnyFile is likewise not the expected mode: ExistingFile has to come from the chooser.
      QFileDialog::FileMode mode = QFileDialog::AnyFile;
    };
    const auto choose = [&](bool accept) {
      Chooser c;
      QTimer::singleShot(0, [&c, &exe, accept] {
        auto* chooser = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr) return close_modal();
        // Everything is read before the chooser is answered, while it is certainly still open. The
        // order of the values must match the order of the fields in Chooser.
        c = {true, chooser->windowTitle(), chooser->selectedNameFilter(), chooser->defaultSuffix(),
             chooser->nameFilters(), chooser->fileMode()};
        if (accept) {
          chooser->selectFile(QString::fromStdString(exe));
          // QFileDialog declares accept as protected while QDialog has it public. The call through
          // the base still reaches the chooser's own version, because it is virtual.
          static_cast<QDialog*>(chooser)->accept();  // the chooser's own accept, as its Open button
        } else {
          chooser->reject();
        }
        close_modal();
      });
      s.click(IDC_BROWSE);
      return c;
    };
    const Chooser c = choose(false);
    QVERIFY(c.seen);
    QCOMPARE(c.title, QStringLiteral("Select file to open:"));
    QCOMPARE(c.filters, (QStringList{QStringLiteral("Executeable, DLL & Projects (*.exe *.dll *.qov)"),
                                     QStringLiteral("All files (*.*)")}));
    QCOMPARE(c.selected_filter, c.filters.first());
    QCOMPARE(c.suffix, QStringLiteral("exe"));
    QCOMPARE(c.mode, QFileDialog::ExistingFile);
    // Cancelling must leave the dialog as it was, with no file and an empty field. The second
    // round then opens the file with the same chooser.
    QVERIFY(!s.dialog.app().session.loaded());
    QCOMPARE(s.text(IDC_INPUT_FILE), std::string());
    QVERIFY(choose(true).seen);
    QVERIFY(s.dialog.app().session.loaded());
    QCOMPARE(s.text(IDC_INPUT_FILE), exe);
  }

  void inputPathsAreTheFileSystemsBytes() {
    // A name outside ASCII: the field shows it decoded and gives back the very bytes that open it.
    TempDir dir;
    // A hex escape takes as many hex digits as follow it. It ends correctly here because 't' and
    // '.' are not hex digits; a letter from a to f in their place would be swallowed.
    const std::string name = "Zentrik \xC3\xA9t\xC3\xA9.exe";  // UTF-8, as the file system has it
    // A byte-for-byte copy of a working fixture under the new name, so that if loading fails, the
    // name is the cause and not the contents.
    const std::string path = dir.write(name, [] {
      std::ifstream in(fixture_path("calls.exe"), std::ios::binary);
      return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }());
    Window s;
    s.open_answers = {path};
    s.click(IDC_BROWSE);
    QVERIFY2(s.dialog.app().session.loaded(), s.log().c_str());
    QCOMPARE(s.text(IDC_INPUT_FILE), path);
    QVERIFY(s.control<QLineEdit>(IDC_INPUT_FILE)->text().endsWith(QStringLiteral("Zentrik \u00E9t\u00E9.exe")));
  }

  void logKeepsItsEndInViewAndDropsItsOldestLines() {
    Window s;
    auto* log = s.control<MessageLogView>(IDC_LOG);
    QCOMPARE(log->maximumBlockCount(), MessageLogView::kLineLimit);
    QtPort& port = s.dialog.port();
    port.clear_log();
    // The first piece has no break, so the next must continue the same line: "abc" and "def"
    // become "abcdef". The third piece has a break in the middle and one at its end.
    port.append_log("abc");
    port.append_log("def\r\n");
    port.append_log("two\r\nbreaks\r\n");
    // The port gives back CR LF as it was written, while the widget's own text on the next line
    // has bare line feeds.
    QCOMPARE(port.get_text(IDC_LOG), std::string("abcdef\r\ntwo\r\nbreaks\r\n"));
    QCOMPARE(log->toPlainText(), QStringLiteral("abcdef\ntwo\nbreaks\n"));

    // A small limit in place of the usual one, so that 200 lines are plenty to push the oldest
    // out.
    log->set_line_limit(50);
    for (int i = 0; i < 200; ++i) port.append_log("line " + std::to_string(i) + "\r\n");
    // The limit counts text blocks, and the empty one after the last break is among them, so
    // somewhat fewer than 50 full lines may remain.
    QVERIFY(log->document()->blockCount() <= 50);
    const std::string text = port.get_text(IDC_LOG);
    QVERIFY(text.find("line 0\r\n") == std::string::npos);
    QVERIFY(text.find("line 199\r\n") != std::string::npos);
    QApplication::processEvents();
    QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
  }

  void logIsPaintedWhileACommandRuns() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    // Handles the paints still due from showing the window, so that the counter starts with none
    // outstanding.
    QApplication::processEvents();
    auto* log = s.control<MessageLogView>(IDC_LOG);
    struct PaintCounter : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the viewport: the filter counts paints without preventing
        // them.
        return false;
      }
    } counter;
    // Installed on the viewport, as that is where a scrolling text widget receives its paint
    // events.
    log->viewport()->installEventFilter(&counter);
    QtPort& port = s.dialog.port();
    // Between commands the event loop paints; within one, the log paints as lines arrive. The
    // painting budget depends on the clock, so it is lifted here: a slow machine (or a sanitizer
    // build) must not turn this into a test of how fast the first paint is.
    port.set_paint_allowance(qint64{3600} * 1'000'000'000);
    port.set_command_running(true);
    // The event loop is not entered between these calls and the check, so each paint counted must
    // have happened inside append_log.
    for (int i = 0; i < 3; ++i) port.append_log("progress\r\n");
    port.set_command_running(false);
    QVERIFY2(counter.paints >= 3, qPrintable(QString::number(counter.paints)));
    log->viewport()->removeEventFilter(&counter);
  }

  void escapeKeepsTheDialogAndClosingResetsTheDatabase() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {fixture_path("calls.exe")};
    s.click(IDC_BROWSE);
    // By default Escape rejects a QDialog and Enter may press a default button. Here both have to
    // leave the window open and the file loaded.
    QTest::keyClick(&s.dialog, Qt::Key_Escape);
    QTest::keyClick(&s.dialog, Qt::Key_Return);
    QVERIFY(s.dialog.isVisible());
    QVERIFY(s.dialog.app().session.loaded());
    // A file was opened but nothing was traced, so there is no work to lose. No answer is queued:
    // if a question were asked it would get No, and the window would stay open.
    s.dialog.close();
    QVERIFY(!s.dialog.isVisible());
    QVERIFY(!s.dialog.app().session.loaded());
    QVERIFY(s.log().find("Freeing all allocated memory & resetting database.\r\n") != std::string::npos);
    QCOMPARE(s.dialog.result(), 0);
  }

  void aLargerWindowGrowsTheListingDumpAndLogAndTheTitleNamesTheFile() {
    const auto main_function = symbol_address("calls.exe", "main");
    QVERIFY(main_function.has_value());
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    QCOMPARE(s.dialog.windowTitle(), QString::fromLatin1(kWindowTitle));
    // The laid-out size is also the smallest allowed, so resizing can add room but never take it
    // from the fixed controls.
    QCOMPARE(s.dialog.minimumSize(), s.dialog.size());
    s.open_answers = {fixture_path("calls.exe")};
    s.click(IDC_BROWSE);
    QCOMPARE(s.dialog.windowTitle(),
             QStringLiteral("calls.exe \u2013 ") + QString::fromLatin1(kWindowTitle));
    s.type(IDC_VIRTUAL_ADDRESS, hex8(*main_function).c_str());
    s.click(IDC_START_TRACE);
    QCOMPARE(row_count(s.text(IDC_FILE_VIEW)), 17);
    // Kept so that the larger listing can be checked to begin at the same row.
    const std::uint32_t top = s.dialog.app().view.view_top_row;

    const QRect browse = s.control(IDC_BROWSE)->geometry();
    const QRect view = s.control(IDC_FILE_VIEW)->geometry();
    const QRect dump = s.control(IDC_DATA_DUMP)->geometry();
    const QRect log = s.control(IDC_LOG)->geometry();
    // All 400 extra pixels of width go to each of the three panes. The 500 of height are shared
    // out: 300 to the listing, 100 to the dump and 100 to the log, which together make up the 500.
    s.dialog.resize(s.dialog.width() + 400, s.dialog.height() + 500);
    QCoreApplication::processEvents();
    QCOMPARE(s.control(IDC_BROWSE)->geometry(), browse);
    QCOMPARE(s.control(IDC_FILE_VIEW)->width(), view.width() + 400);
    QCOMPARE(s.control(IDC_DATA_DUMP)->width(), dump.width() + 400);
    QCOMPARE(s.control(IDC_LOG)->width(), log.width() + 400);
    QCOMPARE(s.control(IDC_FILE_VIEW)->height(), view.height() + 300);
    QCOMPARE(s.control(IDC_DATA_DUMP)->height(), dump.height() + 100);
    QCOMPARE(s.control(IDC_LOG)->height(), log.height() + 100);
    for (QWidget* w : s.dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      QVERIFY2(s.dialog.rect().contains(w->geometry()), qPrintable(w->objectName()));
    }
    // The listing shows the rows that fit, from the same top row, and pages by them.
    const std::uint32_t rows = s.dialog.app().view.view_rows;
    QVERIFY2(rows > 17, qPrintable(QString::number(rows)));
    QCOMPARE(s.dialog.app().view.view_top_row, top);
    // Near the end of a short listing fewer rows are left than would fit, so the smaller number is
    // expected: with 30 rows, a top of 5 and room for 40, that is 25.
    QCOMPARE(row_count(s.text(IDC_FILE_VIEW)),
             std::min<int>(static_cast<int>(rows), s.dialog.app().session.rows().row_count - int(top)));
    QVERIFY(row_count(s.text(IDC_FILE_VIEW)) > 17);
    QPlainTextEdit* shown = s.pane()->rows();
    QVERIFY(shown->viewport()->height() >= int(rows) * QFontMetrics(shown->font()).lineSpacing());
    // The page step has to follow the rows shown; left at 17, a page down in a tall window would
    // repeat most of what is already in view.
    QCOMPARE(s.pane()->scroll_bar()->pageStep(), int(rows));

    // Back to the dialog's own size: 17 rows again.
    s.dialog.resize(s.dialog.minimumSize());
    QCoreApplication::processEvents();
    QCOMPARE(s.dialog.app().view.view_rows, 17u);
    QCOMPARE(s.control(IDC_FILE_VIEW)->geometry(), view);
    s.answers = {true};
  }

  void fileChooserStartsInTheFolderItIsGiven() {
    TempDir dir;
    Window s;
    QtPort& port = s.dialog.port();
    port.open_file_hook = nullptr;
    // The chooser is called through the port directly, with options made up here, so the folder is
    // tested apart from the commands that normally choose it.
    FileChooserOptions spec;
    spec.title = "Locate small.exe:";
    spec.filters = {{"All files", "*.*"}};
    spec.directory = dir.path("");
    QString seen;
    QTimer::singleShot(0, [&seen] {
      auto* chooser = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (chooser == nullptr) return close_modal();
      seen = chooser->directory().absolutePath();
      chooser->reject();
      close_modal();
    });
    QCOMPARE(port.choose_open_file(spec), std::string());
    // Both sides go through QDir's absolutePath, so a trailing slash makes no difference.
    QCOMPARE(seen, QDir(QString::fromStdString(dir.path(""))).absolutePath());
  }

  void closingWithUnsavedWorkAsksAndNoKeepsTheWindow() {
    const auto main_function = symbol_address("calls.exe", "main");
    QVERIFY(main_function.has_value());
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {fixture_path("calls.exe")};
    s.click(IDC_BROWSE);
    s.type(IDC_VIRTUAL_ADDRESS, hex8(*main_function).c_str());
    s.click(IDC_START_TRACE);
    QVERIFY(s.dialog.app().session.unsaved());
    // The window's close button, answered No: the window and the trace stay.
    s.answers = {false};
    // close returns false when the dialog refuses the close event, which is how the No reaches the
    // caller.
    QVERIFY(!s.dialog.close());
    QVERIFY(s.dialog.isVisible());
    QVERIFY(s.dialog.app().session.loaded());
    QCOMPARE(s.questions, (std::vector<std::string>{"Do you really want to discard the database?"}));
    // Answered Yes: it closes and the database is reset.
    s.answers = {true};
    QVERIFY(s.dialog.close());
    QVERIFY(!s.dialog.isVisible());
    QVERIFY(!s.dialog.app().session.loaded());
    // Two in all: one for the No and one for the Yes. Asking twice for the same close would make
    // it three.
    QCOMPARE(s.questions.size(), std::size_t{2});
  }

  void everyChangeAProjectKeepsStarsTheTitleAndAsksOnClose() {
    TempDir dir;
    const std::string exe = fixture_path("ripme.exe");
    const auto check_serial = symbol_address("ripme.exe", "check_serial");
    QVERIFY(check_serial.has_value());
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {exe};
    s.click(IDC_BROWSE);
    // The star in the title and the session's unsaved flag are compared side by side below, so
    // neither can change without the other.
    const auto starred = [&] { return s.dialog.windowTitle().contains(QLatin1Char('*')); };
    QVERIFY(!starred());
    const std::string project = dir.path("work.qov");
    // The path is queued anew at each save, because the hook takes it out of the queue.
    const auto save_project = [&] {
      s.save_answers = {project};
      s.click(IDC_SAVE_PROJECT);
    };
    std::deque<std::optional<std::string>> endpoints;
    // Takes the place of the endpoint prompt. It reads the front of the queue without a check, so
    // a step must fill `endpoints` before clicking the button.
    s.dialog.port().endpoint_hook = [&](std::string_view) {
      std::optional<std::string> answer = endpoints.front();
      endpoints.pop_front();
      return answer;
    };
    const auto refs = [&] { return s.list(IDC_DATAREF_LIST)->items(); };
    // Steps are run in order and build on each other: the trace supplies the references that are
    // clicked, and the deletion needs the endpoint added before it. `unsaved` is the state
    // expected after the step, not before it.
    const struct {
      const char* step;
      std::function<void()> act;
      bool unsaved;
    } steps[] = {
        {"a trace",
         [&] {
           s.type(IDC_VIRTUAL_ADDRESS, hex(*check_serial).c_str());
           s.click(IDC_START_TRACE);
         },
         true},
        {"saved as a project", save_project, false},
        {"the same trace again finds nothing new",
         [&] { QTest::keyClick(s.control(IDC_VIRTUAL_ADDRESS), Qt::Key_Return); },
         false},
        {"a choice clicked",
         [&] {
           s.click_item(IDC_DATAREF_LIST, refs()[0]);
           s.click(IDC_PROCESS_AS);
           s.click(IDC_DATA);
           s.click(IDC_BYTE);
         },
         true},
        {"saved", save_project, false},
        {"an endpoint added",
         [&] {
           endpoints = {std::string("401600")};
           s.click(IDC_ADD_ENDPOINT);
         },
         true},
        {"saved", save_project, false},
        {"the endpoint deleted with the Delete key",
         [&] {
           s.click_item(IDC_ENDPOINTS, "00401600");
           QTest::keyClick(s.list(IDC_ENDPOINTS), Qt::Key_Delete);
         },
         true},
        {"saved", save_project, false},
        {"an identifier typed", [&] { s.type(IDC_IDENTIFIER, "check"); }, true},
        {"saved to .asm, which keeps none of it",
         [&] {
           s.answers = {true};  // save with references unprocessed
           s.save_answers = {dir.path("check.asm")};
           s.click(IDC_SAVE_ASM);
         },
         true},
        {"saved", save_project, false},
    };
    for (const auto& step : steps) {
      // Keeps the log to what the current step wrote.
      s.dialog.port().clear_log();
      step.act();
      QVERIFY2(s.dialog.app().session.unsaved() == step.unsaved, step.step);
      QVERIFY2(starred() == step.unsaved, step.step);
      // A saved step must not go on to the close below: with nothing to lose the window would
      // really close, and the remaining steps would have none.
      if (!step.unsaved) continue;
      // Closed as the window manager closes it (Alt+F4, the close button): asked, and No keeps it.
      s.questions.clear();
      s.answers = {false};
      // Closing the native window goes through Qt's handling of a window system request, a
      // different entry from QWidget::close, and must ask in the same way.
      QVERIFY(!s.dialog.windowHandle()->close());
      QVERIFY2(s.dialog.isVisible(), step.step);
      QVERIFY2(s.questions == std::vector<std::string>{"Do you really want to discard the database?"},
               step.step);
    }
    // Saved: it closes without a question, and the project holds the last choices.
    s.questions.clear();
    // The last step saved the project, so the flag is off and closing must succeed with an empty
    // answer queue.
    QVERIFY(s.dialog.windowHandle()->close());
    QVERIFY(s.questions.empty());
    // The project is read by a fresh dialog that shares nothing with the window, so what it shows
    // comes from the file.
    MemorySession m;
    m.port.open_file_answers = {project};
    m.command(IDC_BROWSE);
    QCOMPARE(m.port.get_text(IDC_IDENTIFIER), std::string("check"));
    const std::uint32_t first = std::stoul(m.port.list_items(IDC_DATAREF_LIST)[0], nullptr, 16);
    QCOMPARE(m.app.session.find_ref(first)->flags, DataRefByte);
    // The endpoint was in the project saved after it was added; an empty list shows that a later
    // save replaced it and recorded the deletion.
    QVERIFY(m.port.list_items(IDC_ENDPOINTS).empty());
  }

  void theProgramIsWhereTheReadmeAndBootstrapStartIt() {
    // `./bootstrap.sh gui` starts "$build/orlex-zentrik"; the build puts the program there.
    QFile script(QStringLiteral(ZENTRIK_SOURCE_DIR "/bootstrap.sh"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    // Finds the script's own branch for gui by its line start and indentation, so the word
    // elsewhere in the script does not match.
    const qsizetype gui = text.indexOf(QStringLiteral("\n  gui)"));
    QVERIFY(gui >= 0);
    // Captures the program's name: whatever follows "$build/" up to the closing quote. The search
    // starts at the gui branch, so an earlier exec line for another command is passed over.
    const QRegularExpression exec(QStringLiteral("exec \"\\$build/([^\"]+)\""));
    const QRegularExpressionMatch match = exec.match(text, gui);
    QVERIFY(match.hasMatch());
    const QFileInfo started(QStringLiteral(ZENTRIK_BINARY_DIR "/") + match.captured(1));
    QVERIFY2(started.isExecutable(), qPrintable(started.filePath()));
    // Links and relative parts are resolved on both sides, so two ways of writing the same file
    // compare equal.
    QCOMPARE(started.canonicalFilePath(),
             QFileInfo(QStringLiteral(ZENTRIK_DIALOG_PATH)).canonicalFilePath());
    QProcess program;
    program.start(started.filePath(), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    // The whole output is compared, so a warning or an extra line on standard output would fail as
    // well.
    QCOMPARE(program.readAllStandardOutput().toStdString(),
             std::string("orlex-zentrik ") + ZENTRIK_VERSION + "\n");
    // The command-line tool stands beside it, where the README and bootstrap.sh run it.
    QVERIFY(QFileInfo(QStringLiteral(ZENTRIK_BINARY_DIR "/zentrik")).isExecutable());
    QFile readme(QStringLiteral(ZENTRIK_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QVERIFY(readme.readAll().contains("`build/orlex-zentrik`"));
  }

  void aCountTypedForOneReferenceStaysWithIt() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.trace_fixture("ripme.exe", "check_serial");
    const std::vector<std::string> refs = s.list(IDC_DATAREF_LIST)->items();
    QCOMPARE(refs.size(), std::size_t{3});
    const auto flags = [&](const std::string& item) {
      return s.dialog.app().session.find_ref(std::stoul(item, nullptr, 16))->flags;
    };
    // 80h dwords for the table (first guessed 100h), stored when the list is clicked.
    s.click_item(IDC_DATAREF_LIST, refs[2]);
    s.click(IDC_PROCESS_AS);
    s.click(IDC_DATA);
    s.click(IDC_DWORD);
    // The guess has probably ticked the box already, and a click would then clear it. It is
    // clicked when it is off and otherwise left alone.
    if (!s.control<QCheckBox>(IDC_ARRAY)->isChecked()) s.click(IDC_ARRAY);
    s.type(IDC_ARRAY_COUNT, "80");
    s.click_item(IDC_DATAREF_LIST, refs[0]);
    // "80" is hex, 128 elements: 0x80 << 16 is 00800000h. The guess of 100h would have given
    // 01000000h, so a count that was not stored shows up.
    QCOMPARE(flags(refs[2]), DataRefDword | DataRefArray | (0x80u << 16));
    // The next reference shows its own count, and an array made of it holds one element.
    QCOMPARE(s.text(IDC_ARRAY_COUNT), std::string("1"));
    s.click(IDC_PROCESS_AS);
    s.click(IDC_DATA);
    s.click(IDC_DWORD);
    s.click(IDC_ARRAY);
    QCOMPARE(flags(refs[0]), DataRefDword | DataRefArray | (0x1u << 16));
    // Checked once more after editing the other reference: a count written to whichever reference
    // was selected earlier would show here.
    QCOMPARE(flags(refs[2]), DataRefDword | DataRefArray | (0x80u << 16));
    // A count that is none is refused (the buttons go back to the choice stored) and stays to
    // be mended, until the array goes: then the field shows the one element stored.
    s.type(IDC_ARRAY_COUNT, "xyz");
    s.click(IDC_WORD);
    QCOMPARE(flags(refs[0]), DataRefDword | DataRefArray | (0x1u << 16));
    QVERIFY2(s.log().find("'xyz' is an invalid hexadecimal value.\r\n") != std::string::npos,
             s.log().c_str());
    QCOMPARE(s.text(IDC_ARRAY_COUNT), std::string("xyz"));
    s.click(IDC_ARRAY);
    // Without the array bit the upper 16 bits are zero too, although the field shows "1" for the
    // single element.
    QCOMPARE(flags(refs[0]), DataRefDword);
    QCOMPARE(s.text(IDC_ARRAY_COUNT), std::string("1"));
    // Back on the table, its count.
    s.click_item(IDC_DATAREF_LIST, refs[2]);
    QCOMPARE(s.text(IDC_ARRAY_COUNT), std::string("80"));
  }

  void aReferenceNoLongerListedIsNeitherShownNorChoosable() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.trace_fixture("ripme.exe", "check_serial");
    const std::vector<int> choices = {IDC_IGNORE, IDC_PROCESS_AS, IDC_CODE, IDC_DATA, IDC_STRING,
                                      IDC_BYTE, IDC_WORD, IDC_DWORD, IDC_ARRAY, IDC_ARRAY_COUNT};
    // True when at least one choice can be used, so its negation means that the whole panel is
    // disabled.
    const auto any_enabled = [&] {
      return std::any_of(choices.begin(), choices.end(),
                         [&](int id) { return s.control(id)->isEnabled(); });
    };
    QVERIFY(!any_enabled());
    // Selected, then traced again: the list is filled afresh with nothing selected.
    s.click_item(IDC_DATAREF_LIST, s.list(IDC_DATAREF_LIST)->items()[0]);
    // Shows that selecting does enable the panel. Without this the later checks could pass on a
    // panel that never came to life.
    QVERIFY(any_enabled());
    QVERIFY(!s.text(IDC_DATA_DUMP).empty());
    s.click(IDC_START_TRACE);
    // After the list is refilled, an old row number could stand for another reference, so the
    // selection must be gone and the dump with it.
    QCOMPARE(s.list(IDC_DATAREF_LIST)->selection(), -1);
    QVERIFY(!any_enabled());
    QCOMPARE(s.text(IDC_DATA_DUMP), std::string());
    // Selected, then processed away: neither its bytes nor its choices stay.
    s.click_item(IDC_DATAREF_LIST, s.list(IDC_DATAREF_LIST)->items()[0]);
    QVERIFY(any_enabled());
    s.click(IDC_PROCESS);
    // Processing empties the list, and the selected reference goes with the others.
    QCOMPARE(s.list(IDC_DATAREF_LIST)->count(), 0);
    QVERIFY(!any_enabled());
    QCOMPARE(s.text(IDC_DATA_DUMP), std::string());
  }

  void bytesATruncatedFileLacksShowAsQuestionMarks() {
    // A data section whose raw data (200h bytes) the file holds only the first 10h of, and
    // whose memory goes on for 200h bytes of zeros past its raw data.
    std::vector<std::uint8_t> code = {0xA1, 0xF0, 0x21, 0x40, 0x00, 0xC3};  // MOV EAX,[004021F0]
    testing::PeBuilder pe;
    pe.sections.push_back({".text", 0x1000, 0, 0x60000020, code});
    // 400h bytes in memory with 200h of them in the file, each one 41h, the letter A.
    pe.sections.push_back({".data", 0x2000, 0x400, 0xC0000040, std::vector<std::uint8_t>(0x200, 0x41)});
    std::vector<std::uint8_t> file = pe.build();
    const std::size_t entry = testing::PeBuilder::section_entry(1);
    // The four bytes at offset 20 of a section header give where its raw data starts in the file,
    // low byte first. The highest is widened to unsigned before the shift, because a value of 80h
    // or more shifted by 24 would not fit an int.
    const std::uint32_t raw = file[entry + 20] | file[entry + 21] << 8 | file[entry + 22] << 16 |
                              static_cast<std::uint32_t>(file[entry + 23]) << 24;
    // Cuts the file 16 bytes into the second section while its header still promises 200h.
    file.resize(raw + 0x10);
    TempDir dir;
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {dir.write("cut.exe", file)};
    s.click(IDC_BROWSE);
    QVERIFY2(s.dialog.app().session.loaded(), s.log().c_str());
    s.type(IDC_VIRTUAL_ADDRESS, "401000");
    s.click(IDC_START_TRACE);
    s.click_item(IDC_DATAREF_LIST, "004021F0");
    const std::string dump = s.text(IDC_DATA_DUMP);
    // The two expected rows meet at 402200h, which is 402000h plus the 200h of raw data. The row
    // before it lies in the part the file should hold but lacks, the row after it in memory the
    // file never had.
    std::string missing = "004021F0: ";
    for (int i = 0; i < 16; ++i) missing += "?? ";
    missing += "  ????????????????\r\n";
    std::string zeros = "00402200: ";
    for (int i = 0; i < 16; ++i) zeros += "00 ";
    zeros += "  ................\r\n";
    QVERIFY2(dump.rfind(missing + zeros, 0) == 0, dump.c_str());
    // Its first bytes, which the file holds, show as they are.
    s.type(IDC_VIRTUAL_ADDRESS, "402000");
    // 58 characters are the ten of "00402000: " and 16 groups of three. That stops before the text
    // column, and it covers exactly the 10h bytes the file still has.
    QCOMPARE(data_bytes_text(s.dialog.app().session, 0x402000).substr(0, 58),
             std::string("00402000: 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "));
  }

  void aMaximisedWindowGivesTheReferenceListAndTheLogTheirRoom() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    auto* log = s.control<MessageLogView>(IDC_LOG);
    // Enough lines to overflow the log at both sizes; with a scroll range of 0 the later checks
    // for the end would mean nothing.
    for (int i = 0; i < 100; ++i) s.dialog.port().append_log("line " + std::to_string(i) + "\r\n");
    const QRect list = s.control(IDC_DATAREF_LIST)->geometry();
    // The view gives no positive height for the first row when the list is empty, as it is here,
    // so the font's height stands in for it.
    const int row_height = s.list(IDC_DATAREF_LIST)->sizeHintForRow(0) > 0
                               ? s.list(IDC_DATAREF_LIST)->sizeHintForRow(0)
                               : QFontMetrics(s.list(IDC_DATAREF_LIST)->font()).height();
    s.dialog.resize(s.dialog.width() + 300, s.dialog.height() + 400);
    QCoreApplication::processEvents();
    // The list at the foot of the left column grows by the whole height, its left and width
    // staying; so does its frame.
    const QRect grown = s.control(IDC_DATAREF_LIST)->geometry();
    QCOMPARE(grown.topLeft(), list.topLeft());
    QCOMPARE(grown.width(), list.width());
    // The left column has one growing control, so the list gets all 400 pixels, unlike the right
    // column, where three panes share them.
    QCOMPARE(grown.height(), list.height() + 400);
    QVERIFY(grown.height() / std::max(1, row_height) > 20);
    // Made smaller again, the log still shows its last line.
    QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    s.dialog.resize(s.dialog.minimumSize());
    QCoreApplication::processEvents();
    QCOMPARE(s.control(IDC_DATAREF_LIST)->geometry(), list);
    // Makes sure there is something to scroll; otherwise value and maximum could both be 0 and the
    // next line would hold for a log stuck at its top.
    QVERIFY(log->verticalScrollBar()->maximum() > 0);
    QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    // Ctrl+Home and Ctrl+End walk the log.
    QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(log, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(log->verticalScrollBar()->value(), 0);
    QTest::keyClick(log, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(log->verticalScrollBar()->value() > 0);
    QVERIFY(log->textCursor().atEnd());
    // Being at the end of the text is not enough: the cursor must also lie within the visible
    // part.
    QVERIFY(log->viewport()->rect().contains(log->cursorRect()));
  }

  void aLongInputPathIsWhollyInTheFieldsTooltip() {
    TempDir dir;
    std::string folder = "a-folder-with-a-rather-long-name";
    // Each round doubles the path: 1, 2, 4, then 8 folders inside one another. The right side is
    // built before it is appended, so it holds the value from before the round. Length comes from
    // depth, as a single name is limited by the file system.
    for (int i = 0; i < 3; ++i) folder += "/" + folder;
    std::filesystem::create_directories(dir.path(folder));
    const std::string path = dir.path(folder + "/ripme.exe");
    std::filesystem::copy_file(fixture_path("ripme.exe"), path);
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {path};
    s.click(IDC_BROWSE);
    auto* field = s.control<QLineEdit>(IDC_INPUT_FILE);
    // Without this the test could pass with a path that fits the field and needs no tooltip.
    QVERIFY(QFontMetrics(field->font()).horizontalAdvance(field->text()) > field->width());
    QCOMPARE(field->toolTip(), QString::fromStdString(path));
    // The pointer resting on the field shows it.
    QTest::mouseMove(field, QPoint(field->width() / 2, field->height() / 2));
    // A tooltip appears after a delay, so the check is repeated until it shows up or the time runs
    // out.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString::fromStdString(path));
    // The tooltip is shared by the whole application and would otherwise stay up into the next
    // test.
    QToolTip::hideText();
  }

  void choosersStartBesideTheInputAndSuggestItsNameAndWriteErrorsSayWhy() {
    TempDir dir;
    const std::string exe = dir.path("ripme.exe");
    std::filesystem::copy_file(fixture_path("ripme.exe"), exe);
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.open_answers = {exe};
    s.click(IDC_BROWSE);
    s.type(IDC_VIRTUAL_ADDRESS, hex(*symbol_address("ripme.exe", "check_serial")).c_str());
    s.click(IDC_START_TRACE);
    QtPort& port = s.dialog.port();
    port.save_file_hook = nullptr;
    port.open_file_hook = nullptr;
    const QString folder = QDir(QString::fromStdString(dir.path(""))).absolutePath();
    // Each real chooser, seen as it opens and cancelled: its folder and the name it suggests.
    const auto chooser = [&](int button) {
      std::pair<QString, QString> seen;
      QTimer::singleShot(0, [&seen] {
        auto* dialog = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return close_modal();
        const QStringList files = dialog->selectedFiles();
        seen = {dialog->directory().absolutePath(),
                files.isEmpty() ? QString() : QFileInfo(files.first()).fileName()};
        dialog->reject();
        close_modal();
      });
      s.answers = {true};  // Save to .asm with references unprocessed
      s.click(button);
      return seen;
    };
    QCOMPARE(chooser(IDC_SAVE_ASM), std::make_pair(folder, QStringLiteral("ripme.asm")));
    QCOMPARE(chooser(IDC_SAVE_PROJECT), std::make_pair(folder, QStringLiteral("ripme.qov")));
    // Browsing suggests no name worth checking, so the folder alone is compared.
    QCOMPARE(chooser(IDC_BROWSE).first, folder);
    QVERIFY(s.dialog.app().session.loaded());  // a cancelled Browse discards nothing

    // A write that fails names the file and the system's reason.
    port.save_file_hook = [&](const FileChooserOptions&) { return dir.path("gone/out.asm"); };
    s.dialog.port().clear_log();
    s.answers = {true};
    s.click(IDC_SAVE_ASM);
    QVERIFY2(s.log().find("Couldn't open " + dir.path("gone/out.asm") +
                          " for writing: cannot create a file there: No such file or directory.\r\n") !=
                 std::string::npos,
             s.log().c_str());
    // A project opened from a file suggests itself when saved again.
    port.save_file_hook = [&](const FileChooserOptions&) { return dir.path("work.qov"); };
    s.click(IDC_SAVE_PROJECT);
    // Reopening what was just saved makes the project the opened file, which is what the two
    // suggestions below depend on.
    port.open_file_hook = [&](const FileChooserOptions&) { return dir.path("work.qov"); };
    s.answers = {true};
    s.click(IDC_BROWSE);
    QVERIFY(s.dialog.app().session.opened_project().has_value());
    port.save_file_hook = nullptr;
    QCOMPARE(chooser(IDC_SAVE_PROJECT), std::make_pair(folder, QStringLiteral("work.qov")));
    // The source file keeps the name of the executable although the project is called work: the
    // two suggestions come from different names.
    QCOMPARE(chooser(IDC_SAVE_ASM), std::make_pair(folder, QStringLiteral("ripme.asm")));
    s.answers = {true};
  }

  void aboutNamesTheVersionTheLicenceAndTheLibraries() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.click(IDC_ABOUT);
    const std::string about = s.log();
    QVERIFY2(about.find(std::string("Version ") + ZENTRIK_VERSION + ".\r\n") != std::string::npos,
             about.c_str());
    QVERIFY(about.find("Licence: ") != std::string::npos);
    // qVersion gives the version of the Qt library in use at run time, which can differ from the
    // one the program was built against.
    QVERIFY2(about.find(std::string("Qt ") + qVersion()) != std::string::npos, about.c_str());
    QVERIFY(about.find("http") == std::string::npos);
  }

  void discardLeavesNoThumbOfTheListingBehind() {
    Window s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    s.trace_fixture("ripme.exe", "mainCRTStartup");
    // Scrolled away from the top first; with the bar at 0 already, a value left behind could not
    // be told from one that was reset.
    show_from_row(s.dialog.app(), 100);
    QScrollBar* bar = s.pane()->scroll_bar();
    QCOMPARE(bar->value(), 100);
    s.answers = {true};
    s.click(IDC_DISCARD);
    QVERIFY(!s.dialog.app().session.loaded());
    // An empty range leaves the bar no room for a thumb; the value must follow it to 0.
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(bar->value(), 0);
    // isHidden asks whether the bar itself was hidden, so the answer does not depend on the state
    // of the window around it.
    QVERIFY(s.pane()->horizontal_bar()->isHidden());
  }

  void commandLineNamesAFileOrAsksForHelpOrTheVersion() {
    using Kind = LaunchRequest::Kind;
    const std::string version = std::string("orlex-zentrik ") + ZENTRIK_VERSION + "\n";
    struct Case {
      std::vector<std::string> args;
      Kind kind;
      std::string file;
      std::string text_part;
    };
    // The order of precedence is in the cases: --version and --help win over errors in the other
    // arguments, "--" makes what follows a file name, and a lone "-" is one as well. The last two
    // cases fail, as nothing in them asks for help or the version.
    const Case cases[] = {
        {{}, Kind::Run, "", ""},
        {{"ripme.exe"}, Kind::Run, "ripme.exe", ""},
        {{"/work/p.qov"}, Kind::Run, "/work/p.qov", ""},
        {{"-"}, Kind::Run, "-", ""},
        {{"--", "-odd name.exe"}, Kind::Run, "-odd name.exe", ""},
        {{"--version"}, Kind::Print, "", version},
        {{"a.exe", "b.exe", "--version"}, Kind::Print, "", version},
        {{"--bogus", "--help"}, Kind::Print, "", "Usage: orlex-zentrik [OPTION]... [FILE]\n"},
        {{"-h"}, Kind::Print, "", "Usage: orlex-zentrik"},
        {{"--", "--version"}, Kind::Run, "--version", ""},
        {{"--bogus"}, Kind::Fail, "", "unknown option '--bogus'"},
        {{"a.exe", "b.exe"}, Kind::Fail, "", "only one file"},
    };
    for (const Case& c : cases) {
      const LaunchRequest r = read_launch_arguments(c.args);
      // The case's position in the table serves as the failure message, as the arguments alone may
      // be an empty list.
      const QByteArray what = QByteArray::number(int(&c - cases));
      QVERIFY2(r.kind == c.kind, what.constData());
      QCOMPARE(r.file, c.file);
      // An empty text_part is found in any text, so the cases that expect no message pass here and
      // are judged by kind and file.
      QVERIFY2(r.text.find(c.text_part) != std::string::npos, (what + " " + r.text.c_str()).constData());
      if (c.kind == Kind::Print && c.text_part == version) QCOMPARE(r.text, version);
    }

    // The built program answers --help and --version without a display and without Qt's platform.
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    // Without a display and a platform setting, starting Qt's graphical side would fail. The
    // program must therefore deal with these options before that.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) bare.remove(name);
    struct Run {
      QStringList args;
      int status;
      std::string out_part;
      std::string err_part;
    };
    // Wrong usage ends with status 2 and writes to standard error; the two informative options end
    // with 0 and write to standard output.
    const Run runs[] = {
        {{"--version"}, 0, version, ""},
        {{"--help"}, 0, "Usage: orlex-zentrik [OPTION]... [FILE]\n", ""},
        {{"-platform", "offscreen", "--bogus"}, 2, "", "unknown option '--bogus'"},
    };
    for (const Run& run : runs) {
      QProcess program;
      program.setProcessEnvironment(bare);
      program.start(QStringLiteral(ZENTRIK_DIALOG_PATH), run.args);
      QVERIFY(program.waitForFinished(60000));
      // Checked before the exit code, which has no meaning after a crash.
      QCOMPARE(program.exitStatus(), QProcess::NormalExit);
      QCOMPARE(program.exitCode(), run.status);
      const std::string out = program.readAllStandardOutput().toStdString();
      const std::string err = program.readAllStandardError().toStdString();
      QVERIFY2(out.find(run.out_part) != std::string::npos, out.c_str());
      QVERIFY2(err.find(run.err_part) != std::string::npos, err.c_str());
      if (run.out_part == version) QCOMPARE(out, version);
    }
  }

  void aFileNamedOnTheCommandLineOpensAsBrowseWould() {
    const std::string exe = fixture_path("ripme.exe");
    // The reference window: its log, title and enabled fields are what opening the same file by
    // name has to reproduce.
    Window browsed;
    browsed.open_answers = {exe};
    browsed.click(IDC_BROWSE);
    QVERIFY(browsed.dialog.app().session.loaded());

    Window named;
    QVERIFY(QTest::qWaitForWindowActive(&named.dialog));
    named.dialog.open_file(exe);
    QVERIFY(named.dialog.app().session.loaded());
    QCOMPARE(named.log(), browsed.log());
    QCOMPARE(named.text(IDC_INPUT_FILE), exe);
    QCOMPARE(named.dialog.windowTitle(), browsed.dialog.windowTitle());
    QCOMPARE(named.dialog.windowTitle(),
             QStringLiteral("ripme.exe \u2013 ") + QString::fromLatin1(kWindowTitle));
    // Equal to the other window rather than simply enabled, so the test follows Browse whatever
    // that does for this kind of file.
    for (int id : {IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_IDENTIFIER}) {
      QCOMPARE(named.control(id)->isEnabled(), browsed.control(id)->isEnabled());
    }
    QVERIFY(named.questions.empty());

    // With work loaded, a named file asks first; No keeps the open file.
    const auto check_serial = symbol_address("ripme.exe", "check_serial");
    QVERIFY(check_serial.has_value());
    named.type(IDC_VIRTUAL_ADDRESS, hex8(*check_serial).c_str());
    named.click(IDC_START_TRACE);
    named.answers = {false};
    named.dialog.open_file(fixture_path("calls.exe"));
    QCOMPARE(named.questions, (std::vector<std::string>{"Do you really want to discard the database?"}));
    QCOMPARE(named.text(IDC_INPUT_FILE), exe);
    // Refusing keeps more than the file name: the trace is still there and still counts as
    // unsaved.
    QVERIFY(named.dialog.app().session.unsaved());
    named.answers = {true};
    // The same call with a Yes goes through, and the title shows the new file without the star of
    // the old work.
    named.dialog.open_file(fixture_path("calls.exe"));
    QCOMPARE(named.text(IDC_INPUT_FILE), fixture_path("calls.exe"));
    QCOMPARE(named.dialog.windowTitle(),
             QStringLiteral("calls.exe \u2013 ") + QString::fromLatin1(kWindowTitle));
    browsed.answers = {true};
    named.answers = {true};
  }
};

// Supplies main with a QApplication, which the widgets need. The class is declared in a source
// file with Q_OBJECT, so its generated moc code has to be included after it, as the next line
// does.
QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
