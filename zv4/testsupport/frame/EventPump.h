#pragma once
// Stands in for the main window as the receiver of posted events (from other threads too):
// each is dispatched as the main window would.
#include <QObject>

#include "ZvEvents.h"
#include "ZvMainWindow.h"

struct EventPump : QObject {
  void customEvent(QEvent* E) override { DispatchZvEvent(static_cast<ZvCustomEvent*>(E)); }
};
