/*
 * Compares the current thread with the application object's thread, and hands work over through
 * Qt's queued calls.
 */
#include "GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool IsGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void PostToGuiThread(std::function<void()> Work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(Work), Qt::QueuedConnection);
}

bool RunOnGuiThreadBlocking(const std::function<void()>& Work) {
  if (IsGuiThread()) return false;
  // The reference to Work stays valid because this thread is blocked until the call has run.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&Work] { Work(); },
                            Qt::BlockingQueuedConnection);
  return true;
}
