/*
 * Brings end requests from the signal handler's pipe into Qt's event loop, where ordinary code may
 * run, and closes windows in answer.
 */
#include "ProgramStartQt.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include "ProgramStart.h"

void OnEndRequest(QObject* Parent, std::function<void(int Signal)> Handler) {
  const int fd = PlatformEndRequests();
  if (fd < 0) return;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, Parent);
  QObject::connect(notifier, &QSocketNotifier::activated, Parent, [Handler = std::move(Handler)] {
    // Empties the pipe, so the notifier does not fire again for the same bytes; the latest signal
    // wins.
    int last = 0;
    while (const int s = PlatformTakeEndRequest()) last = s;
    if (last) Handler(last);
  });
}

bool CloseWindowsOnEndRequest() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal->close(), true;
  bool any = false;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) any = true, w->close();
  return any;
}
