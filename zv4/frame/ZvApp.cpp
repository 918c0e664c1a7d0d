#include "ZvApp.h"

#include "ProbeBinding.h"
#include "ZvMain.h"

ZvApp::ZvApp(int& argc, char** argv) : QApplication(argc, argv) {
  setOrganizationName("Qel A/S");
  setOrganizationDomain("qel.example");
  setApplicationName("Qel Zorvan 4");
  ApplySwitches(ScanSwitches(std::vector<std::string>(argv, argv + argc)));
  ApplyWorkingFolderRule(applicationDirPath());
}

bool ZvApp::event(QEvent* Event) {
  // The process priority follows activation on Windows; an unprivileged process here
  // cannot raise its priority again once lowered, so it is left as it is.
  return QApplication::event(Event);
}

bool ZvApp::notify(QObject* Receiver, QEvent* Event) {
  const ProbeOperation operation;
  return QApplication::notify(Receiver, Event);
}
