// The desktop dialog. The command line is not used: Qt gets only the program's name, so no
// argument changes what the dialog does.
#include <QApplication>

#include "dialog/qt/main_dialog.h"

int main(int argc, char** argv) {
  int qt_argc = argc > 0 ? 1 : 0;
  QApplication application(qt_argc, argv);
  zentrik::qt::MainDialog dialog;
  dialog.exec();
  return 0;
}
