#pragma once
// One application object for all tests of a program, named as Zv4 names itself, so
// that the per-user store of the tests lands where the program's would.
#include <QApplication>
#include <QElapsedTimer>

inline QApplication& FrameTestApp() {
  static int argc = 1;
  static char name[] = "Zv4";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    a->setOrganizationName("Qel A/S");
    a->setApplicationName("Qel Zorvan 4");
    a->setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

// Runs the event loop until Done() holds or TimeoutMs passed; returns Done().
template <typename Pred>
bool RunEventsUntil(Pred Done, int TimeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!Done() && timer.elapsed() < TimeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  return Done();
}
