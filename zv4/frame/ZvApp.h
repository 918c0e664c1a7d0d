#pragma once
// The application object: the organisation and application names under which the
// per-user settings live, the command-line switches and the working-folder rule.
#include <QApplication>

class ZvApp : public QApplication {
  Q_OBJECT
 public:
  ZvApp(int& argc, char** argv);
  bool event(QEvent* Event) override;
};
