#pragma once
// The application object: the organisation and application names under which the
// per-user settings live, the command-line switches and the working-folder rule. Every
// event it serves is one operation of the debugger (ProbeOperation): a link that fails
// during it fails its other target calls at once.
#include <QApplication>

class ZvApp : public QApplication {
  Q_OBJECT
 public:
  ZvApp(int& argc, char** argv);
  bool event(QEvent* Event) override;
  bool notify(QObject* Receiver, QEvent* Event) override;
};
