// Config: opens the probe library's settings dialog ("-s": stand-alone mode, which also
// sets a probe's serial number). The library is MirkApi.so beside the program.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>

#include "HelpSwitch.h"

#include "ConfigLauncher.h"
#include "OutsideTextView.h"
#include "ProgramStart.h"
#include "ProgramStartQt.h"
#include "ZvHelpers.h"

namespace {
constexpr const char* kUsage =
    "Usage: Config [-s]\n"
    "Opens the probe settings dialog of MirkApi.so beside the program; -s: stand-alone mode,\n"
    "which also sets a probe's serial number.\n";

}  // namespace

int main(int argc, char** argv) {
  PlatformProgramStart();
  // An option Config does not know: a word that starts with '-' and is none of its own (a
  // word that holds "-s" selects the stand-alone mode wherever it stands, as before).
  const char* unknown = FirstArgumentWhere(argc, argv, [](const std::string& A) {
    return !A.empty() && A[0] == '-' && A.find("-s") == std::string::npos;
  });
  // The one exit code other than 0: an option it does not know ends the program with 2
  // before anything is opened, as every program of the suite answers one; whatever the
  // dialog or the library do, Config itself always ends with 0.
  if (int answered = AnswerProgramSwitches(argc, argv, "Config", kUsage, unknown); answered >= 0) return answered;
  QApplication app(argc, argv);
  // An end request (any signal that would end the program) closes the dialog as its close button
  // does: nothing is saved that was not saved before.
  OnEndRequest(&app, [](int) { CloseWindowsOnEndRequest(); });
  SetErrorBoxPresenter(+[](const char* Caption, const char* Text) {
    QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(Caption), QString::fromLocal8Bit(Text));
    ZvPlainBox(&box);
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
