// The Check form under the offscreen platform, driven like a user: the check_layouts fixture traced
// in the dialog, the form opened from its button, arguments typed, Run clicked, a finding double
// clicked to its instruction in the listing, Adopt checked, and another convention chosen.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <string>

#include "dialog/control_ids.h"
#include "dialog/listing_navigation.h"
#include "dialog/qt/check_form.h"
#include "dialog/qt/main_dialog.h"
#include "support/fixtures.h"

using namespace zentrik;
using namespace zentrik::qt;
using zentrik::testing::fixture_path;
using zentrik::testing::symbol_address;

namespace {

std::uint32_t address(const char* symbol) {
  return symbol_address("check_layouts.exe", symbol).value_or(0);
}

/// The dialog with short_table traced, its references processed, and the Check form open.
struct Opened {
  MainDialog dialog;
  CheckForm* form = nullptr;

  Opened() {
    dialog.port().open_file_hook = [](const FileChooserOptions&) {
      return fixture_path("check_layouts.exe");
    };
    dialog.show();
    dialog.command(IDC_BROWSE, NOTIFY_CLICKED);
    auto* va = dynamic_cast<QLineEdit*>(dialog.control(IDC_VIRTUAL_ADDRESS));
    char text[16];
    std::snprintf(text, sizeof text, "%X", address("short_table"));
    va->setText(QString::fromLatin1(text));
    dialog.command(IDC_VIRTUAL_ADDRESS, NOTIFY_KILLFOCUS);
    dialog.command(IDC_START_TRACE, NOTIFY_CLICKED);
    dialog.command(IDC_PROCESS, NOTIFY_CLICKED);
    auto* button = dialog.findChild<QPushButton*>(QStringLiteral("check-button"));
    if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton);
    form = dialog.check_form();
  }

  std::string log() { return dialog.port().get_text(IDC_LOG); }
  std::string marked() {
    return listing_row_text(dialog.app(), dialog.app().view.marked_row).value_or("");
  }
  void double_click(int row) {
    QListWidget* list = form->findings();
    // The list lays its rows out once shown.
    QApplication::processEvents();
    QListWidgetItem* item = list->item(row);
    list->scrollToItem(item);
    // A double click as the window system delivers it: a click, then the second press.
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  }
};

}  // namespace

class CheckFormTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { QVERIFY2(address("short_table") != 0, "check_layouts fixture missing"); }

  void theButtonOpensTheForm() {
    Opened o;
    QVERIFY(o.form != nullptr);
    QVERIFY(o.form->isVisible());
    QCOMPARE(o.form->convention()->currentText(), QStringLiteral("cdecl"));
    QVERIFY(!o.form->adopt()->isChecked());
  }

  void runListsTheFindingsAndADoubleClickGoesToThem() {
    Opened o;
    QTest::keyClicks(o.form->arguments(), QStringLiteral("int:3"));
    QTest::mouseClick(o.form->run_button(), Qt::LeftButton);
    QCOMPARE(o.form->findings()->count(), 2);
    QVERIFY(o.form->findings()->item(0)->text().startsWith(QStringLiteral("Untraced ")));
    QVERIFY(o.form->findings()->item(1)->text().startsWith(QStringLiteral("Read ")));
    QCOMPARE(o.form->status()->text(), QStringLiteral("The rip lacks what the log lists."));
    QVERIFY(o.log().find("Checking") != std::string::npos);
    QVERIFY(o.log().find("Untraced code ran at") != std::string::npos);

    o.double_click(0);
    QVERIFY2(o.marked().find("JMP") != std::string::npos, o.marked().c_str());

    // Adopt traces the case; Enter in the arguments runs again.
    o.form->adopt()->setChecked(true);
    QTest::keyClick(o.form->arguments(), Qt::Key_Return);
    QVERIFY(o.log().find("Adopted from the check") != std::string::npos);
    o.double_click(0);
    QVERIFY2(o.marked().find("00000000Dh") != std::string::npos, o.marked().c_str());
  }

  void nothingLackingAndOtherConventions() {
    Opened o;
    o.form->convention()->setCurrentText(QStringLiteral("stdcall"));
    o.form->arguments()->setText(QStringLiteral("int:1"));
    QTest::mouseClick(o.form->run_button(), Qt::LeftButton);
    QCOMPARE(o.form->findings()->count(), 0);
    QCOMPARE(o.form->status()->text(), QStringLiteral("Nothing lacking."));
    QVERIFY(o.log().find("as a stdcall call (int:1)") != std::string::npos);
    o.form->arguments()->setText(QStringLiteral("nonsense"));
    QTest::mouseClick(o.form->run_button(), Qt::LeftButton);
    QCOMPARE(o.form->status()->text(), QStringLiteral("The check did not run: see the log."));
    QVERIFY(o.log().find("The check did not run: ") != std::string::npos);
  }
};

QTEST_MAIN(CheckFormTest)
#include "check_form_test.moc"
