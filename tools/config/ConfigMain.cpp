// Config: opens the probe library's settings dialog ("-s": stand-alone mode, which also
// sets a probe's serial number). The library is MirkApi.so beside the program.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>

#include "HelpSwitch.h"

#include "ConfigLauncher.h"
#include "ZvHelpers.h"

int main(int argc, char** argv) {
  if (HelpRequested(argc, argv)) {
    std::printf(
        "Usage: Config [-s]\n"
        "Opens the probe settings dialog of MirkApi.so beside the program; -s: stand-alone mode,\n"
        "which also sets a probe's serial number.\n");
    return 0;
  }
  QApplication app(argc, argv);
  SetErrorBoxPresenter(+[](const char* Caption, const char* Text) {
    QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(Caption), QString::fromLocal8Bit(Text));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  });
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return RunConfig(LauncherFolder() + "/MirkApi.so", commandLine);
}
