// The desktop dialog: `orlex-zentrik [FILE]`. A file named on the command line (as a desktop
// entry passes it) opens as if chosen with Browse once the window is up.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dialog/qt/launch.h"
#include "dialog/qt/main_dialog.h"

namespace {

std::vector<std::string> arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace

int main(int argc, char** argv) {
  using zentrik::qt::LaunchRequest;
  // --help and --version answer before Qt starts, so they need no display.
  const LaunchRequest early = zentrik::qt::read_launch_arguments(arguments(argc, argv));
  if (early.kind == LaunchRequest::Kind::Print) {
    std::fputs(early.text.c_str(), stdout);
    return 0;
  }

  // Qt takes its own options (-platform, -style, ...) out of argv; the rest is the program's.
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orlex-zentrik"));
  QApplication::setApplicationVersion(QStringLiteral(ZENTRIK_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("orlex-zentrik"));
  // The installed icon, where the desktop's icon theme has it.
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("orlex-zentrik")));
  const LaunchRequest request = zentrik::qt::read_launch_arguments(arguments(argc, argv));
  if (request.kind == LaunchRequest::Kind::Fail) {
    std::fputs(request.text.c_str(), stderr);
    return 2;
  }

  zentrik::qt::MainDialog dialog;
  if (!request.file.empty()) {
    // A file chooser gives a whole path; so does the command line, whatever the working folder.
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(request.file, error);
    const std::string path = error ? request.file : whole.string();
    QTimer::singleShot(0, &dialog, [&dialog, path] { dialog.open_file(path); });
  }
  dialog.exec();
  return 0;
}
